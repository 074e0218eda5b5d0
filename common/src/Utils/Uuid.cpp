#include "Utils/Uuid.h"

namespace Utils {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The bytes after which the text has a dash.
constexpr bool dashAfter(int byteIndex) { return byteIndex == 3 || byteIndex == 5 || byteIndex == 7 || byteIndex == 9; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void advance(EString& text, int32_t n) { text = EString(text.data() + n, text.length() - n); }

// Up to two digits from the front of text; non-digits count as 0.
uint8_t takeHexByte(EString& text)
{
    if (text.empty())
        return 0;
    const int hi = hexValue(text.data()[0]);
    if (text.length() == 1) {
        advance(text, 1);
        return static_cast<uint8_t>(hi < 0 ? 0 : hi);
    }
    const int lo = hexValue(text.data()[1]);
    advance(text, 2);
    return static_cast<uint8_t>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
}

} // namespace

char* formatUuid(char* out, const uint8_t* bytes)
{
    char* p = out;
    for (int i = 0; i < 16; ++i) {
        *p++ = kHex[bytes[i] >> 4];
        *p++ = kHex[bytes[i] & 0x0F];
        if (dashAfter(i))
            *p++ = '-';
    }
    *p = '\0';
    return out;
}

void appendUuid(std::string& out, const uint8_t* bytes)
{
    char text[UuidTextLength + 1];
    out.append(formatUuid(text, bytes), UuidTextLength);
}

void appendHexByte(std::string& out, uint8_t byte)
{
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

bool isUuidText(const EString& text)
{
    if (text.length() != UuidTextLength)
        return false;
    for (int32_t i = 0; i < UuidTextLength; ++i) {
        const char c = text.data()[i];
        const bool dashPosition = i == 8 || i == 13 || i == 18 || i == 23;
        if (dashPosition ? c != '-' : hexValue(c) < 0)
            return false;
    }
    return true;
}

void parseUuid(uint8_t* out, EString& text)
{
    for (int i = 0; i < 16; ++i) {
        out[i] = takeHexByte(text);
        if (dashAfter(i) && !text.empty())
            advance(text, 1);
    }
}

} // namespace Utils
