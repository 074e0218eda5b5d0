/*
 * Turns call and message events into a score per user and has the registered contact sources
 * refresh their order after a delay. Events change m_entries under the mutex on the network thread
 * and then arm one timer, so a burst of events ends in a single refresh. On expiry each source
 * that still has a client gets a step posted to its UI thread. The watcher map has no lock,
 * because it is touched on the network thread only.
 */
#include "DVL/UI/Contacts/CntUserPriorityManager.h"

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "ASIO/Timer.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/ContactsSource.h"
#include "Log/Log.h"

#include <boost/asio/io_context.hpp>

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace DVL::UI {

CntUserPriorityManager::CntUserPriorityManager(boost::asio::io_context& io)
    : m_io(io), m_timer(new ASIO::Timer(io)), m_now([] { return static_cast<uint32_t>(::time(nullptr)); })
{
}

CntUserPriorityManager::~CntUserPriorityManager() = default;

void CntUserPriorityManager::postCallEvent(uint64_t uid, uint32_t time)
{
    // The posted step holds this reference, so the manager outlives the wait in the queue.
    RefObj::Ptr<CntUserPriorityManager> self = retain(this);
    ASIO::postTo(m_io, [self, uid, time] { self->addCall(uid, time); });
}

bool CntUserPriorityManager::tooOld(uint32_t time) const
{
    const uint32_t now = m_now();
    // The first test keeps an event stamped in the future from wrapping the unsigned difference.
    // With now at 2000000, a time of 790400 is exactly 1209600 s old and still counts; 790399 is
    // too old.
    return time < now && now - time > kMaxAgeSec;
}

void CntUserPriorityManager::addCall(uint64_t uid, uint32_t time)
{
    ASSERT_ON(m_io);
    if (tooOld(time))
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry& entry = m_entries[uid];
        entry.priority += kCallWeight;
        entry.calls.push_back(time);
    }
    scheduleTimer();
}

void CntUserPriorityManager::addMessage(uint64_t uid, uint32_t time)
{
    ASSERT_ON(m_io);
    if (tooOld(time))
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry& entry = m_entries[uid];
        // Messages may arrive out of order, so the distance is taken in either direction without
        // unsigned wrap. After a message at 10000, one at 17200 is dropped and one at 17201
        // counts. A dropped message does not arm the timer.
        for (uint32_t m : entry.messages)
            if ((m > time ? m - time : time - m) <= kMessageWindowSec)
                return;
        entry.messages.push_back(time);
        entry.priority += kMessageWeight;
    }
    scheduleTimer();
}

uint64_t CntUserPriorityManager::getPriority(uint64_t uid) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // find() instead of operator[], so asking about an unknown user adds no entry.
    auto it = m_entries.find(uid);
    return it == m_entries.end() ? 0 : it->second.priority;
}

size_t CntUserPriorityManager::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void CntUserPriorityManager::dump(std::string& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    char line[160];
    for (const auto& [uid, entry] : m_entries) {
        std::snprintf(line, sizeof line, "Entry %" PRIu64 " priority %" PRIu64 ", calls: %zu, messages: %zu\r\n", uid,
                      entry.priority, entry.calls.size(), entry.messages.size());
        out += line;
    }
}

void CntUserPriorityManager::stopTimer()
{
    m_timer->stop();
    m_timerRunning = false;
}

void CntUserPriorityManager::scheduleTimer()
{
    ASSERT_ON(m_io);
    // An armed timer is not restarted, so steady events cannot keep pushing the refresh back.
    if (m_timerRunning)
        return;
    // m_firstRun is false only until the first arming, so the first delay is used once;
    // stopTimer() does not bring it back.
    const uint32_t delay = m_firstRun ? m_laterDelayMs : m_firstDelayMs;
    m_firstRun = true;
    m_timerRunning = true;
    // The timer is ours and drops its callback with us: no reference here.
    m_timer->start(delay, [this] { io_onTimer(); });
}

void CntUserPriorityManager::io_onTimer()
{
    ASSERT_ON(m_io);
    // Cleared first, so events after this expiry can arm the timer again.
    m_timerRunning = false;
    for (const auto& [raw, source] : m_watchers) {
        if (!source->client().client())
            continue;
        RefObj::Ptr<ContactsSource> held = source;
        // Activity is tested when the step runs on the UI thread, since the source may have become
        // inactive while the step waited; held keeps it alive until then.
        source->client().postUI(source->clientNumber(), [held] {
            if (held->isActive())
                held->refreshOrder();
        });
    }
}

// The registration step: inserts the source and meets the caller; when the
// network thread drops the step without running it, the meeting still
// takes place (without the insertion), so the caller never waits for a
// step that will not come.
struct CntUserPriorityManager::Registration
{
    RefObj::Ptr<CntUserPriorityManager> manager;
    RefObj::Ptr<ContactsSource> source;
    std::shared_ptr<Utils::TwoPartyBarrier> rendezvous;
    bool ran = false;

    void run()
    {
        // Set before the meeting, so the destructor does not arrive a second time.
        ran = true;
        CntUserPriorityManager& m = *manager;
        RefObj::Ptr<ContactsSource> held = source;
        rendezvous->arriveAfter([&m, &held] { m.m_watchers.emplace(held.get(), held); });
    }
    ~Registration()
    {
        if (!ran)
            rendezvous->arriveAfter([] {});
    }
};

bool CntUserPriorityManager::addWatcher(ContactsSource* source,
                                        const std::shared_ptr<Utils::TwoPartyBarrier>& rendezvous)
{
    if (m_io.stopped()) {
        LOG(Log::WRN, "DVL::UI network loop stopped, contacts source %p not registered", static_cast<void*>(source));
        return false;
    }
    // Shared, so that copies of the posted step have one Registration between them, whose
    // destructor runs once, after the last copy is gone.
    auto registration = std::make_shared<Registration>();
    registration->manager = this;
    registration->source = source;
    registration->rendezvous = rendezvous;
    ASIO::postTo(m_io, [registration] { registration->run(); });
    return true;
}

void CntUserPriorityManager::removeWatcher(ContactsSource* source)
{
    ASIO::postTo(m_io, retain(this), [source](CntUserPriorityManager& self) {
        // source serves only as a map key and is not dereferenced; the calls below go through the
        // reference held by the map.
        auto it = self.m_watchers.find(source);
        if (it == self.m_watchers.end())
            return;
        // Moved out before the erase, so that erasing the node does not drop the reference on this
        // thread.
        RefObj::Ptr<ContactsSource> held = std::move(it->second);
        self.m_watchers.erase(it);
        // The source's last reference goes on the UI thread, where its
        // candidates live.
        NetClient& nc = held->client();
        // Read before the capture below moves held away.
        const uint32_t number = held->clientNumber();
        nc.postUI(number, [held = std::move(held)] {});
    });
}

} // namespace DVL::UI
