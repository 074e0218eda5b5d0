#pragma once
// The pieces of event lines and channel lists: JSON strings, decimal numbers
// and chat ids, appended to a text being built.
//
// Thread: any (no state).

#include <cstdint>
#include <string>
#include <string_view>

namespace EventText {
// Appends text as a quoted JSON string, escaped by the JSON writer
// (JSON::appendEscaped): quotation mark and backslash behind a backslash,
// \b \t \n \f \r, other bytes below 0x20 as \u00xx, well-formed UTF-8
// unchanged and each ill-formed piece of it as U+FFFD, so that a line is
// UTF-8 whatever the service or a command sent.
void appendQuoted(std::string& out, std::string_view text);
// Appends the decimal digits of value.
void appendDecimal(std::string& out, uint64_t value);
// Appends the 32 upper-case hexadecimal digits of 16 bytes in memory order.
void appendChatId(std::string& out, const uint8_t* id);
} // namespace EventText
