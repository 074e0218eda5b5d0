#pragma once
// Transcoder: the chain decoder -> resampler -> encoder that turns audio of
// one format into another, each stage present only when needed. The rate is
// that of the PCM or MP3 side; G.722 always runs at 16 kHz.
//
//   Transcoder t(AudioFormats::PCM, AudioFormats::G722, 8000);  // 8 kHz PCM in
//   const Utils::Buffer& g722 = t.convert(pcm);                 // resampled, encoded
//
// A chain without stages (same format, 16 kHz) hands its input back. MP3 is
// an output format only. PCM input may come in pieces of any byte count: a
// last odd byte waits for the next piece, which completes its sample.
//
// Thread: the owner's. Ownership: held by value by its owner.

#include "Media/FMT/AudioFormat.h"
#include "Utils/Buffer.h"

#include <cstdint>
#include <memory>

class Converter;
class Resampler;

class Transcoder
{
public:
    // Raises Exception for MP3 input ("MP3 input is not supported") and for
    // a rate that fails isValidAudioRate.
    Transcoder(AudioFormat input, AudioFormat output, uint32_t rate);
    ~Transcoder();
    Transcoder(const Transcoder&) = delete;
    Transcoder& operator=(const Transcoder&) = delete;

    // The converted audio: input itself without stages, else the output
    // buffer of the last stage (valid until the next call).
    const Utils::Buffer& convert(const Utils::Buffer& input);
    // Forgets a byte of PCM input waiting for the rest of its sample.
    void dropPartialSample() noexcept { m_hasOddByte = false; }

    AudioFormat inputFormat() const noexcept { return m_input; }
    AudioFormat outputFormat() const noexcept { return m_output; }
    uint32_t inputRate() const noexcept { return m_inputRate; }
    uint32_t outputRate() const noexcept { return m_outputRate; }
    const Converter* decoder() const noexcept { return m_decoder.get(); }
    const Resampler* resampler() const noexcept { return m_resampler.get(); }
    const Converter* encoder() const noexcept { return m_encoder.get(); }

private:
    // PCM input as whole samples: a byte left from the last piece first,
    // the last odd byte kept back.
    const Utils::Buffer& wholeSamples(const Utils::Buffer& input);

    std::unique_ptr<Converter> m_decoder;
    std::unique_ptr<Resampler> m_resampler;
    std::unique_ptr<Converter> m_encoder;
    const AudioFormat m_input;
    const AudioFormat m_output;
    uint32_t m_inputRate;
    uint32_t m_outputRate;
    Utils::Buffer m_joined; // the input completed to whole samples
    char m_oddByte = 0;     // of PCM input, waiting for its sample's other byte
    bool m_hasOddByte = false;
};
