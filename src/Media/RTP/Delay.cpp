#include "Media/RTP/Delay.h"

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

void Delay::step()
{
    m_remaining = m_remaining < kStepMs ? 0 : m_remaining - kStepMs;
}
