/*
 * Runs PCM through one speexdsp channel whose state lives as long as the object, so each stream
 * needs a Resampler of its own. The constructor fixes the growth factor, and resample sizes its
 * output buffer by it.
 */
#include "Media/FMT/Resampler.h"

#include "Exception.h"
#include "Media/FMT/AudioFormat.h"
#include "Log/Log.h"

#include <speex/speex_resampler.h>

namespace {
constexpr int kQuality = 5;
} // namespace

Resampler::Resampler(uint32_t inputRate, uint32_t outputRate) : m_inputRate(inputRate), m_outputRate(outputRate)
{
    if (!isValidAudioRate(inputRate) || !isValidAudioRate(outputRate))
        Exception::raise("Resampler : bad sample rates %u -> %u", inputRate, outputRate);
    // The division rounds down, and the 1 makes up for it: 16000 to 44100 gives 2 + 1 = 3 where
    // about 2.76 is needed. Going down, the initial 1 is enough.
    if (outputRate > inputRate)
        m_growth = outputRate / inputRate + 1;
    int error = 0;
    m_state = speex_resampler_init(1, inputRate, outputRate, kQuality, &error);
    if (m_state == nullptr)
        LOG(Log::PNC, "Error on resampler init : %d", error);
    LOG(Log::MA1, "Resampler[%p]::Resampler(%u->%u)", static_cast<void*>(this), m_inputRate, m_outputRate);
}

Resampler::~Resampler()
{
    if (m_state != nullptr)
        speex_resampler_destroy(m_state);
    LOG(Log::MA1, "Resampler[%p]::~Resampler(%u->%u)", static_cast<void*>(this), m_inputRate, m_outputRate);
}

const Utils::Buffer& Resampler::resample(const int16_t* samples, uint32_t length)
{
    // Multiplied in 64 bits, so that a large length cannot wrap. 320 bytes from 8000 to 16000 Hz
    // reserve 960 and need about 640.
    m_out.reserve(static_cast<uint64_t>(m_growth) * length);
    if (m_state == nullptr)
        return m_out;
    spx_uint32_t inCount = length / 2;
    // On entry this is the room in samples; speexdsp replaces it with the number written, which
    // sets the size below.
    spx_uint32_t outCount = m_out.capacity() / 2;
    speex_resampler_process_int(m_state, 0, samples, &inCount, reinterpret_cast<spx_int16_t*>(m_out.data()),
                                &outCount);
    m_out.resize(static_cast<size_t>(outCount) * 2);
    return m_out;
}

const Utils::Buffer& Resampler::convert(const Utils::Buffer& input)
{
    return resample(reinterpret_cast<const int16_t*>(input.data()), input.size());
}
