#pragma once
// Finding links in a message text for link previews.
//
// DVL::LinkTokenizer cuts a text into tokens that are either a link or
// plain text. A link starts, with more than 8 bytes left, at "http://",
// "https://" or "www." (letters in any case) - at the start of the text or
// after a run of separators - and runs to white space, a no-break space, the
// end, or the character that closes the one just before the link (a quote
// closes itself, a bracket its partner); a final ',', '.' or ':' is left
// out.
//
// Thread: any. Ownership: tokens point into the caller's text.

#include "Utils/EString.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DVL {

class LinkTokenizer
{
public:
    struct Token
    {
        const char* start;
        uint32_t length;
        bool isLink;
    };

    LinkTokenizer(const char* text, uint32_t length) noexcept
        : m_pos(text), m_end(text ? text + length : text)
    {
    }

    bool atEnd() const noexcept { return m_pos >= m_end; }
    // The next token; at the end an empty plain token.
    Token next() noexcept;

private:
    bool linkStartsAt(const char* p) const noexcept;
    // Bytes of the separator at p (2 for a no-break space), 0 for none.
    uint32_t separatorAt(const char* p) const noexcept;
    const char* linkEnd(const char* start) const noexcept;

    const char* m_pos;
    const char* m_end;
    char m_previous = 0;
};

// Fills links (emptied first) with the distinct links of the text in text
// order; "www." links get "https://" in front. A text that is empty, longer
// than 4096 bytes, or holds four or more distinct links yields none.
void extractLinks(const Utils::EString& text, std::vector<std::string>& links);

} // namespace DVL
