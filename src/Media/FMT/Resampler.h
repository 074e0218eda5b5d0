#pragma once
// Resampler: mono 16-bit PCM from one sample rate to another (speexdsp,
// quality 5). The filter history carries over from one call to the next, so
// consecutive frames resample as one continuous stream.
//
//   Resampler r(8000, 16000);
//   const Utils::Buffer& wide = r.resample(samples, 320);   // ~640 bytes
//
// Thread: the owner's. Ownership: not counted; held by a Transcoder or a
// listener.

#include "Utils/Buffer.h"

#include <cstdint>

struct SpeexResamplerState_;

class Resampler
{
public:
    // Both rates must pass isValidAudioRate, else Exception is raised. When
    // speexdsp refuses to set up, that is logged (PNC) and every conversion
    // gives empty output.
    Resampler(uint32_t inputRate, uint32_t outputRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Resamples length / 2 samples (length in bytes).
    const Utils::Buffer& resample(const int16_t* samples, uint32_t length);
    const Utils::Buffer& convert(const Utils::Buffer& input);

    uint32_t inputRate() const noexcept { return m_inputRate; }
    uint32_t outputRate() const noexcept { return m_outputRate; }
    // Output bytes reserved per input byte: outputRate / inputRate + 1 when
    // the rate goes up, else 1.
    uint32_t growthFactor() const noexcept { return m_growth; }

private:
    Utils::Buffer m_out;
    SpeexResamplerState_* m_state = nullptr;
    const uint32_t m_inputRate;
    const uint32_t m_outputRate;
    uint32_t m_growth = 1;
};
