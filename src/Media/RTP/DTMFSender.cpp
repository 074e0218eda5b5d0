/*
 * Plays a digit string as a state machine driven by one step() call per tick. start() supplies the
 * string, next() takes a character from it and sends the first packet, and step() repeats that
 * packet while the counter runs, then moves from Sending to Ending and on to Waiting or Done. One
 * packet buffer is reused throughout; send() renews its sequence number and lengthens its
 * duration. Destruction posts the final status.
 */
#include "Media/RTP/DTMFSender.h"

#include "ASIO/ThreadCheck.h"
#include "Events/Event.h"
#include "Media/FMT/AudioFormat.h"
#include "Log/Log.h"
#include "Media/RTP/MediaEvents.h"
#include "Media/RTP/RTPStream.h"

namespace {

constexpr uint8_t kEndBit = 0x80;
constexpr uint32_t kStepDuration = 160;
constexpr uint32_t kRepeats = 4;     // steps after the first packet of a phase
// Five packets, five more with the end bit, one silent step and these 19 make 30 steps of 20 ms,
// or 600 ms.
constexpr uint32_t kGapSteps = 19;   // waiting after the silent step
constexpr uint32_t kPauseSteps = 49; // "," : one second with its own step

void putBE16(uint8_t* at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v >> 8);
    at[1] = static_cast<uint8_t>(v);
}

} // namespace

DTMFSender::DTMFSender(Robo::RTPStream& stream) : RTPSender("DTMFSender", stream)
{
    m_packet.init(Robo::RTPStream::kDtmfPayloadType, stream.ssrc(), kPayloadSize);
    m_packet.payload[1] = kVolume;
}

DTMFSender::~DTMFSender()
{
    postStatus(EventType::DTMFStatus, stream().callId(), allSent() ? "complete" : "cancel");
}

void DTMFSender::start(const std::string& digits)
{
    ASSERT_ON(stream().ioService());
    // A typo must not dial a real digit: characters without an event are
    // left out, so the rest keeps its timing.
    m_digits.clear();
    for (const char c : digits) {
        if (c == ',' || eventCode(c) >= 0)
            m_digits += c;
        else
            LOG(Log::WRN, "RoboRTPDtmf[%p] skipping character 0x%02x without a DTMF event",
                static_cast<void*>(this), static_cast<unsigned>(static_cast<uint8_t>(c)));
    }
    m_position = 0;
    m_state = Idle;
    m_counter = 0;
    postStatus(EventType::DTMFStatus, stream().callId(), "inprogress");
}

int DTMFSender::eventCode(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c == '*')
        return 10;
    if (c == '#')
        return 11;
    if (c >= 'A' && c <= 'D')
        return 12 + (c - 'A');
    if (c >= 'a' && c <= 'd')
        return 12 + (c - 'a');
    if (c == 'F')
        return 16;
    return -1;
}

void DTMFSender::step()
{
    ASSERT_ON(stream().ioService());
    // The clock runs on in silent steps too, so the far end sees the time.
    stream().advance(kStepDuration);
    // The counter holds the steps left in the current state; in Waiting they pass without a
    // packet.
    if (m_counter > 0) {
        --m_counter;
        if (m_state == Sending || m_state == Ending)
            send();
        return;
    }
    switch (m_state) {
    case Sending:
        m_packet.payload[1] |= kEndBit;
        m_state = Ending;
        m_counter = kRepeats;
        send();
        return;
    case Ending:
        // This step sends nothing itself. After the last digit there is no gap, so the sender
        // finishes here.
        m_state = m_position >= m_digits.size() ? Done : Waiting;
        m_counter = m_state == Waiting ? kGapSteps : 0;
        return;
    case Idle:
    case Waiting:
        next();
        return;
    case Done:
        return;
    }
}

void DTMFSender::rebind(Robo::RTPStream& stream)
{
    RTPSender::rebind(stream);
    m_packet.setSsrc(stream.ssrc());
    // next() has already moved past the digit being sent, so m_position is at least 1 here and
    // stepping back replays that digit from its start.
    if (m_state == Sending) {
        // The far end of the old leg never saw this digit end.
        --m_position;
        m_state = Idle;
        m_counter = 0;
    } else if (m_state == Ending) {
        // The end has gone out at least once, so its remaining repeats are dropped and the gap
        // begins.
        m_state = m_position >= m_digits.size() ? Done : Waiting;
        m_counter = m_state == Waiting ? kGapSteps : 0;
    }
}

void DTMFSender::next()
{
    if (m_position >= m_digits.size()) {
        m_state = Done;
        return;
    }
    const char c = m_digits[m_position++];
    if (c == ',') {
        LOG(Log::DBG, "RoboRTPDtmf[%p] delay DTMF on 1 sec", static_cast<void*>(this));
        m_state = Waiting;
        m_counter = kPauseSteps;
        return;
    }
    const int code = eventCode(c);
    LOG(Log::DBG, "RoboRTPDtmf[%p] play DTMF digit %u", static_cast<void*>(this), static_cast<unsigned>(code));
    m_packet.setMarker(true);
    m_packet.payload[0] = static_cast<uint8_t>(code);
    // Clears the end bit left by the previous digit.
    m_packet.payload[1] = kVolume;
    // Taken once per event: its packets all carry the start time, while the duration grows.
    m_packet.setTimestamp(stream().timestamp());
    putBE16(m_packet.payload + 2, 0);
    m_state = Sending;
    m_counter = kRepeats;
    send();
}

void DTMFSender::send()
{
    m_packet.setSequence(stream().sequence());
    // The payload itself holds the running duration: from 0, the first packet says 160, the fifth
    // 800 and the tenth 1600.
    const uint32_t duration = ((uint32_t(m_packet.payload[2]) << 8) | m_packet.payload[3]) + kStepDuration;
    putBE16(m_packet.payload + 2, duration);
    stream().sendRtp(m_packet.data, m_packet.size);
    // Only the first packet of an event carries the marker.
    m_packet.setMarker(false);
}
