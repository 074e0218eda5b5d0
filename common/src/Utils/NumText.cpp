/*
 * Turns integers and IPv4 addresses into text inside the object's own buffer. Digits come out
 * lowest first, so each setter writes backwards from end() and then calls pointAt(), which makes
 * the inherited pointer and length span from the first character to the buffer's end. prepend()
 * continues in the free space to the left.
 */
#include "Utils/NumText.h"

namespace Utils {

// The base starts empty instead of being copied, since a copied pointer would refer to the other
// object's buffer.
NumText::NumText(const NumText& other) noexcept : EString() { *this = other; }

NumText& NumText::operator=(const NumText& other) noexcept
{
    if (this == &other)
        return *this;
    if (!other.m_data) {
        m_data = nullptr;
        m_length = 0;
        return *this;
    }
    // The text always ends at the end of the buffer.
    char* first = end() - other.m_length;
    std::memcpy(first, other.m_data, static_cast<size_t>(other.m_length));
    pointAt(first);
    return *this;
}

char* NumText::writeDecimal(char* at, uint64_t value) noexcept
{
    // Testing after the division lets 0 still write one digit.
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    return at;
}

void NumText::pointAt(const char* first) noexcept
{
    m_data = first;
    m_length = static_cast<int32_t>(m_buffer + Capacity - first);
}

NumText& NumText::setUInt64(uint64_t value) noexcept
{
    pointAt(writeDecimal(end(), value));
    return *this;
}

NumText& NumText::setInt64(int64_t value) noexcept
{
    // The magnitude in unsigned arithmetic, so INT64_MIN needs no special case.
    uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char* first = writeDecimal(end(), magnitude);
    if (value < 0)
        *--first = '-';
    pointAt(first);
    return *this;
}

NumText& NumText::setHex64(uint64_t value) noexcept
{
    static const char digits[] = "0123456789abcdef";
    char* at = end();
    for (int i = 0; i < 16; ++i, value >>= 4)
        *--at = digits[value & 0xF];
    pointAt(at);
    return *this;
}

NumText& NumText::setIPv4(uint32_t address) noexcept
{
    char* at = end();
    // The lowest byte goes in first, at the far right: 0x01020304 writes 4, 3, 2, then 1.
    for (int group = 0; group < 4; ++group, address >>= 8) {
        if (group)
            *--at = '.';
        at = writeDecimal(at, address & 0xFF);
    }
    pointAt(at);
    return *this;
}

bool NumText::prepend(char c) noexcept
{
    // Goes through m_buffer because m_data is a pointer to const.
    char* first = m_data ? m_buffer + (m_data - m_buffer) : end();
    if (first == m_buffer)
        return false;
    *--first = c;
    pointAt(first);
    return true;
}

} // namespace Utils
