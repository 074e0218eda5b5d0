#pragma once
// WSRTPSender: the sender of a call leg while the media proxy feeds it. The
// audio a proxy client sends is transcoded to G.722 as it arrives, cut into
// prepared 20 ms RTP packets and queued; each step of the leg sends the
// oldest one (an empty queue sends nothing).
//
//   RefObj::Ptr<WSRTPSender> s = makeRef<WSRTPSender>(stream, AudioFormats::PCM, 8000);
//   s->prefill();          // 60 ms of G.722 silence before the client's first audio
//   s->push(pcm);          // any length: a short tail waits for the next push
//
// The queue holds at most kMaxQueuedPackets (2 s of audio); a client that
// sends faster than real time loses its oldest audio, with a log line.
//
// Thread: the UI thread. Ownership: reference counted, held by the leg as
// its current sender and by the connector; it keeps the stream alive.

#include "Media/FMT/AudioFormat.h"
#include "Media/FMT/Transcoder.h"
#include "Media/RTP/RTPFrame.h"
#include "Media/RTP/RTPSender.h"
#include "Utils/Buffer.h"
#include "Media/WS/StreamHold.h"

#include <cstdint>

class WSRTPSender : private StreamHold, public RTPSender
{
public:
    static constexpr uint32_t kMaxQueuedPackets = 100; // 2 s of 20 ms packets
    static constexpr uint32_t kFillerPackets = 3;

    // Raises Exception for a format or rate the transcoder refuses.
    WSRTPSender(RefObj::Ptr<Robo::RTPStream> stream, AudioFormat format, uint32_t rate);
    ~WSRTPSender() override;

    void step() override;
    // The client's audio of a step the leg cannot carry is dropped, so
    // that none waits to come late.
    void idleStep() override;
    bool finished() override { return false; }
    void rebind(Robo::RTPStream& stream) override;

    // Queues three packets of G.722 silence (g722SilenceFrame).
    void prefill();
    // Transcodes a buffer of client audio and queues its whole 20 ms packets;
    // the G.722 bytes of a last partial packet wait for the next push.
    void push(const Utils::Buffer& audio);
    // Drops every queued packet, the waiting partial packet and a byte of
    // PCM waiting for the rest of its sample.
    void clear();

    uint32_t queued() const noexcept { return m_queue.size(); }
    uint64_t dropped() const noexcept { return m_dropped; }

private:
    // A packet with the stream's header and room for 160 payload bytes,
    // taken from the spares when there are any.
    RefObj::Ptr<RTPFrame> newPacket();
    void enqueue(RefObj::Ptr<RTPFrame>&& packet);
    void recycle(RefObj::Ptr<RTPFrame>&& packet);

    Transcoder m_transcoder;
    FrameQueue m_queue;
    FrameQueue m_spares;     // sent packets kept for reuse
    Utils::Buffer m_partial; // G.722 bytes short of a whole packet
    uint64_t m_dropped = 0;
};
