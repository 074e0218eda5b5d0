/*
 * Gathers G.722 payloads from a call's stream, converts them and passes them to the connector.
 * attach() sets the connector before registering with the stream, so the first packet already has
 * somewhere to go; onRtpPacket() then collects up to the threshold and sends one message. Packets
 * that come without a connector are dropped.
 */
#include "Media/WS/WSRTPReceiver.h"

#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Media/RTP/RTPStream.h"
#include "Media/WS/WSConnector.h"

namespace {

// Scales the client's sample count to the 16 kHz of the collected audio: 160 samples at rate 8000
// become 320, which onRtpPacket() reaches at 160 bytes.
uint32_t thresholdOf(uint32_t samples, uint32_t rate)
{
    if (!isValidChunkSamples(samples))
        Exception::raise("Bad media-proxy chunk of %u samples (1 to %u)", samples, kMaxChunkSamples);
    if (!isValidAudioRate(rate))
        Exception::raise("Bad audio rate %u (%u to %u)", rate, kMinAudioRate, kMaxAudioRate);
    // In 64 bits: a large chunk at a low rate must not wrap around.
    const uint64_t threshold = uint64_t(samples) * kG722Rate / rate;
    return threshold > UINT32_MAX / 2 ? UINT32_MAX / 2 : static_cast<uint32_t>(threshold);
}

} // namespace

WSRTPReceiver::WSRTPReceiver(RefObj::Ptr<Robo::RTPStream> stream, uint32_t samples, AudioFormat format, uint32_t rate)
    : StreamHold(std::move(stream)), RTPReceiver("WSRTPReceiver", *m_held), m_threshold(thresholdOf(samples, rate)),
      m_transcoder(AudioFormats::G722, format, rate)
{
    LOG(Log::DBG, "WSRTPReceiver[%p] : samples per frame %u", static_cast<void*>(this), m_threshold);
}

WSRTPReceiver::~WSRTPReceiver() = default;

void WSRTPReceiver::attach(Robo::WSConnector* connector)
{
    ASSERT_ON(stream().ioService());
    m_connector = connector;
    stream().setAudioReceiver(this);
}

void WSRTPReceiver::detach()
{
    stream().forgetReceiver(this);
    m_connector = nullptr;
}

void WSRTPReceiver::rebind(Robo::RTPStream& stream)
{
    // Keeps the previous stream alive until the base class has moved to the new one.
    const RefObj::Ptr<Robo::RTPStream> old = std::move(m_held);
    m_held = retain(&stream);
    RTPReceiver::rebind(stream);
}

void WSRTPReceiver::onRtpPacket(RefObj::Ptr<RTPFrame>& frame)
{
    ASSERT_ON(stream().ioService());
    if (m_connector == nullptr)
        return;
    const RTP::BasePacket& packet = frame->packet;
    m_collected.append(packet.payload, packet.payloadSize);
    // Each G.722 byte counts as two samples; widened first so that doubling can't wrap.
    if (uint64_t(m_collected.size()) * 2 < m_threshold)
        return;
    const Utils::Buffer& converted = m_transcoder.convert(m_collected);
    m_connector->sendAudio(converted);
    m_collected.resize(0);
}
