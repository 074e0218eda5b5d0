#pragma once
// RoboTimer: one robot timer of CREATE-TIMER - its id, the millisecond it is
// due (of the monotonic process clock, in 64 bits so that no interval wraps
// round to a time already past), and where its Timer event goes: the call,
// else the chat, else standard output.
// RoboTimerList: the pending robot timers of one client, ordered by due
// time; among timers due at the same millisecond the one created last
// comes first. tick() fires and deletes the timers that are due, earliest
// first; remove() deletes every timer of an id unfired, clear() every
// timer. A timer is due a whole interval after it was made, so the first
// tick at or past that time fires it and no tick before. Adding, firing
// and removing a timer take time logarithmic in the timers pending.
//
//   RoboTimerList timers;                 // the process clock
//   timers.add(7, 0, chatId, 5);          // due 5 s from now
//   timers.tick();                        // every second: Timer events
//
// Thread: UI (the client's loop). Ownership: the list owns its timers and
// deletes the pending ones unfired when it goes.

#include "ASIO/ThreadCheck.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

class RoboTimer
{
public:
    RoboTimer(uint32_t id, uint64_t dueMs, uint32_t callId, const ZWT::ChatID& chatId);
    ~RoboTimer();
    RoboTimer(const RoboTimer&) = delete;
    RoboTimer& operator=(const RoboTimer&) = delete;

    // Posts the Timer event: a call event when the call id is not 0, else a
    // chat event when the chat id is not zero, else a client event.
    void fire() const;

    const uint32_t id;
    const uint64_t dueMs;
    const uint32_t callId;
    const ZWT::ChatID chatId;
};

class RoboTimerList
{
public:
    // The current millisecond of the clock the list runs on.
    using Clock = uint64_t (*)();
    // Milliseconds of the monotonic process clock (Utils::msecSinceStart).
    static uint64_t processMilliseconds();

    explicit RoboTimerList(Clock clock = processMilliseconds) : m_clock(clock) {}
    ~RoboTimerList() = default;
    RoboTimerList(const RoboTimerList&) = delete;
    RoboTimerList& operator=(const RoboTimerList&) = delete;

    // A timer due interval seconds after now; ids need not be unique.
    void add(uint32_t id, uint32_t callId, const ZWT::ChatID& chatId, uint32_t interval);
    // Deletes every timer with the id unfired; an unknown id does nothing.
    void remove(uint32_t id);
    // Fires and deletes, earliest first, every timer whose due time the
    // clock has reached.
    void tick();
    // Deletes every timer unfired.
    void clear();

    bool empty() const noexcept
    {
        ASSERT_ON(m_thread);
        return m_byDue.empty();
    }
    size_t size() const noexcept
    {
        ASSERT_ON(m_thread);
        return m_byDue.size();
    }
    // The ids in firing order, for tests and dumps.
    std::vector<uint32_t> ids() const;

private:
    // Due time, then the creation count reversed: the later-made timer of
    // one due time first.
    using Key = std::pair<uint64_t, uint64_t>;

    // The thread that made the list (its client's UI thread).
    [[no_unique_address]] const ASIO::ThreadMark m_thread;
    Clock m_clock;
    uint64_t m_made = 0;
    std::map<Key, RoboTimer> m_byDue;
    std::set<std::pair<uint32_t, Key>> m_byId;
};
