#pragma once
// Utils::CharRange: a cursor over a byte range for small hand-written
// scanners. Reads decimal and hexadecimal numbers and recognises the Unicode
// space separators and dashes in UTF-8, so that a scanner can treat them like
// the ASCII space and hyphen.
//
// Nothing is copied or owned; reading advances `current` towards `end`.
// Thread: the owner's.

#include <cstddef>
#include <cstdint>

namespace Utils {

class CharRange
{
public:
    CharRange(const char* from, const char* to) noexcept : current(from), end(to) {}

    // Skips one UTF-8 space separator (U+00A0, U+1680, U+2000..U+200A,
    // U+2028, U+2029, U+202F, U+205F, U+3000) lying wholly before `end`;
    // false, with nothing consumed, otherwise (also at the end of the range).
    bool skipUtf8Space() noexcept;
    // The same for the dashes U+2010, U+2011, U+2013, U+2014 and U+2212.
    bool skipUtf8Dash() noexcept;

    // Consumes decimal digits and returns their value, wrapping at 32 bits;
    // 0 when there is none.
    uint32_t takeDecimal() noexcept;
    // Consumes hexadecimal digits of either case; only the last eight count.
    uint32_t takeHex() noexcept;

    const char* current;
    const char* end;

private:
    // The byte at current + i as unsigned, or -1 past the end.
    int byteAt(std::ptrdiff_t i) const noexcept;
    bool skip(int length) noexcept;
};

} // namespace Utils
