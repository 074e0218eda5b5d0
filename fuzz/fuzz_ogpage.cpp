// The link-preview parser on an arbitrary page head (bytes from any web
// server). Whatever the input, every text it keeps must be well-formed
// UTF-8 (RFC 3629: no overlong form, no surrogate, nothing past U+10FFFF)
// without NUL, and no longer than the page; the same for the input decoded
// as one text.
#include "DVL/UI/Chats/OGMetaParser.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Written apart from the parser's own check, so that the two disagree on a
// mistake instead of sharing it.
bool wellFormed(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0)
            return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > text.size())
            return false;
        uint32_t cp = c & (n == 2 ? 0x1Fu : n == 3 ? 0x0Fu : 0x07u);
        for (size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if (b >> 6 != 2)
                return false;
            cp = cp << 6 | (b & 0x3Fu);
        }
        const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

void checkText(const std::string& text, size_t size)
{
    check(wellFormed(text));
    check(text.size() <= size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x20000)
        return 0;
    const auto* bytes = reinterpret_cast<const char*>(data);
    DVL::UI::OGMetaParser page("https://fuzz.example/");
    page.parsePage(bytes, size);
    checkText(page.pageTitle, size);
    checkText(page.title, size);
    checkText(page.description, size);
    checkText(page.image, size);
    std::string decoded;
    page.decodeText(bytes, size, decoded, "input");
    checkText(decoded, size);
    return 0;
}
