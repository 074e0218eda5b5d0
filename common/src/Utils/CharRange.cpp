/*
 * Scans by moving current forward, with end as the fixed limit. The space and dash matchers look
 * ahead through byteAt and move only once a whole encoding has matched, so a failed match leaves
 * the cursor in place for the next attempt. The number readers consume digit by digit and stop at
 * the first other byte or at end.
 */
#include "Utils/CharRange.h"

namespace Utils {

int CharRange::byteAt(std::ptrdiff_t i) const noexcept
{
    return end - current > i ? static_cast<unsigned char>(current[i]) : -1;
}

// Returns true so that it can close an && chain: it runs only after every byte test before it has
// passed.
bool CharRange::skip(int length) noexcept
{
    current += length;
    return true;
}

bool CharRange::skipUtf8Space() noexcept
{
    // Bytes are compared directly; every byte is checked against `end`
    // first, so a cut-short encoding is never read past the range.
    switch (byteAt(0)) {
    case 0xC2:
        return byteAt(1) == 0xA0 && skip(2);
    case 0xE1:
        return byteAt(1) == 0x9A && byteAt(2) == 0x80 && skip(3);
    case 0xE2: {
        // A byte past the end reads as -1, which equals none of the values tested below.
        const int b1 = byteAt(1);
        const int b2 = byteAt(2);
        if (b1 == 0x80)
            return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) && skip(3);
        return b1 == 0x81 && b2 == 0x9F && skip(3);
    }
    case 0xE3:
        return byteAt(1) == 0x80 && byteAt(2) == 0x80 && skip(3);
    default:
        return false;
    }
}

bool CharRange::skipUtf8Dash() noexcept
{
    if (byteAt(0) != 0xE2)
        return false;
    const int b1 = byteAt(1);
    const int b2 = byteAt(2);
    if (b1 == 0x80)
        return (b2 == 0x90 || b2 == 0x91 || b2 == 0x93 || b2 == 0x94) && skip(3);
    return b1 == 0x88 && b2 == 0x92 && skip(3);
}

uint32_t CharRange::takeDecimal() noexcept
{
    uint32_t value = 0;
    for (; current < end && *current >= '0' && *current <= '9'; ++current)
        value = value * 10 + static_cast<uint32_t>(*current - '0');
    return value;
}

uint32_t CharRange::takeHex() noexcept
{
    uint32_t value = 0;
    for (; current < end; ++current) {
        const char c = *current;
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        // "1F" gives 1, then 1 * 16 + 15 = 31; a ninth digit pushes the first one out of the 32
        // bits.
        value = value * 16 + digit;
    }
    return value;
}

} // namespace Utils
