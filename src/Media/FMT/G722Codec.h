#pragma once
// G722Decoder and G722Encoder: G.722 at 64 kbit/s, 16 kHz, unpacked (one byte
// per two samples), each keeping its codec state inside the object so that
// consecutive frames code as one stream.
//
//   G722Encoder enc;
//   const Utils::Buffer& g722 = enc.encode(samples, 640);   // 160 bytes
//
// Thread: the owner's. Ownership: not counted; the creator deletes them.

#include "Media/FMT/Converter.h"

#include <cstddef>
#include <cstdint>

class G722Decoder : public Converter
{
public:
    G722Decoder();
    ~G722Decoder() override;

    // Decodes length bytes; the output holds 4 x length bytes of PCM.
    const Utils::Buffer& decode(const uint8_t* bytes, uint32_t length);
    const Utils::Buffer& convert(const Utils::Buffer& input) override;

private:
    alignas(8) unsigned char m_state[192];
};

class G722Encoder : public Converter
{
public:
    G722Encoder();
    ~G722Encoder() override;

    // Encodes length / 2 samples (length in bytes; an odd last byte is
    // ignored) into one byte per two samples: a last odd sample waits for
    // the next call, whose first sample makes its pair.
    const Utils::Buffer& encode(const int16_t* samples, uint32_t length);
    const Utils::Buffer& convert(const Utils::Buffer& input) override;

private:
    alignas(8) unsigned char m_state[192];
    int16_t m_heldSample = 0;
    bool m_holds = false;
};

// 160 bytes of G.722 that decode to silence (the encoder's steady output for
// zero samples): what a frame is filled with where no audio is at hand.
const uint8_t* g722SilenceFrame() noexcept;
