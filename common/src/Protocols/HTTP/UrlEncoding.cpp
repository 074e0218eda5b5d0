/*
 * Converts text to and from percent-encoding byte by byte and joins path pieces. The encoder turns
 * a space into "%20" and a plus into "%2B", so the decoder's reading of "+" as a space does not
 * harm text encoded here.
 */
#include "Protocols/HTTP/UrlEncoding.h"

#include "Utils/functions.h"

namespace Protocols::HTTP {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Value of a character after "%": the hex value, or for any other character
// its code minus that of "0" (decoding is lenient by design).
unsigned hexValue(char c) noexcept
{
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return static_cast<unsigned>(c - '0');
}

} // namespace

bool isUrlSafe(char c) noexcept
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c) {
    case '!': case '$': case '(': case ')': case '*': case ',': case '-': case '.': case '/': case '_':
        return true;
    default:
        return false;
    }
}

void urlEncodeAppend(std::string& out, const char* text)
{
    urlEncodeAppend(out, Utils::EString(text));
}

void urlEncodeAppend(std::string& out, const Utils::EString& text)
{
    for (char c : text.view()) {
        if (isUrlSafe(c)) {
            out.push_back(c);
        } else {
            // The unsigned value keeps the shift below from giving a negative table index; byte
            // 0xC3 becomes "%C3".
            const auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHexDigits[b >> 4]);
            out.push_back(kHexDigits[b & 0xF]);
        }
    }
}

void urlDecodeAppend(std::string& out, const Utils::EString& text)
{
    const std::string_view in = text.view();
    // Decoded text is never longer than its source, so one reservation is enough.
    out.reserve(out.size() + in.size());
    size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        if (c == '+') {
            out.push_back(' ');
            ++i;
        } else if (c == '%' && i + 2 < in.size()) {
            // The mask cuts whatever hexValue() gives for non-hex characters down to one byte:
            // "%4G" yields 4 * 16 | 23, which is 0x57, the letter W.
            out.push_back(static_cast<char>(((hexValue(in[i + 1]) * 16) | hexValue(in[i + 2])) & 0xFF));
            i += 3;
        } else {
            out.push_back(c);
            ++i;
        }
    }
}

void appendPath(std::string& base, const Utils::EString& segment)
{
    if (segment.empty())
        return;
    const bool segmentSlash = segment.data()[0] == '/';
    // Either side may bring the slash: "a" with "b", "a/" with "b" and "a/" with "/b" all give
    // "a/b".
    if (base.empty() || base.back() != '/') {
        if (!segmentSlash)
            base.push_back('/');
        base.append(segment.view());
    } else {
        base.append(segmentSlash ? segment.view().substr(1) : segment.view());
    }
}

size_t stripTrailingSlashes(std::string& path)
{
    return Utils::stripTrailingSlashes(path);
}

} // namespace Protocols::HTTP
