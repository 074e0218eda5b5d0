#pragma once
// DTMFSender: sends a string of DTMF digits as RFC 4733 telephone events,
// one packet per 20 ms step at most. Each event goes out 5 times (durations
// 160 to 800, the first with the marker bit) and then 5 times with the end
// bit (960 to 1600); a silent step and 19 waiting steps follow, so events
// start 600 ms apart. A "," pauses for one second. Characters without a DTMF
// meaning are skipped with a log line.
//
// Events: DTMFStatus "inprogress" at start; when it goes, "complete" once
// every digit has gone out (a digit has once its first end packet has), else
// "cancel": replaced by another sender or stopped with its leg, it drops the
// digits not yet sent. While the leg cannot carry audio the string waits
// where it is.
//
// Thread: the UI thread. Ownership: reference counted, held by the leg as
// its current sender.

#include "RTP/BasePacket.h"
#include "Media/RTP/RTPSender.h"

#include <cstdint>
#include <string>

class DTMFSender : public RTPSender
{
public:
    enum State : uint8_t { Idle = 0, Sending = 1, Ending = 2, Waiting = 3, Done = 4 };

    explicit DTMFSender(Robo::RTPStream& stream);
    ~DTMFSender() override;

    // Posts "inprogress"; characters without a DTMF event are skipped with
    // a log line (WRN).
    void start(const std::string& digits);

    void step() override;
    bool finished() override { return m_state == Done; }
    // On a call's new leg a digit cut before its end goes out again whole;
    // one whose end went out is done.
    void rebind(Robo::RTPStream& stream) override;
    // Whether every digit has gone out.
    bool allSent() const noexcept { return m_position >= m_digits.size() && m_state != Sending; }

    // The RFC 4733 event code of a character, or -1 when it has none.
    static int eventCode(char c) noexcept;

private:
    static constexpr uint32_t kPayloadSize = 4;
    static constexpr uint8_t kVolume = 10;

    // Starts the next event, a pause, or the end.
    void next();
    void send();

    RTP::BasePacket m_packet;
    std::string m_digits;
    size_t m_position = 0;
    uint32_t m_counter = 0;
    State m_state = Idle;
};
