/*
 * Counts the running legs on each phase of a period. acquire() walks these counters with the
 * constructor's stride and adds one; release() takes it back, so the two must be paired.
 */
#include "Media/RTP/MediaPhases.h"

#include "ASIO/ThreadCheck.h"

#include <numeric>

MediaPhases::MediaPhases(uint32_t periodMs, uint32_t legsPerPhase, boost::asio::io_context* io)
    : m_io(io), m_users(periodMs == 0 ? 1 : periodMs), m_legsPerPhase(legsPerPhase == 0 ? 1 : legsPerPhase)
{
    // About 0.38 of the period (the golden section), made coprime with it.
    const uint32_t period = this->period();
    // 20 ms gives 7, already coprime; 16 ms gives 6, lowered to 5. A common divisor would keep
    // acquire() from reaching some phases.
    m_stride = period * 382 / 1000;
    while (m_stride > 1 && std::gcd(m_stride, period) != 1)
        --m_stride;
    if (m_stride == 0)
        m_stride = 1;
}

uint32_t MediaPhases::acquire()
{
    ASSERT_ON(m_io);
    const uint32_t period = this->period();
    uint32_t best = 0;
    for (uint32_t i = 0, phase = 0; i < period; ++i, phase = (phase + m_stride) % period) {
        if (m_users[phase] < m_legsPerPhase) {
            best = phase;
            break;
        }
        if (m_users[phase] < m_users[best])
            best = phase;
    }
    ++m_users[best];
    return best;
}

void MediaPhases::release(uint32_t phase) noexcept
{
    if (phase < m_users.size() && m_users[phase] > 0)
        --m_users[phase];
}
