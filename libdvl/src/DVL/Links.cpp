/*
 * Cuts a text into link and plain tokens and collects the links found. extractLinks drives the
 * tokenizer: next() continues at m_pos, so the tokens follow one another without gaps until the
 * end is reached. m_previous carries the byte before the coming token from one call to the next,
 * which is how linkEnd learns that a link sits inside quotes or brackets.
 */
#include "DVL/Links.h"

#include <algorithm>

namespace DVL {

namespace {

constexpr uint32_t kMinLinkRoom = 8;    // a link needs more bytes than this
constexpr uint32_t kMaxText = 4096;
constexpr size_t kMaxLinks = 4;

char lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isWhite(char c) noexcept
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool isNoBreakSpace(const char* p, const char* end) noexcept
{
    return end - p >= 2 && static_cast<uint8_t>(p[0]) == 0xC2 && static_cast<uint8_t>(p[1]) == 0xA0;
}

char closerOf(char c) noexcept
{
    switch (c) {
    case '"':
    case '\'':
        return c;
    case '(':
        return ')';
    case '[':
        return ']';
    case '{':
        return '}';
    default:
        return 0;
    }
}

} // namespace

bool LinkTokenizer::linkStartsAt(const char* p) const noexcept
{
    if (m_end - p <= static_cast<ptrdiff_t>(kMinLinkRoom))
        return false;
    if (lower(p[0]) == 'w')
        return lower(p[1]) == 'w' && lower(p[2]) == 'w' && p[3] == '.';
    if (lower(p[0]) != 'h' || lower(p[1]) != 't' || lower(p[2]) != 't' || lower(p[3]) != 'p')
        return false;
    const char* rest = lower(p[4]) == 's' ? p + 5 : p + 4;
    return rest[0] == ':' && rest[1] == '/' && rest[2] == '/';
}

uint32_t LinkTokenizer::separatorAt(const char* p) const noexcept
{
    if (isNoBreakSpace(p, m_end))
        return 2;
    switch (*p) {
    case '\t': case '\n': case '\r': case ' ':
    case '!': case '"': case '\'': case '(': case '*': case '+':
    case ',': case '-': case '.': case ':': case '?': case '[': case '{':
        return 1;
    default:
        return 0;
    }
}

const char* LinkTokenizer::linkEnd(const char* start) const noexcept
{
    const char closer = closerOf(m_previous);
    const char* q = start;
    while (q < m_end && !isWhite(*q) && !isNoBreakSpace(q, m_end) && !(closer && *q == closer))
        ++q;
    if (q > start && (q[-1] == ',' || q[-1] == '.' || q[-1] == ':'))
        --q;
    return q;
}

LinkTokenizer::Token LinkTokenizer::next() noexcept
{
    const char* start = m_pos;
    const char* q;
    bool link = false;
    if (m_end - start <= static_cast<ptrdiff_t>(kMinLinkRoom)) {
        q = m_end;
    } else if (linkStartsAt(start)) {
        q = linkEnd(start);
        link = true;
    } else {
        q = start;
        while (q < m_end) {
            while (q < m_end && separatorAt(q) == 0)
                ++q;
            // A no-break space counts as 2 only when both bytes are there, so q cannot step past
            // m_end.
            while (q < m_end && separatorAt(q) != 0)
                q += separatorAt(q);
            if (q >= m_end)
                break;
            // Too short a rest cannot hold a link, so it joins this plain token.
            if (m_end - q <= static_cast<ptrdiff_t>(kMinLinkRoom)) {
                q = m_end;
                break;
            }
            if (linkStartsAt(q))
                break;
        }
    }
    m_pos = q;
    m_previous = q > start ? q[-1] : 0;
    return Token{start, static_cast<uint32_t>(q - start), link};
}

void extractLinks(const Utils::EString& text, std::vector<std::string>& links)
{
    links.clear();
    if (text.empty() || static_cast<uint32_t>(text.length()) > kMaxText)
        return;
    LinkTokenizer tokens(text.data(), static_cast<uint32_t>(text.length()));
    while (!tokens.atEnd()) {
        const LinkTokenizer::Token t = tokens.next();
        if (!t.isLink)
            continue;
        std::string link;
        if (t.start[0] == 'w' || t.start[0] == 'W')
            link = "https://";
        link.append(t.start, t.length);
        if (std::find(links.begin(), links.end(), link) != links.end())
            continue;
        links.push_back(std::move(link));
        // The fourth distinct link discards the three before it and ends the scan; repeats do not
        // count towards it.
        if (links.size() == kMaxLinks) {
            links.clear();
            return;
        }
    }
}

} // namespace DVL
