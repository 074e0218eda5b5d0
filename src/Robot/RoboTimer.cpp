#include "Robot/RoboTimer.h"

#include "Events/Event.h"
#include "Log/Log.h"
#include "Utils/Time.h"

RoboTimer::RoboTimer(uint32_t id, uint64_t dueSecond, uint32_t callId, const ZWT::ChatID& chatId)
    : id(id), dueSecond(dueSecond), callId(callId), chatId(chatId)
{
    LOG(Log::MA1, "RoboTimer[%p]::RoboTimer(%u, %lu)", static_cast<const void*>(this), id, dueSecond);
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

uint64_t RoboTimerList::processSeconds()
{
    return static_cast<uint64_t>(Utils::msecSinceStart() / 1000);
}

RoboTimerList::~RoboTimerList()
{
    while (RoboTimer* timer = m_front) {
        unlink(timer);
        delete timer;
    }
}

void RoboTimerList::add(uint32_t id, uint32_t callId, const ZWT::ChatID& chatId, uint32_t interval)
{
    ASSERT_ON(m_thread);
    auto* timer = new RoboTimer(id, m_clock() + interval, callId, chatId);
    // From the back: in front of every timer due in the same second or later.
    RoboTimer* after = m_back;
    while (after && after->dueSecond >= timer->dueSecond)
        after = after->prev;
    timer->prev = after;
    timer->next = after ? after->next : m_front;
    (timer->next ? timer->next->prev : m_back) = timer;
    (after ? after->next : m_front) = timer;
}

void RoboTimerList::remove(uint32_t id)
{
    ASSERT_ON(m_thread);
    for (RoboTimer* timer = m_front; timer;) {
        RoboTimer* next = timer->next;
        if (timer->id == id) {
            unlink(timer);
            delete timer;
        }
        timer = next;
    }
}

void RoboTimerList::tick()
{
    ASSERT_ON(m_thread);
    const uint64_t now = m_clock();
    while (m_front && now >= m_front->dueSecond) {
        RoboTimer* timer = m_front;
        timer->fire();
        unlink(timer);
        delete timer;
    }
}

std::vector<uint32_t> RoboTimerList::ids() const
{
    ASSERT_ON(m_thread);
    std::vector<uint32_t> out;
    for (const RoboTimer* timer = m_front; timer; timer = timer->next)
        out.push_back(timer->id);
    return out;
}

void RoboTimerList::unlink(RoboTimer* timer) noexcept
{
    (timer->prev ? timer->prev->next : m_front) = timer->next;
    (timer->next ? timer->next->prev : m_back) = timer->prev;
    timer->next = timer->prev = nullptr;
}
