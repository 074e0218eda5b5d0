// Line and word splitting and UTF-8 cutting of slices.
#include "Utils/EString.h"
#include "Utils/WordSplitter.h"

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
    // Taken before i runs on over the line ends, so the line excludes them. From "a\r\n\r\nb" it
    // is "a" and the slice becomes "b". A slice that starts with a line end gives an empty line,
    // so an empty result alone does not mean the input is used up.
    const EString line(m_data, i);
    while (i < m_length && isLineEnd(m_data[i]))
        ++i;
    if (i > 0) {
        m_data += i;
        m_length -= i;
    }
    return line;
}

// WordSplitter classifies each byte and this loop only tracks where the current word began: ab "c
// d"e gives ab, c d and e.
void EString::splitWords(EVector<EString>& out) const
{
    out.clear();
    WordSplitter split;
    const char* const end = m_data + m_length;
    const char* start = nullptr; // of the word under way
    for (const char* p = m_data; p != end; ++p) {
        switch (split.next(*p)) {
        case WordSplitter::Byte::Blank:
        case WordSplitter::Byte::Close:
            // Blanks between words arrive with no word under way and add nothing. A pair of quotes
            // with nothing inside does add an empty word, because Open has set start.
            if (start)
                out.push_back(EString(start, static_cast<int32_t>(p - start)));
            start = nullptr;
            break;
        case WordSplitter::Byte::Start:
            start = p;
            break;
        case WordSplitter::Byte::Open:
            start = p + 1;
            break;
        case WordSplitter::Byte::Inside:
            break;
        }
    }
    // The last word has no blank or closing quote after it to end it, so it is added here.
    if (start)
        out.push_back(EString(start, static_cast<int32_t>(end - start)));
}

// The state carries over from byte to byte, so the bytes of a text must be passed in order, each
// once.
WordSplitter::Byte WordSplitter::next(char c) noexcept
{
    switch (m_state) {
    case State::Between:
        if (isBlank(c))
            return Byte::Blank;
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::Quoted;
            return Byte::Open;
        }
        m_state = State::Plain;
        return Byte::Start;
    case State::Plain:
        if (!isBlank(c))
            return Byte::Inside;
        m_state = State::Between;
        return Byte::Blank;
    case State::Quoted:
        if (c == m_quote) {
            m_state = State::Between;
            return Byte::Close;
        }
        // A backslash protects the byte after it; both stay in the word.
        if (c == '\\')
            m_state = State::Protected;
        return Byte::Inside;
    case State::Protected:
        // The byte is not examined, so after two backslashes in a row a quote closes the word
        // again.
        m_state = State::Quoted;
        return Byte::Inside;
    }
    return Byte::Inside;
}

EString& EString::truncateUtf8(int32_t maxBytes) noexcept
{
    if (maxBytes < 0)
        maxBytes = 0;
    if (m_length <= maxBytes)
        return *this;
    // m_data[cut] is the first byte dropped, and it exists because maxBytes is below the length.
    // If it is a continuation byte, its character began earlier and must go as a whole: for bytes
    // 61 C3 A9 and a limit of 2, the cut moves from A9 back to C3 and leaves one byte.
    int32_t cut = maxBytes;
    while (cut > 0 && (static_cast<uint8_t>(m_data[cut]) & 0xC0) == 0x80)
        --cut;
    m_length = cut;
    return *this;
}

} // namespace Utils
