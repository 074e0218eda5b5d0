/*
 * Converts 16 raw bytes to dashed hexadecimal text and back. Writing and reading both go byte by
 * byte and share dashAfter, so they agree on where the dashes fall. The format check works on
 * character positions instead and consumes nothing, so the same text can be parsed after it.
 */
#include "Utils/Uuid.h"

#include "Utils/functions.h"

namespace Utils {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The bytes after which the text has a dash.
constexpr bool dashAfter(int byteIndex) { return byteIndex == 3 || byteIndex == 5 || byteIndex == 7 || byteIndex == 9; }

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
        // The places of dashAfter counted in characters: byte 3 fills characters 6 and 7, so its
        // dash is at 8.
        const bool dashPosition = i == 8 || i == 13 || i == 18 || i == 23;
        if (dashPosition ? c != '-' : hexDigitValue(c) < 0)
            return false;
    }
    return true;
}

void parseUuid(uint8_t* out, EString& text)
{
    for (int i = 0; i < 16; ++i) {
        out[i] = text.takeHexByte();
        // Without the empty test, a text that ends after the 4th byte would get length -1.
        if (dashAfter(i) && !text.empty())
            text = EString(text.data() + 1, text.length() - 1); // whatever the byte is
    }
}

} // namespace Utils
