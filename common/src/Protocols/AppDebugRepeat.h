#pragma once
// Protocols::AppDebug::RepeatCMD: the running repetition of a console
// command, with its own copy of the command's words (the line they came from
// is overwritten by later reads) and a timer on the session's loop.
//
// Thread: the loop thread of the session's stream.
// Ownership: boost::shared_ptr, held by the session and by each pending
// timer wait; it holds the stream until it is released.

#include "Protocols/AppDebug.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>

#include <string>
#include <vector>

namespace Protocols {

class AppDebug::RepeatCMD : public boost::enable_shared_from_this<AppDebug::RepeatCMD>
{
public:
    // words: the command word and its arguments. seconds >= 1.
    RepeatCMD(boost::shared_ptr<ASIO::IOStream> stream, int32_t seconds, std::vector<std::string> words);
    ~RepeatCMD();
    RepeatCMD(const RepeatCMD&) = delete;
    RepeatCMD& operator=(const RepeatCMD&) = delete;

    // Arms the timer for one period (a pending wait is cancelled first).
    void start();
    // Ends the repetition; a tick already under way does nothing.
    void cancel();

    const std::vector<std::string>& words() const noexcept { return m_words; }

private:
    void onTimer(const boost::system::error_code& error);

    boost::shared_ptr<ASIO::IOStream> m_stream;
    boost::asio::steady_timer m_timer;
    int32_t m_period;
    bool m_active = true;
    std::vector<std::string> m_words;
};

} // namespace Protocols
