/*
 * Feeds mono PCM to LAME and gathers the MP3 bytes in m_out. encode and flush both start that
 * buffer afresh, so a caller must use up one result before asking for the next. flush comes last,
 * after all the audio, because it ends the stream.
 */
#include "Media/FMT/MP3Encoder.h"

#include "Exception.h"
#include "Log/Log.h"

#include <lame/lame.h>

namespace {

constexpr int kQuality = 5;
// LAME's own sizing rule for its output: 1.25 x samples + 7200 bytes, which
// also covers a flush.
constexpr size_t kLameSlack = 7200;
constexpr uint32_t kSliceSamples = 1u << 20;

// For a 20 ms frame of 320 samples this gives 320 + 80 + 7200 = 7600 bytes, for a full slice
// 1317920, which fits LAME's int size.
size_t outputBound(uint32_t samples)
{
    return static_cast<size_t>(samples) + static_cast<size_t>(samples) / 4 + kLameSlack;
}

} // namespace

MP3Encoder::MP3Encoder(uint32_t rate) : Converter("MP3Encoder", AudioFormats::PCM, AudioFormats::MP3), m_rate(rate)
{
    if (!isValidAudioRate(rate))
        Exception::raise("MP3Encoder : bad sample rate %u", rate);
    m_lame = lame_init();
    if (m_lame == nullptr)
        Exception::raise("MP3Encoder : cannot create the encoder");
    // The settings have to be in place before lame_init_params, which works out the encoder's
    // set-up from them.
    lame_set_in_samplerate(m_lame, static_cast<int>(rate));
    lame_set_num_channels(m_lame, 1);
    lame_set_VBR(m_lame, vbr_off);
    lame_set_quality(m_lame, kQuality);
    // A constructor that raises gets no destructor call, so the encoder has to be closed here.
    if (lame_init_params(m_lame) < 0) {
        lame_close(m_lame);
        m_lame = nullptr;
        Exception::raise("MP3Encoder : cannot set up the encoder for %u Hz", rate);
    }
}

MP3Encoder::~MP3Encoder()
{
    if (m_lame != nullptr)
        lame_close(m_lame);
}

const Utils::Buffer& MP3Encoder::encode(const int16_t* samples, uint32_t length)
{
    // In slices, so that LAME's int sizes hold whatever the caller hands in.
    uint32_t left = length / 2;
    // Slices are appended one behind the other, so the result of the last call has to go first.
    // Without input the output stays empty.
    m_out.resize(0);
    while (left > 0) {
        const uint32_t count = left < kSliceSamples ? left : kSliceSamples;
        const size_t used = m_out.size();
        const size_t bound = outputBound(count);
        m_out.reserve(used + bound);
        // The input is mono, so the same samples are passed for left and right.
        const int result = lame_encode_buffer(m_lame, samples, samples, static_cast<int>(count),
                                              reinterpret_cast<unsigned char*>(m_out.data() + used),
                                              static_cast<int>(bound));
        // takeResult empties the whole buffer, including what earlier slices of this call added.
        if (result < 0)
            return takeResult(result, "encode");
        m_out.resize(used + static_cast<size_t>(result));
        samples += count;
        left -= count;
    }
    return m_out;
}

const Utils::Buffer& MP3Encoder::convert(const Utils::Buffer& input)
{
    return encode(reinterpret_cast<const int16_t*>(input.data()), input.size());
}

const Utils::Buffer& MP3Encoder::flush()
{
    // The flush writes from the start of m_out, over the output of the last encode.
    m_out.reserve(kLameSlack);
    const int result =
        lame_encode_flush(m_lame, reinterpret_cast<unsigned char*>(m_out.data()), static_cast<int>(kLameSlack));
    return takeResult(result, "flush");
}

const Utils::Buffer& MP3Encoder::takeResult(int result, const char* what)
{
    if (result < 0) {
        LOG(Log::FLT, "MP3Encoder[%p] : %s error %d", static_cast<void*>(this), what, result);
        result = 0;
    }
    m_out.resize(static_cast<size_t>(result));
    return m_out;
}
