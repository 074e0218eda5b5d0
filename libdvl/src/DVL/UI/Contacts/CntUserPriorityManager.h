#pragma once
// DVL::UI::CntUserPriorityManager: per user, a priority score that grows
// with the calls (5 each) and chat messages (2 each, at most one per two
// hours) the account exchanged with that user; events older than 14 days
// when they arrive are ignored. The score never decreases. Changes are
// batched by a timer (5 s the first time, 750 ms afterwards), whose expiry
// has every registered contact source re-sort on the UI thread.
//
// Registration: addWatcher posts the insertion of a source to the network
// thread, which meets the caller at a two-party rendezvous after it; a
// step the network thread never runs (its loop stopped, the step dropped)
// meets the rendezvous too, and a caller whose wait ran out calls the
// meeting off, so that the insertion then never happens.
//
// Thread: addCall, addMessage, the watchers and the timer on the network
// thread; getPriority, dump and postCallEvent on any thread (the entries
// are guarded by a mutex); addWatcher and removeWatcher from the UI
// thread. Ownership: reference counted, created and held by the NetClient;
// posted steps hold it too; the watchers hold one reference per source.

#include "RefObj.h"
#include "Utils/TwoPartyBarrier.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

class ContactsSource;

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
    // The notification delays (5000 and 750 ms); tests set shorter ones.
    void setDelays(uint32_t firstMs, uint32_t laterMs) noexcept
    {
        m_firstDelayMs = firstMs;
        m_laterDelayMs = laterMs;
    }

    // UI thread: posts the registration of the source to the network
    // thread, whose step inserts it and then meets the rendezvous. False,
    // with nothing posted, when the network loop no longer runs: the
    // caller must not wait then.
    bool addWatcher(ContactsSource* source, const std::shared_ptr<Utils::TwoPartyBarrier>& rendezvous);
    // Posts the unregistration; the caller does not wait.
    void removeWatcher(ContactsSource* source);
    // Network thread: the registered sources, and the delay the next arming
    // of the notification timer takes.
    size_t watcherCount() const noexcept { return m_watchers.size(); }
    uint32_t nextDelayMs() const noexcept { return m_firstRun ? m_laterDelayMs : m_firstDelayMs; }
    // Network thread: the timer's expiry (public for tests).
    void io_onTimer();

private:
    struct Entry
    {
        uint64_t priority = 0;
        std::vector<uint32_t> calls;
        std::vector<uint32_t> messages;
    };
    struct Registration;
    bool tooOld(uint32_t time) const;
    void scheduleTimer();

    boost::asio::io_context& m_io;
    mutable std::mutex m_mutex;
    std::map<uint64_t, Entry> m_entries;
    RefObj::Ptr<ASIO::Timer> m_timer;
    bool m_firstRun = false;
    bool m_timerRunning = false;
    uint32_t m_firstDelayMs = kFirstDelayMs;
    uint32_t m_laterDelayMs = kLaterDelayMs;
    std::function<uint32_t()> m_now;
    std::map<ContactsSource*, RefObj::Ptr<ContactsSource>> m_watchers; // network thread
};

} // namespace DVL::UI
