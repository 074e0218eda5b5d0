/*
 * Counts a duration down by 20 ms a step and posts DelayComplete on destruction.
 */
#include "Media/RTP/Delay.h"

#include "ASIO/ThreadCheck.h"
#include "Events/Event.h"
#include "Media/RTP/RTPStream.h"

namespace {
constexpr uint32_t kStepMs = 20;
} // namespace

Delay::Delay(Robo::RTPStream& stream) : RTPSender("Delay", stream) {}

Delay::~Delay()
{
    Event::post(makeRef<CallEvent>(EventType::DelayComplete, stream().callId()));
}

void Delay::setDuration(uint32_t ms) noexcept
{
    ASSERT_ON(stream().ioService());
    m_remaining = ms;
}

void Delay::step()
{
    ASSERT_ON(stream().ioService());
    // Stops at 0 instead of wrapping round: 50 ms goes to 30, 10 and 0 in three steps.
    m_remaining = m_remaining < kStepMs ? 0 : m_remaining - kStepMs;
}
