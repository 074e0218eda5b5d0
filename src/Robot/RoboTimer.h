#pragma once
// RoboTimer: one robot timer of CREATE-TIMER - its id, the second it is due
// (seconds of the monotonic process clock, counted in 64 bits so that no
// interval wraps round to a second already past), and where its Timer event
// goes: the call, else the chat, else standard output.
// RoboTimerList: the pending robot timers of one client, in ascending order
// of due second from the front; among timers due in the same second the one
// created last stands first. tick() fires and deletes the timers that are
// due, front first; remove() deletes every timer of an id unfired.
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
#include <vector>

class RoboTimer
{
public:
    RoboTimer(uint32_t id, uint64_t dueSecond, uint32_t callId, const ZWT::ChatID& chatId);
    ~RoboTimer();
    RoboTimer(const RoboTimer&) = delete;
    RoboTimer& operator=(const RoboTimer&) = delete;

    // Posts the Timer event: a call event when the call id is not 0, else a
    // chat event when the chat id is not zero, else a client event.
    void fire() const;

    RoboTimer* next = nullptr; // towards the back (later)
    RoboTimer* prev = nullptr; // towards the front (earlier)
    const uint32_t id;
    const uint64_t dueSecond;
    const uint32_t callId;
    const ZWT::ChatID chatId;
};

class RoboTimerList
{
public:
    // The current second of the clock the list runs on.
    using Clock = uint64_t (*)();
    // Seconds of the monotonic process clock (Utils::msecSinceStart / 1000).
    static uint64_t processSeconds();

    explicit RoboTimerList(Clock clock = processSeconds) : m_clock(clock) {}
    ~RoboTimerList();
    RoboTimerList(const RoboTimerList&) = delete;
    RoboTimerList& operator=(const RoboTimerList&) = delete;

    // A timer due interval seconds after the current second; ids need not
    // be unique.
    void add(uint32_t id, uint32_t callId, const ZWT::ChatID& chatId, uint32_t interval);
    // Deletes every timer with the id unfired; an unknown id does nothing.
    void remove(uint32_t id);
    // Fires and deletes, front first, every timer whose due second the
    // current second has reached.
    void tick();

    bool empty() const noexcept
    {
        ASSERT_ON(m_thread);
        return m_front == nullptr;
    }
    // The ids from the front, for tests and dumps.
    std::vector<uint32_t> ids() const;

private:
    void unlink(RoboTimer* timer) noexcept;

    // The thread that made the list (its client's UI thread).
    [[no_unique_address]] const ASIO::ThreadMark m_thread;
    Clock m_clock;
    RoboTimer* m_front = nullptr;
    RoboTimer* m_back = nullptr;
};
