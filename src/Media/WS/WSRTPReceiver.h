#pragma once
// WSRTPReceiver: the audio receiver of a call leg while the media proxy taps
// it. It collects the G.722 payloads the call receives until they hold at
// least the threshold of 16 kHz samples, transcodes them to the proxy's
// format and rate and hands them to its connector, which sends them to the
// attached client (or drops them while none is attached).
//
// Thread: the UI thread. Ownership: reference counted, held by the leg as
// its audio receiver and by the connector; it keeps the stream alive. The
// connector is not counted: it detaches the receiver before it goes.

#include "Media/FMT/AudioFormat.h"
#include "Media/FMT/Transcoder.h"
#include "Media/RTP/RTPReceiver.h"
#include "Utils/Buffer.h"
#include "Media/WS/StreamHold.h"

#include <cstdint>

namespace Robo { class WSConnector; }

class WSRTPReceiver : private StreamHold, public RTPReceiver
{
public:
    // samples: per message to the client, at rate. Raises Exception for a
    // rate the transcoder refuses or a sample count outside
    // isValidChunkSamples.
    WSRTPReceiver(RefObj::Ptr<Robo::RTPStream> stream, uint32_t samples, AudioFormat format, uint32_t rate);
    ~WSRTPReceiver() override;

    // Reports to the connector and becomes the stream's audio receiver.
    void attach(Robo::WSConnector* connector);
    // Leaves the stream and forgets the connector.
    void detach();

    void onRtpPacket(RefObj::Ptr<RTPFrame>& frame) override;
    void onRtcpPacket(RefObj::Ptr<RTPFrame>&) override {}
    void rebind(Robo::RTPStream& stream) override;

    // The 16 kHz samples one message carries at least.
    uint32_t threshold() const noexcept { return m_threshold; }

private:
    Robo::WSConnector* m_connector = nullptr;
    uint32_t m_threshold;
    Utils::Buffer m_collected; // G.722, two samples per byte
    Transcoder m_transcoder;
};
