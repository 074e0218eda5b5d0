// The "repeat" and "stop" commands of the debug console.
#include "Protocols/AppDebugRepeat.h"

#include "ASIO/IOStream.h"
#include "Log/Log.h"
#include "Protocols/StreamLoop.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <exception>

namespace Protocols {

// m_timer is built from m_stream, as the parameter is already moved from by then; m_stream
// therefore has to be declared before it.
AppDebug::RepeatCMD::RepeatCMD(boost::shared_ptr<ASIO::IOStream> stream, int32_t seconds,
                               std::vector<std::string> words)
    : m_stream(std::move(stream))
    , m_timer(m_stream->getIOContext())
    , m_period(seconds < 1 ? 1 : seconds)
    , m_words(std::move(words))
{
}

AppDebug::RepeatCMD::~RepeatCMD()
{
    m_timer.cancel();
}

void AppDebug::RepeatCMD::start()
{
    ASSERT_ON(m_stream->getIOContext());
    using Clock = boost::asio::steady_timer::clock_type;
    const Clock::time_point now = Clock::now();
    const Clock::duration period = std::chrono::seconds(m_period);
    // Compared with the room left instead of added first, as the sum itself could overflow.
    const Clock::time_point expiry = period > Clock::time_point::max() - now ? Clock::time_point::max() : now + period;
    m_timer.expires_at(expiry); // cancels a pending wait
    // The handler shares ownership, so the object lives until the wait ends. shared_from_this()
    // needs an owner already, so start() cannot be called from the constructor.
    m_timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) { self->onTimer(error); });
}

void AppDebug::RepeatCMD::cancel()
{
    // A wait that has already expired can no longer be cancelled and reaches onTimer() without an
    // error; the flag stops it there.
    m_active = false;
    m_timer.cancel();
}

void AppDebug::RepeatCMD::onTimer(const boost::system::error_code& error)
{
    ASSERT_ON(m_stream->getIOContext());
    if (!m_active || error)
        return;
    const uint32_t state = m_stream->getState();
    if (state != ASIO::IOStream::CONNECTED && state != ASIO::IOStream::FLUSHING)
        return;
    if (auto* session = dynamic_cast<AppDebug*>(m_stream->protocol))
        session->onRepeatCommand();
    // Armed only after the command has run, so the period is the pause between runs: with 5
    // seconds and a command taking 2, runs start 7 seconds apart. A command that ended the
    // repetition has cleared m_active.
    if (m_active)
        start();
}

void AppDebug::startRepeat(const Utils::EVector<Utils::EString>& args)
{
    if (args.size() < 2) {
        sendText("ERROR: too few arguments for 'repeat' command. Use: repeat <seconds> <command>\r\n");
        return;
    }
    const int32_t seconds = args[0].toIntLeading();
    if (seconds < 1) {
        sendText("ERROR: Seconds must be more then zero.\r\n");
        return;
    }
    if (args[1] == "repeat") {
        sendText("ERROR: You can't use 'repeat' into 'repeat'.\r\n");
        return;
    }
    // Done after the checks, so a "repeat" line that is refused leaves the running repetition
    // alone.
    cancelRepeat();
    // The words point into the line buffer, which later reads overwrite: the
    // repetition keeps copies.
    std::vector<std::string> words;
    words.reserve(args.size() - 1);
    for (size_t i = 1; i < args.size(); ++i)
        words.push_back(args[i].toString());
    // For "repeat 5 memstat x", args[1] is "memstat", rest holds "x" and words holds both. The
    // first run comes at once, and if it throws, no repetition is started.
    const Utils::EVector<Utils::EString> rest(args.begin() + 2, args.end());
    runCommand(args[1], rest);
    m_repeat = boost::make_shared<RepeatCMD>(stream->shared_from_this(), seconds, std::move(words));
    m_repeat->start();
}

void AppDebug::stopRepeat(const Utils::EVector<Utils::EString>&)
{
    if (!m_repeat) {
        sendText("ERROR: repeat command not found.\r\n");
        return;
    }
    cancelRepeat();
    sendText("Repeat command stoped.\r\n");
}

void AppDebug::cancelRepeat()
{
    if (!m_repeat)
        return;
    m_repeat->cancel();
    m_repeat.reset();
}

void AppDebug::onRepeatCommand()
{
    ASSERT_ON(streamLoop(this));
    if (!m_repeat)
        return;
    if (!m_lastLineWasRepeat) {
        // The user has run another line since: that ends the repetition.
        LOG(Log::DBG, "Cancel repeat command ...");
        cancelRepeat();
        return;
    }
    // Held here: the command may stop the repetition while it runs.
    const boost::shared_ptr<RepeatCMD> repeat = m_repeat;
    runRepeated(*repeat);
    // An asynchronous command that is still pending has not answered yet, so no prompt follows it
    // here.
    if (!isAsyncPending() && !m_prompt.empty())
        sendText(m_prompt);
}

void AppDebug::runRepeated(RepeatCMD& repeat)
{
    const std::vector<std::string>& words = repeat.words();
    if (words.empty())
        return;
    const std::string& command = words.front();
    sendFormat("Repeat '%s' ...\r\n", command.c_str());
    // These refer to the repetition's own strings, so the caller must keep it alive through the
    // call.
    Utils::EVector<Utils::EString> args;
    args.reserve(words.size() - 1);
    for (size_t i = 1; i < words.size(); ++i)
        args.emplace_back(words[i]);
    // A failing command does not end the repetition: the error is reported, onTimer() goes on and
    // the command is tried again at the next tick.
    try {
        runCommand(Utils::EString(command), args);
    } catch (const std::exception& e) {
        LOG(Log::FLT, "Repeat command [%.*s] failed: %s", static_cast<int>(command.size()), command.c_str(),
            e.what());
        sendFormat("ERROR: %s\r\n", e.what());
    } catch (...) {
        LOG(Log::FLT, "Repeat command [%.*s] failed: UNKNOWN", static_cast<int>(command.size()), command.c_str());
        sendText("ERROR: UNKNOWN\r\n");
    }
}

} // namespace Protocols
