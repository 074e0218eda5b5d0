#pragma once
// Converter: one step of audio conversion (G.722 decoding or encoding, MP3
// encoding) with an output buffer of its own that every conversion reuses.
//
//   G722Decoder dec;
//   const Utils::Buffer& pcm = dec.convert(g722);   // valid until the next call
//
// The output buffer only grows, so once it has reached its size the 20 ms
// media path allocates nothing.
//
// Thread: the owner's (the UI thread); no state beyond the codec's.
// Ownership: not counted; whoever makes a converter deletes it.

#include "Media/FMT/AudioFormat.h"
#include "Utils/Buffer.h"

class Converter
{
public:
    virtual ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts input (its bytes and length) and returns the converter's own
    // output buffer.
    virtual const Utils::Buffer& convert(const Utils::Buffer& input) = 0;

    const char* name() const noexcept { return m_name; }
    AudioFormat inputFormat() const noexcept { return m_input; }
    AudioFormat outputFormat() const noexcept { return m_output; }
    const Utils::Buffer& output() const noexcept { return m_out; }

protected:
    Converter(const char* name, AudioFormat input, AudioFormat output);

    Utils::Buffer m_out;

private:
    const char* const m_name;
    const AudioFormat m_input;
    const AudioFormat m_output;
};
