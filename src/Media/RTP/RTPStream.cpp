/*
 * Sorts received packets by payload type and passes each to the matching receiver, if one is set.
 * The base stream writes straight into the memory of a frame held here, so frame and buffer
 * pointer must always change together. A receiver gets the frame by reference and may move it out;
 * renew then puts a new one in place before the next packet.
 */
#include "Media/RTP/RTPStream.h"

#include "App/AppRandom.h"
#include "App/LiveObjects.h"
#include "Log/Log.h"
#include "Media/RTP/RTPReceiver.h"
#include "Utils/Random.h"

namespace Robo {

RTPStream::RTPStream(boost::asio::io_context& io, uint32_t callId)
    : HGW::RTPStream(io), m_rtpFrame(makeRef<RTPFrame>()), m_rtcpFrame(makeRef<RTPFrame>()), m_callId(callId),
      m_timestamp(appRandom().next32()), m_ssrc(appRandom().next32()),
      m_sequence(static_cast<uint16_t>(appRandom().next32()))
{
    m_rtpBuffer = m_rtpFrame->packet.data;
    m_rtcpBuffer = m_rtcpFrame->packet.data;
    LiveObjects::rtpStreams.fetch_add(1);
    LOG(Log::MA1, "RTPStream[%p]::RTPStream()", static_cast<void*>(this));
}

RTPStream::~RTPStream()
{
    LiveObjects::rtpStreams.fetch_sub(1);
    LOG(Log::MA1, "RTPStream[%p]::~RTPStream()", static_cast<void*>(this));
}

void RTPStream::forgetReceiver(const RTPReceiver* receiver) noexcept
{
    if (m_audioReceiver == receiver)
        m_audioReceiver = nullptr;
    else if (m_dtmfReceiver == receiver)
        m_dtmfReceiver = nullptr;
}

void RTPStream::onRtp(uint32_t len)
{
    ASSERT_ON(ioService());
    // A packet that is malformed or has no receiver leaves the frame here, and the next one
    // overwrites it.
    if (!m_rtpFrame->packet.parse(len))
        return;
    const uint8_t type = m_rtpFrame->packet.payloadType();
    RTPReceiver* receiver = nullptr;
    if (m_audioReceiver != nullptr && type == kAudioPayloadType)
        receiver = m_audioReceiver;
    else if (m_dtmfReceiver != nullptr && type == kDtmfPayloadType)
        receiver = m_dtmfReceiver;
    if (receiver == nullptr)
        return;
    receiver->onRtpPacket(m_rtpFrame);
    renew(m_rtpFrame, m_rtpBuffer);
}

void RTPStream::onRtcp(uint32_t len)
{
    ASSERT_ON(ioService());
    // RTCP goes to the audio receiver alone; with only a DTMF receiver set it is dropped.
    if (m_audioReceiver == nullptr || !m_rtcpFrame->packet.parse(len))
        return;
    m_audioReceiver->onRtcpPacket(m_rtcpFrame);
    renew(m_rtcpFrame, m_rtcpBuffer);
}

void RTPStream::renew(RefObj::Ptr<RTPFrame>& frame, uint8_t*& buffer)
{
    // Null means that the receiver moved the frame out; otherwise the same memory is used again.
    if (!frame)
        frame = makeRef<RTPFrame>();
    buffer = frame->packet.data;
}

} // namespace Robo
