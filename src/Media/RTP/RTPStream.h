#pragma once
// Robo::RTPStream: the audio stream of one call leg. On top of the UDP/SRTP stream
// it keeps the RTP counters that every sender of the leg shares (so sequence
// numbers and timestamps run on across sender changes) and hands each
// received packet to the leg's one audio receiver (payload type 9, G.722) or
// its DTMF receiver (101, RFC 4733 events).
//
//   RefObj::Ptr<Robo::RTPStream> s = makeRef<Robo::RTPStream>(io, callId);
//   s->advance(160);                    // one 20 ms frame: seq + 1, ts + 160
//   s->setAudioReceiver(recording.get());
//
// Thread: the io_context it runs on (the UI loop in the program), checked
// at its entry points. Ownership: reference
// counted, held by its leg; receivers are held by the leg too, the stream
// only points at them and a receiver takes itself out when it goes.

#include "ASIO/ThreadCheck.h"
#include "HGW/RTPStream.h"
#include "Media/RTP/RTPFrame.h"

#include <cstdint>

class RTPReceiver;

namespace Robo {

class RTPStream : public HGW::RTPStream
{
public:
    static constexpr uint8_t kAudioPayloadType = 9;   // G.722 ("G722/8000")
    static constexpr uint8_t kDtmfPayloadType = 101;  // telephone-event

    // The counters start from the program's random generator.
    RTPStream(boost::asio::io_context& io, uint32_t callId);
    ~RTPStream() override;

    // One frame sent or skipped: sequence number + 1, timestamp + n.
    void advance(uint32_t n) noexcept
    {
        ASSERT_ON(ioService());
        ++m_sequence;
        m_timestamp += n;
    }

    void setAudioReceiver(RTPReceiver* receiver) noexcept
    {
        ASSERT_ON(ioService());
        m_audioReceiver = receiver;
    }
    void setDTMFReceiver(RTPReceiver* receiver) noexcept
    {
        ASSERT_ON(ioService());
        m_dtmfReceiver = receiver;
    }
    // Clears the audio receiver when it is this one, else the DTMF receiver
    // when it is this one. Unchecked: a receiver's destructor calls it.
    void forgetReceiver(const RTPReceiver* receiver) noexcept;

    void onRtp(uint32_t len) override;
    void onRtcp(uint32_t len) override;

    uint32_t callId() const noexcept { return m_callId; }
    uint16_t sequence() const noexcept { return m_sequence; }
    uint32_t timestamp() const noexcept { return m_timestamp; }
    uint32_t ssrc() const noexcept { return m_ssrc; }
    RTPReceiver* audioReceiver() const noexcept { return m_audioReceiver; }
    RTPReceiver* dtmfReceiver() const noexcept { return m_dtmfReceiver; }

private:
    // Gives the base stream a fresh frame when the receiver kept this one.
    void renew(RefObj::Ptr<RTPFrame>& frame, uint8_t*& buffer);

    RefObj::Ptr<RTPFrame> m_rtpFrame;
    RefObj::Ptr<RTPFrame> m_rtcpFrame;
    RTPReceiver* m_audioReceiver = nullptr;
    RTPReceiver* m_dtmfReceiver = nullptr;
    const uint32_t m_callId;
    uint32_t m_timestamp;
    uint32_t m_ssrc;
    uint16_t m_sequence;
};

} // namespace Robo
