#pragma once
// Utils::StrBuffer: a text handed to an output queue as a buffer, without a
// copy into a Utils::Buffer. The owner fills `str` (reserve, append,
// appendFormat) and then hands the buffer on. Its tag is always 0, and its
// bytes do not count in Utils::buffersSize.
//
// Thread: the owner's. Ownership: single owner, ended by release().

#include "Exception.h" // VELMORA_PRINTF
#include "Utils/IBuffer.h"

#include <string>

namespace Utils {

class StrBuffer final : public IBuffer
{
public:
    StrBuffer() = default;
    // A copy of the text; text must not be null.
    explicit StrBuffer(const char* text) : str(text) {}
    // Takes the text; pass std::move(s) to avoid the copy.
    explicit StrBuffer(std::string text) : str(std::move(text)) {}

    // Appends printf-style formatted text.
    void appendFormat(const char* format, ...) VELMORA_PRINTF(2, 3);

    const char* data() const override { return str.data(); }
    uint32_t size() const override { return static_cast<uint32_t>(str.size()); }
    void release() override { delete this; }

    std::string str;
};

} // namespace Utils
