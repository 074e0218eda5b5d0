#pragma once
// RTPReceiver: a consumer of a call leg's received packets (a recording, an
// audio or DTMF listener, the media proxy). The stream hands it each packet
// by reference; a receiver that wants to keep the frame moves it out and the
// stream receives into a new one.
//
// Thread: the UI thread. Ownership: reference counted, held by the leg; the
// stream only points at it, and the destructor takes it out of the stream.
// A call that moves to a new leg hands its receivers over and rebinds them
// to the new leg's stream.

#include "Media/RTP/RTPFrame.h"
#include "RefObj.h"

namespace Robo { class RTPStream; }

class RTPReceiver : public RefObj
{
public:
    ~RTPReceiver() override;
    RTPReceiver(const RTPReceiver&) = delete;
    RTPReceiver& operator=(const RTPReceiver&) = delete;

    virtual void onRtpPacket(RefObj::Ptr<RTPFrame>& frame) = 0;
    virtual void onRtcpPacket(RefObj::Ptr<RTPFrame>& frame) = 0;
    // Receives from the stream of a new leg of the same call: it leaves the
    // old stream and takes the same place (audio or DTMF) in the new one.
    virtual void rebind(Robo::RTPStream& stream);

    const char* name() const noexcept { return m_name; }
    Robo::RTPStream& stream() const noexcept { return *m_stream; }

protected:
    RTPReceiver(const char* name, Robo::RTPStream& stream);

private:
    const char* const m_name;
    Robo::RTPStream* m_stream;
};
