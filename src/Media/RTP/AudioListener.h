#pragma once
// AudioListener: streams the audio a call receives to the client in chunks of
// whole packets holding at least a given number of 16 kHz samples, as G.722,
// PCM or MP3: a ListenAudioChunk event ("Format", "Rate" 16000, "Samples",
// "DataLen") followed by a raw block with the bytes. For MP3 a chunk is
// posted whenever the encoder hands out bytes, with the samples it took.
//
// Thread: the UI thread. Ownership: reference counted, held by the leg as
// its audio receiver.

#include "Media/FMT/AudioFormat.h"
#include "Media/RTP/RTPReceiver.h"
#include "Utils/Buffer.h"

#include <cstdint>
#include <memory>
#include <string>

class G722Decoder;
class MP3Encoder;

class AudioListener : public RTPReceiver
{
public:
    // format: "pcm", "mp3" or anything else for g722 (any case). Raises
    // Exception when samples fails isValidChunkSamples.
    AudioListener(Robo::RTPStream& stream, uint32_t samples, const std::string& format);
    ~AudioListener() override;

    void onRtpPacket(RefObj::Ptr<RTPFrame>& frame) override;
    void onRtcpPacket(RefObj::Ptr<RTPFrame>&) override {}

    AudioFormat format() const noexcept { return m_format; }

private:
    void post(uint64_t samples, Utils::Buffer& bytes);

    Utils::Buffer m_collected; // G.722
    std::unique_ptr<G722Decoder> m_decoder;
    std::unique_ptr<MP3Encoder> m_encoder;
    Utils::Buffer m_chunk; // what a chunk hands to its raw block
    uint64_t m_pending = 0; // samples given to the MP3 encoder since its last output
    const uint32_t m_samples;
    const AudioFormat m_format;
};
