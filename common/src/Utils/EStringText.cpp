// Line and word splitting and UTF-8 cutting of slices.
#include "Utils/EString.h"

namespace Utils {

namespace {
inline bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
} // namespace

EString EString::takeLine() noexcept
{
    int32_t i = 0;
    while (i < m_length && !isLineEnd(m_data[i]))
        ++i;
    const EString line(m_data, i);
    while (i < m_length && isLineEnd(m_data[i]))
        ++i;
    if (i > 0) {
        m_data += i;
        m_length -= i;
    }
    return line;
}

void EString::splitWords(EVector<EString>& out) const
{
    out.clear();
    if (m_length == 0)
        return;
    const char* p = m_data;
    const char* const end = m_data + m_length;
    for (;;) {
        while (p != end && isBlank(*p))
            ++p;
        if (p == end)
            return;
        const char* start = p;
        if (*p == '"' || *p == '\'') {
            const char quote = *p;
            start = ++p;
            while (p != end && *p != quote)
                p += (*p == '\\' && end - p > 1) ? 2 : 1;
            out.push_back(EString(start, static_cast<int32_t>(p - start)));
            if (p != end)
                ++p; // the closing quote
        } else {
            while (p != end && !isBlank(*p))
                ++p;
            out.push_back(EString(start, static_cast<int32_t>(p - start)));
        }
    }
}

EString& EString::truncateUtf8(int32_t maxBytes) noexcept
{
    if (maxBytes < 0)
        maxBytes = 0;
    if (m_length <= maxBytes)
        return *this;
    int32_t cut = maxBytes;
    while (cut > 0 && (static_cast<uint8_t>(m_data[cut]) & 0xC0) == 0x80)
        --cut;
    m_length = cut;
    return *this;
}

} // namespace Utils
