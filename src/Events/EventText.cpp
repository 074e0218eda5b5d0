/*
 * Appends straight to the caller's string, so a line grows piece by piece without temporary
 * strings.
 */
#include "Events/EventText.h"

#include "JSON/Writer.h"

#include <charconv>

namespace EventText {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

} // namespace

void appendQuoted(std::string& out, std::string_view text)
{
    out.push_back('"');
    JSON::appendEscaped(out, text.data(), text.size());
    out.push_back('"');
}

void appendDecimal(std::string& out, uint64_t value)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion always
    // fits.
    char digits[20];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<size_t>(r.ptr - digits));
}

void appendChatId(std::string& out, const uint8_t* id)
{
    char hex[32];
    for (int i = 0; i < 16; ++i) {
        // High half first: byte 0xA7 becomes A7.
        hex[2 * i] = kHexUpper[id[i] >> 4];
        hex[2 * i + 1] = kHexUpper[id[i] & 0xF];
    }
    out.append(hex, sizeof hex);
}

} // namespace EventText
