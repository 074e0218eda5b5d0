/*
 * Turns client audio into queued G.722 packets and sends one per step() through the call's stream.
 * push() and prefill() fill m_queue, step() and idleStep() empty it, and used packets go through
 * recycle() to m_spares, where newPacket() finds them again. Sequence and timestamp are set on
 * sending, not on queueing, so a packet dropped from the queue uses up no sequence number.
 */
#include "Media/WS/WSRTPSender.h"

#include "ASIO/ThreadCheck.h"
#include "Media/FMT/G722Codec.h"
#include "Log/Log.h"
#include "Media/RTP/RTPStream.h"

#include <algorithm>
#include <cstring>

WSRTPSender::WSRTPSender(RefObj::Ptr<Robo::RTPStream> stream, AudioFormat format, uint32_t rate)
    : StreamHold(std::move(stream)), RTPSender("WSRTPSender", *m_held), m_transcoder(format, AudioFormats::G722, rate)
{
}

WSRTPSender::~WSRTPSender() = default;

// init() runs for reused frames as well as new ones. Callers must then fill all kG722FrameBytes of
// payload, since a spare may still hold old audio.
RefObj::Ptr<RTPFrame> WSRTPSender::newPacket()
{
    RefObj::Ptr<RTPFrame> packet = m_spares.pop();
    if (!packet)
        packet = makeRef<RTPFrame>();
    packet->packet.init(Robo::RTPStream::kAudioPayloadType, stream().ssrc(), kG722FrameBytes);
    return packet;
}

// Makes room before pushing, so the queue never exceeds kMaxQueuedPackets: with 100 queued, the
// oldest goes and the new one makes 100 again.
void WSRTPSender::enqueue(RefObj::Ptr<RTPFrame>&& packet)
{
    uint32_t dropped = 0;
    while (m_queue.size() >= kMaxQueuedPackets) {
        recycle(m_queue.pop());
        ++dropped;
    }
    m_queue.push(std::move(packet));
    if (dropped != 0) {
        m_dropped += dropped;
        LOG(Log::WRN, "WSRTPSender[%p] : queue full, dropped %u oldest packets", static_cast<void*>(this), dropped);
    }
}

void WSRTPSender::recycle(RefObj::Ptr<RTPFrame>&& packet)
{
    // Null is accepted, so callers can pass on the pop() of an empty queue. Spares beyond the
    // limit are let go instead of kept.
    if (packet && m_spares.size() < kMaxQueuedPackets)
        m_spares.push(std::move(packet));
}

void WSRTPSender::prefill()
{
    ASSERT_ON(stream().ioService());
    for (uint32_t i = 0; i < kFillerPackets; ++i) {
        RefObj::Ptr<RTPFrame> packet = newPacket();
        std::memcpy(packet->packet.payload, g722SilenceFrame(), kG722FrameBytes);
        enqueue(std::move(packet));
    }
}

void WSRTPSender::push(const Utils::Buffer& audio)
{
    ASSERT_ON(stream().ioService());
    const Utils::Buffer& g722 = m_transcoder.convert(audio);
    const char* bytes = g722.data();
    uint32_t left = g722.size();
    // A partial packet from the last push is completed first, so that no
    // encoded byte is lost whatever the client's frame sizes.
    if (m_partial.size() != 0) {
        // With 100 bytes waiting and 300 new ones, 60 complete this packet, 160 fill another and
        // the last 80 wait in m_partial.
        const uint32_t take = std::min(left, kG722FrameBytes - m_partial.size());
        m_partial.append(bytes, take);
        bytes += take;
        left -= take;
        if (m_partial.size() < kG722FrameBytes)
            return;
        RefObj::Ptr<RTPFrame> packet = newPacket();
        std::memcpy(packet->packet.payload, m_partial.data(), kG722FrameBytes);
        m_partial.resize(0);
        enqueue(std::move(packet));
    }
    for (; left >= kG722FrameBytes; left -= kG722FrameBytes, bytes += kG722FrameBytes) {
        RefObj::Ptr<RTPFrame> packet = newPacket();
        std::memcpy(packet->packet.payload, bytes, kG722FrameBytes);
        enqueue(std::move(packet));
    }
    if (left != 0)
        m_partial.append(bytes, left);
}

void WSRTPSender::step()
{
    ASSERT_ON(stream().ioService());
    RefObj::Ptr<RTPFrame> packet = m_queue.pop();
    if (!packet)
        return;
    Robo::RTPStream& s = stream();
    // Advanced first, because the sequence and timestamp read below must be those of this packet.
    s.advance(kG722FrameBytes);
    // Queued before a restart, for the stream of the old leg.
    packet->packet.setSsrc(s.ssrc());
    packet->packet.setSequence(s.sequence());
    packet->packet.setTimestamp(s.timestamp());
    s.sendRtp(packet->packet.data, packet->packet.size);
    recycle(std::move(packet));
}

void WSRTPSender::idleStep()
{
    ASSERT_ON(stream().ioService());
    recycle(m_queue.pop());
}

void WSRTPSender::rebind(Robo::RTPStream& stream)
{
    // The old stream must outlive the base class's switch to the new one.
    const RefObj::Ptr<Robo::RTPStream> old = std::move(m_held);
    m_held = retain(&stream);
    RTPSender::rebind(stream);
}

void WSRTPSender::clear()
{
    ASSERT_ON(stream().ioService());
    // Unsent packets become spares; m_dropped counts only losses to a full queue.
    while (RefObj::Ptr<RTPFrame> packet = m_queue.pop())
        recycle(std::move(packet));
    m_partial.resize(0);
    m_transcoder.dropPartialSample();
}
