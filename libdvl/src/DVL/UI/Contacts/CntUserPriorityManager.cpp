#include "DVL/UI/Contacts/CntUserPriorityManager.h"

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "ASIO/Timer.h"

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
    RefObj::Ptr<CntUserPriorityManager> self = retain(this);
    ASIO::postTo(m_io, [self, uid, time] { self->addCall(uid, time); });
}

bool CntUserPriorityManager::tooOld(uint32_t time) const
{
    const uint32_t now = m_now();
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
    if (m_timerRunning)
        return;
    const uint32_t delay = m_firstRun ? kLaterDelayMs : kFirstDelayMs;
    m_firstRun = true;
    m_timerRunning = true;
    // The timer is ours and drops its callback with us: no reference here.
    m_timer->start(delay, [this] { io_onTimer(); });
}

void CntUserPriorityManager::io_onTimer()
{
    ASSERT_ON(m_io);
    // Contact sources that re-sort on a change register here once the
    // contacts list has them; until then the batch ends here.
    m_timerRunning = false;
}

} // namespace DVL::UI
