/*
 * Places times on a shifted periodic grid and moves the deadline along it.
 */
#include "Media/RTP/MediaClock.h"

uint64_t MediaClock::gridPointAtOrBefore(uint64_t t) const noexcept
{
    const uint64_t period = m_params.periodMs;
    return t < m_phase ? 0 : (t - m_phase) / period * period + m_phase;
}

uint64_t MediaClock::start(uint64_t now)
{
    m_next = now < m_phase ? m_phase : gridPointAtOrBefore(now) + m_params.periodMs;
    return delayTo(now);
}

MediaClock::Tick MediaClock::tick(uint64_t now)
{
    const uint64_t period = m_params.periodMs;
    Tick t;
    t.gridTime = gridPointAtOrBefore(now + m_params.toleranceMs);
    if (t.gridTime >= m_next) {
        // With the default parameters, phase 5 and deadline 65, a tick at 110 maps to 105, counts
        // 3 periods (65, 85, 105) and moves the deadline to 125.
        t.periods = (t.gridTime - m_next) / period + 1;
        m_next += period * t.periods;
    }
    t.delayMs = delayTo(now);
    return t;
}
