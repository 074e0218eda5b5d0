/*
 * Decodes and encodes G.722 through spandsp. Both directions work alike: reserve room in m_out for
 * the largest result, let the codec write there, then set the size to what the codec reported.
 * Codec state passes from call to call, so an object must serve a single stream and get its audio
 * in order.
 */
#include "Media/FMT/G722Codec.h"

#include <cinttypes>
#include <cstring>

#include <spandsp/telephony.h>
#include <spandsp/g722.h>
#include <spandsp/private/g722.h>

namespace {

constexpr int kBitRate = 64000;
constexpr int kOptions = 0; // 16 kHz samples, unpacked bytes

// The init functions set the state up in place in this storage, so there is nothing for the
// destructors to release.
template <class State>
State* stateIn(unsigned char* storage)
{
    return reinterpret_cast<State*>(storage);
}

} // namespace

G722Decoder::G722Decoder() : Converter("G722Decoder", AudioFormats::G722, AudioFormats::PCM)
{
    // Stops the build if the library's state outgrows the storage. The private spandsp header is
    // included because it gives the full type that sizeof needs.
    static_assert(sizeof(g722_decode_state_t) <= sizeof(m_state));
    g722_decode_init(stateIn<g722_decode_state_t>(m_state), kBitRate, kOptions);
}

G722Decoder::~G722Decoder() = default;

const Utils::Buffer& G722Decoder::decode(const uint8_t* bytes, uint32_t length)
{
    // Each byte decodes to two 16-bit samples, four bytes in all: 160 bytes need 640.
    m_out.reserve(static_cast<size_t>(length) * 4);
    const int samples = g722_decode(stateIn<g722_decode_state_t>(m_state),
                                    reinterpret_cast<int16_t*>(m_out.data()), bytes, static_cast<int>(length));
    m_out.resize(samples > 0 ? static_cast<size_t>(samples) * 2 : 0);
    return m_out;
}

const Utils::Buffer& G722Decoder::convert(const Utils::Buffer& input)
{
    return decode(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

G722Encoder::G722Encoder() : Converter("G722Encoder", AudioFormats::PCM, AudioFormats::G722)
{
    static_assert(sizeof(g722_encode_state_t) <= sizeof(m_state));
    g722_encode_init(stateIn<g722_encode_state_t>(m_state), kBitRate, kOptions);
}

G722Encoder::~G722Encoder() = default;

const Utils::Buffer& G722Encoder::encode(const int16_t* samples, uint32_t length)
{
    // The codec takes samples in pairs (it reads one past an odd count).
    uint32_t count = length / 2;
    // The extra byte is for a held sample: one held and three new ones make two pairs, and 3 / 2 +
    // 1 = 2.
    m_out.reserve(count / 2 + 1);
    auto* state = stateIn<g722_encode_state_t>(m_state);
    auto* out = reinterpret_cast<uint8_t*>(m_out.data());
    int bytes = 0;
    // The held sample is older than the new ones, so its pair is coded first. With no new sample
    // it stays held.
    if (m_holds && count != 0) {
        const int16_t pair[2] = {m_heldSample, samples[0]};
        bytes = g722_encode(state, out, pair, 2);
        m_holds = false;
        ++samples;
        --count;
    }
    // Tested after the held sample has taken its partner, so it is the number still left that
    // counts: one held and four new samples give two pairs and hold the last one again.
    if (count % 2 != 0) {
        m_heldSample = samples[--count];
        m_holds = true;
    }
    if (count != 0)
        bytes += g722_encode(state, out + bytes, samples, static_cast<int>(count));
    m_out.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
    return m_out;
}

const Utils::Buffer& G722Encoder::convert(const Utils::Buffer& input)
{
    return encode(reinterpret_cast<const int16_t*>(input.data()), input.size());
}

const uint8_t* g722SilenceFrame() noexcept
{
    // The encoder settles within a few frames; the last of half a second of
    // zero samples is its steady answer to silence.
    static const auto frame = [] {
        struct Frame {
            uint8_t bytes[kG722FrameBytes];
        } f{};
        g722_encode_state_t state;
        g722_encode_init(&state, kBitRate, kOptions);
        int16_t zeros[kPcmFrameBytes / 2] = {};
        // Each pass overwrites the same 160 bytes, so the last frame remains. The static keeps it
        // for the life of the program, and the work is done once.
        for (int i = 0; i < 25; ++i)
            g722_encode(&state, f.bytes, zeros, static_cast<int>(kPcmFrameBytes / 2));
        return f;
    }();
    return frame.bytes;
}
