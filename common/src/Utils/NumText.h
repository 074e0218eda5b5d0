#pragma once
// Utils::NumText: a slice that holds the text of a number in a buffer of its
// own, so numbers can be turned into text without allocating.
//
// Each setter replaces the text, written right-aligned at the end of the
// buffer; prepend() puts single characters in front (a sign, a "+", a
// bracket). No NUL is written: use data() with length().
//
// Thread: any (no shared state). Ownership: owns its buffer; copying a
// NumText copies the text and points the copy at its own buffer.

#include "Utils/EString.h"

#include <cstdint>

namespace Utils {

class NumText : public EString
{
public:
    NumText() noexcept = default;
    NumText(const NumText& other) noexcept;
    NumText& operator=(const NumText& other) noexcept;

    // Unsigned decimal, 1 to 20 digits.
    NumText& setUInt64(uint64_t value) noexcept;
    // Signed decimal with "-" for negative values (INT64_MIN included).
    NumText& setInt64(int64_t value) noexcept;
    // Exactly 16 lower-case hex digits, zero-padded.
    NumText& setHex64(uint64_t value) noexcept;
    // Dotted IPv4 text, most significant byte first: 0x7F000001 is 127.0.0.1.
    NumText& setIPv4(uint32_t address) noexcept;
    // Puts c in front of the current text. There is room for at least
    // PrependRoom characters in front of the longest text; beyond the buffer
    // the character is dropped (and false returned) rather than written
    // outside it.
    bool prepend(char c) noexcept;

    static constexpr int32_t PrependRoom = 12;

private:
    static constexpr int32_t Capacity = 20 + PrependRoom;

    char* end() noexcept { return m_buffer + Capacity; }
    // Writes value's decimal digits ending at 'at'; gives the first digit.
    static char* writeDecimal(char* at, uint64_t value) noexcept;
    void pointAt(const char* first) noexcept;

    char m_buffer[Capacity];
};

} // namespace Utils
