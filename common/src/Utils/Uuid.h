#pragma once
// UUID text: the 36-character 8-4-4-4-12 form of a 16-byte identifier, in
// lower-case hexadecimal digits with "-" at positions 8, 13, 18 and 23.
//
// Thread: any (no state).

#include "Utils/EString.h"

#include <cstdint>
#include <string>

namespace Utils {

constexpr int UuidTextLength = 36;

// Appends the 36-character text of the 16 bytes to out.
void appendUuid(std::string& out, const uint8_t* bytes);

// Writes the text and a NUL at position 36 into out (37 characters); gives out.
char* formatUuid(char* out, const uint8_t* bytes);

// Appends the two lower-case hexadecimal digits of the byte, high digit first.
void appendHexByte(std::string& out, uint8_t byte);

// True for exactly 36 characters with "-" at positions 8, 13, 18 and 23 and
// a hexadecimal digit of either case everywhere else.
[[nodiscard]] bool isUuidText(const EString& text);

// Reads 16 bytes from the front of text, consuming what it reads: pairs of
// hexadecimal digits, skipping one character (whatever it is) after the 4th,
// 6th, 8th and 10th byte. It does not validate: a character that is not a
// digit counts as 0, and bytes missing at the end of the text are 0 (a lone
// last digit gives its own value). Callers check with isUuidText first.
void parseUuid(uint8_t* out, EString& text);

} // namespace Utils
