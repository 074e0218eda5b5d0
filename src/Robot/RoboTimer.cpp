/*
 * Keeps the pending timers in two indexes that must hold the same entries: m_byDue owns the timers
 * and drives tick, m_byId lets remove find them without a scan. Code that changes one index must
 * change the other.
 */
#include "Robot/RoboTimer.h"

#include "Events/Event.h"
#include "Log/Log.h"
#include "Utils/Time.h"

RoboTimer::RoboTimer(uint32_t id, uint64_t dueMs, uint32_t callId, const ZWT::ChatID& chatId)
    : id(id), dueMs(dueMs), callId(callId), chatId(chatId)
{
    LOG(Log::MA1, "RoboTimer[%p]::RoboTimer(%u, %lu)", static_cast<const void*>(this), id, dueMs);
}

RoboTimer::~RoboTimer()
{
    LOG(Log::MA1, "RoboTimer[%p]::~RoboTimer", static_cast<const void*>(this));
}

void RoboTimer::fire() const
{
    LOG(Log::EVT, "RoboTimer[%p] : Activate", static_cast<const void*>(this));
    RefObj::Ptr<Event> event;
    if (callId != 0)
        event = makeRef<CallEvent>(EventType::Timer, callId);
    else if (!chatId.isZero())
        event = makeRef<ChatEvent>(EventType::Timer, chatId.bytes());
    else
        event = makeRef<ClientEvent>(EventType::Timer);
    event->addHeaderU64("TimerID", id);
    Event::post(event);
}

uint64_t RoboTimerList::processMilliseconds()
{
    return static_cast<uint64_t>(Utils::msecSinceStart());
}

// The interval is widened before the multiplication: 5000000 s is 5000000000 ms, more than 32 bits
// hold. The inverted count gives the first timer 2^64-1 and the second 2^64-2, so the second sorts
// first when both are due together.
void RoboTimerList::add(uint32_t id, uint32_t callId, const ZWT::ChatID& chatId, uint32_t interval)
{
    ASSERT_ON(m_thread);
    // A whole interval from now, not from the start of the current second:
    // the tick runs at any phase of the second and must not come early.
    const Key key{m_clock() + uint64_t{interval} * 1000, ~m_made++};
    // Built in place, since a RoboTimer cannot be copied or moved.
    m_byDue.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                    std::forward_as_tuple(id, key.first, callId, chatId));
    m_byId.emplace(id, key);
}

void RoboTimerList::remove(uint32_t id)
{
    ASSERT_ON(m_thread);
    // Key{0, 0} is the smallest key, so the search lands on the id's first entry.
    auto it = m_byId.lower_bound({id, Key{0, 0}});
    while (it != m_byId.end() && it->first == id) {
        m_byDue.erase(it->second);
        it = m_byId.erase(it);
    }
}

void RoboTimerList::tick()
{
    ASSERT_ON(m_thread);
    // Read once, so a timer that comes due during the loop waits for the next tick.
    const uint64_t now = m_clock();
    while (!m_byDue.empty() && now >= m_byDue.begin()->first.first) {
        auto front = m_byDue.begin();
        front->second.fire();
        // This goes first because its key is read from the entry erased next.
        m_byId.erase({front->second.id, front->first});
        m_byDue.erase(front);
    }
}

void RoboTimerList::clear()
{
    ASSERT_ON(m_thread);
    m_byDue.clear();
    m_byId.clear();
}

std::vector<uint32_t> RoboTimerList::ids() const
{
    ASSERT_ON(m_thread);
    std::vector<uint32_t> out;
    out.reserve(m_byDue.size());
    for (const auto& [key, timer] : m_byDue)
        out.push_back(timer.id);
    return out;
}
