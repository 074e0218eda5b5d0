#pragma once
// MP3Encoder: 16-bit mono PCM at a given rate into an MP3 byte stream
// (constant bit rate, quality 5, the bit rate and output rate LAME picks for
// the input rate). Output often stays empty for the first frames while the
// encoder fills its frame; flush hands out the rest at the end.
//
// An encoder error is logged and gives empty output; the stream's bytes so
// far stay valid.
//
// Thread: the owner's. Ownership: not counted; the creator deletes it.

#include "Media/FMT/Converter.h"

#include <cstdint>

struct lame_global_struct;

class MP3Encoder : public Converter
{
public:
    // rate: the input sample rate (see isValidAudioRate); raises Exception
    // for a rate outside the range or when the encoder cannot be set up.
    explicit MP3Encoder(uint32_t rate = kG722Rate);
    ~MP3Encoder() override;

    // Encodes length / 2 samples (length in bytes).
    const Utils::Buffer& encode(const int16_t* samples, uint32_t length);
    const Utils::Buffer& convert(const Utils::Buffer& input) override;
    // Ends the stream: the frames LAME still holds.
    const Utils::Buffer& flush();

    uint32_t rate() const noexcept { return m_rate; }

private:
    // Sets the output length from LAME's result; a negative result is an
    // encoder error: logged, output empty.
    const Utils::Buffer& takeResult(int result, const char* what);

    lame_global_struct* m_lame = nullptr;
    const uint32_t m_rate;
};
