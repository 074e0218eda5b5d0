#include "Events/EventText.h"

#include <charconv>

namespace EventText {

namespace {

// 0: the byte goes out as it is; 'u': as \u00xx; any other: backslash and it.
constexpr auto kEscapes = [] {
    struct Table {
        char c[256] = {};
    } t;
    for (int i = 0; i < 0x20; ++i)
        t.c[i] = 'u';
    t.c[static_cast<unsigned char>('\b')] = 'b';
    t.c[static_cast<unsigned char>('\t')] = 't';
    t.c[static_cast<unsigned char>('\n')] = 'n';
    t.c[static_cast<unsigned char>('\f')] = 'f';
    t.c[static_cast<unsigned char>('\r')] = 'r';
    t.c[static_cast<unsigned char>('"')] = '"';
    t.c[static_cast<unsigned char>('\\')] = '\\';
    return t;
}();

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

} // namespace

void appendQuoted(std::string& out, std::string_view text)
{
    out.push_back('"');
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* p = run; p < end; ++p) {
        const char e = kEscapes.c[static_cast<uint8_t>(*p)];
        if (e == 0)
            continue;
        // Copy the plain run before the byte in one piece.
        out.append(run, static_cast<size_t>(p - run));
        run = p + 1;
        if (e == 'u') {
            const auto b = static_cast<uint8_t>(*p);
            const char u[6] = {'\\', 'u', '0', '0', kHexLower[b >> 4], kHexLower[b & 0xF]};
            out.append(u, sizeof u);
        } else {
            const char pair[2] = {'\\', e};
            out.append(pair, sizeof pair);
        }
    }
    out.append(run, static_cast<size_t>(end - run));
    out.push_back('"');
}

void appendDecimal(std::string& out, uint64_t value)
{
    char digits[20];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<size_t>(r.ptr - digits));
}

void appendChatId(std::string& out, const uint8_t* id)
{
    char hex[32];
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = kHexUpper[id[i] >> 4];
        hex[2 * i + 1] = kHexUpper[id[i] & 0xF];
    }
    out.append(hex, sizeof hex);
}

} // namespace EventText
