/*
 * Turns the current time into deadlines on a grid of whole periods.
 */
#include "RTP/MediaClock.h"

uint64_t MediaClock::start(uint64_t now)
{
    const uint64_t period = m_params.periodMs;
    // The next grid point strictly after now: with a period of 20, both 40 and 59 give 60.
    m_next = (now + period) / period * period;
    return delayTo(now);
}

MediaClock::Tick MediaClock::tick(uint64_t now)
{
    const uint64_t period = m_params.periodMs;
    Tick t;
    t.gridTime = (now + m_params.toleranceMs) / period * period;
    if (t.gridTime >= m_next) {
        // Missed deadlines count too: m_next 60 and grid time 100 give 3 periods, and m_next
        // becomes 120.
        t.periods = (t.gridTime - m_next) / period + 1;
        m_next += period * t.periods;
    }
    t.delayMs = delayTo(now);
    return t;
}
