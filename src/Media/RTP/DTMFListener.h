#pragma once
// DTMFListener: reports the DTMF digits the far end sends as RFC 4733 events,
// one DTMFChar per event: when its end arrives (reported once however often
// the end packet repeats) and only when the event's start was seen.
//
// Thread: the UI thread. Ownership: reference counted, held by the leg as
// its DTMF receiver.

#include "Media/RTP/RTPReceiver.h"

class DTMFListener : public RTPReceiver
{
public:
    explicit DTMFListener(Robo::RTPStream& stream);

    void onRtpPacket(RefObj::Ptr<RTPFrame>& frame) override;
    void onRtcpPacket(RefObj::Ptr<RTPFrame>&) override {}

    // "0"-"9", "*", "#" for the codes 0 to 11; 0 for any other code.
    static char character(uint8_t code) noexcept;

private:
    char m_last = 0;
    // Set until a start packet comes, so that an end without its start is
    // never reported.
    bool m_reported = true;
};
