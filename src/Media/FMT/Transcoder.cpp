/*
 * Builds the shortest chain of stages for a pair of formats and a rate, then passes each buffer
 * through it. The constructor settles both rates first and adds a resampler only if they differ.
 * Each stage writes to its own buffer, so a stage can read the one before it without a copy.
 */
#include "Media/FMT/Transcoder.h"

#include "Exception.h"
#include "Media/FMT/G722Codec.h"
#include "Media/FMT/MP3Encoder.h"
#include "Media/FMT/Resampler.h"
#include "Log/Log.h"

namespace {

// Unknown numbers become g722 here, so the comparisons in the constructor see three values at
// most.
AudioFormat normalised(AudioFormat format)
{
    return format == AudioFormats::MP3 || format == AudioFormats::PCM ? format : AudioFormats::G722;
}

} // namespace

Transcoder::Transcoder(AudioFormat input, AudioFormat output, uint32_t rate)
    : m_input(normalised(input)), m_output(normalised(output)), m_inputRate(rate), m_outputRate(rate)
{
    if (m_input == AudioFormats::MP3)
        Exception::raise("MP3 input is not supported");
    if (!isValidAudioRate(rate))
        Exception::raise("Bad audio rate %u (%u to %u)", rate, kMinAudioRate, kMaxAudioRate);
    LOG(Log::MA1, "Transcoder[%p]::Transcoder(%u, %u, %u)", static_cast<void*>(this), m_input, m_output, rate);
    // Without this return, G.722 to G.722 would be decoded and encoded again. At another rate it
    // is, and with both sides then at 16 kHz no resampler is made.
    if (m_input == m_output && rate == kG722Rate)
        return;
    if (m_input == AudioFormats::G722) {
        m_decoder = std::make_unique<G722Decoder>();
        m_inputRate = kG722Rate;
    }
    if (m_output == AudioFormats::G722) {
        m_encoder = std::make_unique<G722Encoder>();
        m_outputRate = kG722Rate;
    } else if (m_output == AudioFormats::MP3) {
        m_encoder = std::make_unique<MP3Encoder>(m_outputRate);
    }
    // PCM at 8000 to G.722 has 8000 and 16000 here and gets a resampler; PCM to PCM has the same
    // rate twice and gets no stage.
    if (m_inputRate != m_outputRate)
        m_resampler = std::make_unique<Resampler>(m_inputRate, m_outputRate);
}

Transcoder::~Transcoder()
{
    m_decoder.reset();
    m_resampler.reset();
    m_encoder.reset();
    LOG(Log::MA1, "Transcoder[%p]::~Transcoder(%u, %u)", static_cast<void*>(this), m_input, m_output);
}

const Utils::Buffer& Transcoder::wholeSamples(const Utils::Buffer& input)
{
    // Whole samples with nothing held pass through without a copy.
    if (m_input != AudioFormats::PCM || (!m_hasOddByte && input.size() % 2 == 0))
        return input;
    m_joined.resize(0);
    if (m_hasOddByte)
        m_joined.append(&m_oddByte, 1);
    if (input.size() != 0)
        m_joined.append(input.data(), input.size());
    // Pieces of 3 and 5 bytes give 2 bytes and then 1 + 5 = 6. An empty piece leaves a held byte
    // held.
    m_hasOddByte = m_joined.size() % 2 != 0;
    if (m_hasOddByte) {
        m_oddByte = m_joined.data()[m_joined.size() - 1];
        m_joined.resize(m_joined.size() - 1);
    }
    return m_joined;
}

const Utils::Buffer& Transcoder::convert(const Utils::Buffer& input)
{
    // In a chain without stages the result can therefore be m_joined instead of the input.
    const Utils::Buffer* current = &wholeSamples(input);
    if (m_decoder)
        current = &m_decoder->convert(*current);
    if (m_resampler)
        current = &m_resampler->convert(*current);
    if (m_encoder)
        current = &m_encoder->convert(*current);
    return *current;
}
