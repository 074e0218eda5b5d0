#pragma once
// The conference call as the tests drive it: a call that records its
// notifications, and an audio stream that sends G.722-sized RTP packets and
// counts what comes back.

#include "HGW/AConfCall.h"
#include "HGW/RTPStream.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace hgwtest {

class CountingStream : public HGW::RTPStream
{
public:
    static constexpr uint32_t kPayload = 160; // 20 ms of G.722
    static constexpr uint32_t kPacket = 12 + kPayload;

    explicit CountingStream(boost::asio::io_context& io) : RTPStream(io)
    {
        m_rtpBuffer = m_rtp;
        m_rtcpBuffer = m_rtcp;
    }

    // count packets of payload type 9, sequence +1 and timestamp +160.
    void sendPackets(uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i, ++m_seq) {
            uint8_t packet[kPacket] = {0x80, 9};
            const uint16_t seq = htons(m_seq);
            const uint32_t ts = htonl(m_seq * kPayload);
            const uint32_t ssrc = htonl(0x0a0b0c0d);
            memcpy(packet + 2, &seq, 2);
            memcpy(packet + 4, &ts, 4);
            memcpy(packet + 8, &ssrc, 4);
            memset(packet + 12, 0x55, kPayload);
            sendRtp(packet, kPacket);
        }
    }

    void onRtp(uint32_t len) override
    {
        if (len == kPacket && (m_rtp[1] & 0x7f) == 9)
            ++echoed;
    }
    void onRtcp(uint32_t) override {}

    std::atomic<int> echoed{0};

private:
    uint8_t m_rtp[kBufferSize];
    uint8_t m_rtcp[kBufferSize];
    uint16_t m_seq = 1;
};

// Counts every notification; lines are read on the call's loop.
class RecordingCall : public HGW::AConfCall
{
public:
    using AConfCall::AConfCall;

    void onCallIdAssigned() override { ++callIds; }
    void on200OkReceived() override { ++answers; }
    void onCallClosed() override
    {
        ++closed;
        if (afterClosed)
            afterClosed();
    }
    void onBroadcastStart(uint32_t number) override { events.push_back("start " + std::to_string(number)); }
    void onBroadcastReject(uint32_t number) override { events.push_back("reject " + std::to_string(number)); }
    void onEndOfJoining() override { events.push_back("endOfJoining"); }
    void onMessage(const Utils::EString& line) override
    {
        lines.push_back(line.toString());
        AConfCall::onMessage(line);
        if (afterLine)
            afterLine();
    }

    // The application's set-up of a G.722 call (audio on, payload type 9).
    void useAudio(RefObj::Ptr<HGW::RTPStream> stream)
    {
        setAudioStream(std::move(stream));
        client().setCodec(client().audio(), 9, "G722/8000");
        client().setMediaEnabled(client().audio(), true);
    }

    std::atomic<int> callIds{0};
    std::atomic<int> answers{0};
    std::atomic<int> closed{0};
    std::vector<std::string> events;
    std::vector<std::string> lines;
    std::function<void()> afterClosed;
    std::function<void()> afterLine;
};

} // namespace hgwtest
