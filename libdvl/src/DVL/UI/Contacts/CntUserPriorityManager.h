#pragma once
// DVL::UI::CntUserPriorityManager: per user, a priority score that grows
// with the calls (5 each) and chat messages (2 each, at most one per two
// hours) the account exchanged with that user; events older than 14 days
// when they arrive are ignored. The score never decreases. Changes are
// batched by a timer (5 s the first time, 750 ms afterwards).
//
// Thread: addCall, addMessage and the timer on the network thread;
// getPriority, dump and postCallEvent on any thread (the entries are
// guarded by a mutex). Ownership: reference counted, created and held by
// the NetClient.

#include "RefObj.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}
namespace ASIO {
class Timer;
}

namespace DVL::UI {

class CntUserPriorityManager : public RefObj
{
public:
    static constexpr uint32_t kMaxAgeSec = 1209600, kMessageWindowSec = 7200, kCallWeight = 5,
                              kMessageWeight = 2, kFirstDelayMs = 5000, kLaterDelayMs = 750;

    explicit CntUserPriorityManager(boost::asio::io_context& io);
    ~CntUserPriorityManager() override;

    void postCallEvent(uint64_t uid, uint32_t time);
    void addCall(uint64_t uid, uint32_t time);
    void addMessage(uint64_t uid, uint32_t time);
    uint64_t getPriority(uint64_t uid) const;
    size_t size() const;
    void dump(std::string& out) const;
    void stopTimer();
    // The clock of the age test (seconds); tests set their own.
    void setClock(std::function<uint32_t()> now) { m_now = std::move(now); }

private:
    struct Entry
    {
        uint64_t priority = 0;
        std::vector<uint32_t> calls;
        std::vector<uint32_t> messages;
    };
    bool tooOld(uint32_t time) const;
    void scheduleTimer();
    void io_onTimer();

    boost::asio::io_context& m_io;
    mutable std::mutex m_mutex;
    std::map<uint64_t, Entry> m_entries;
    RefObj::Ptr<ASIO::Timer> m_timer;
    bool m_firstRun = false;
    bool m_timerRunning = false;
    std::function<uint32_t()> m_now;
};

} // namespace DVL::UI
