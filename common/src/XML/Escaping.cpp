/*
 * Replaces the characters that XML reserves with entities, and decodes them again. Each escaping
 * overload settles how far its input reaches and whether quotes count, then shares one loop that
 * copies plain stretches whole. Decoding is a single pass over the input, so its own output is not
 * decoded again.
 */
#include "XML/Escaping.h"

#include <string_view>

namespace XML {

namespace {

// The entity for c, or null when c is copied as it is. Element text leaves
// the quotes alone.
const char* entityFor(char c, bool quotes)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return quotes ? "&quot;" : nullptr;
    case '\'': return quotes ? "&apos;" : nullptr;
    default: return nullptr;
    }
}

void appendWith(std::string& out, std::string_view text, bool quotes)
{
    size_t plain = 0; // start of the run of bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity = entityFor(text[i], quotes);
        if (!entity)
            continue;
        // For a<b the match at index 1 first flushes a, then adds the entity; plain becomes 2, so
        // b goes out after the loop.
        out.append(text.data() + plain, i - plain);
        out.append(entity);
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

// A std::string is taken up to its first NUL byte.
std::string_view toFirstNul(const std::string& text)
{
    return std::string_view(text.c_str());
}

struct Entity
{
    std::string_view name; // what follows the ampersand, ';' included
    char value;
};

// Each name ends in its semicolon, so none is a prefix of another and their order does not affect
// the result.
constexpr Entity kEntities[] = {
    {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''},
};

} // namespace

void appendEscaped(std::string& out, const Utils::EString& text)
{
    appendWith(out, text.view(), true);
}

void appendEscaped(std::string& out, const char* text)
{
    if (text)
        appendWith(out, std::string_view(text), true);
}

void appendEscaped(std::string& out, const std::string& text)
{
    out.reserve(out.size() + text.size());
    appendWith(out, toFirstNul(text), true);
}

void appendEscapedText(std::string& out, const std::string& text)
{
    out.reserve(out.size() + text.size());
    appendWith(out, toFirstNul(text), false);
}

void appendEscapedText(std::string& out, const Utils::EString& text)
{
    out.reserve(out.size() + static_cast<size_t>(text.length()));
    appendWith(out, text.view(), false);
}

std::string escape(const std::string& text)
{
    std::string out;
    appendEscaped(out, text);
    return out;
}

void appendUnescaped(std::string& out, const std::string& text)
{
    out.reserve(out.size() + text.size());
    const std::string_view in(text);
    size_t i = 0;
    while (i < in.size()) {
        const char c = in[i++];
        if (c != '&') {
            out += c;
            continue;
        }
        const std::string_view rest = in.substr(i);
        char decoded = '&';
        for (const Entity& e : kEntities) {
            // substr shortens itself at the end of the text, so a cut-off entity just compares
            // unequal. For &amp;lt; the match skips "amp;" and the remaining "lt;" is copied as
            // plain text, giving &lt;.
            if (rest.substr(0, e.name.size()) == e.name) {
                decoded = e.value;
                i += e.name.size();
                break;
            }
        }
        out += decoded;
    }
}

std::string unescape(const std::string& text)
{
    std::string out;
    appendUnescaped(out, text);
    return out;
}

} // namespace XML
