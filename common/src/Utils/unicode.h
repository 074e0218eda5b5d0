#pragma once
// UTF-8 decoding, validation and encoding, and upper-casing through the
// Unicode case tables.
//
// The UTF-8 rules are the original six-byte scheme (RFC 2279): lead bytes
// 0xC0-0xFD start sequences of 2 to 6 bytes. Overlong forms, surrogate code
// points and values above U+10FFFF are neither rejected by isValidUtf8 nor
// by nextCodePoint (wellFormedUtf8Length alone holds to strict UTF-8). Bad
// sequences decode as "?" and are logged; nothing here raises.
//
// Thread: any (the tables are constant).

#include "Utils/EString.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Utils {

// Decodes the character at the front of cursor and advances the cursor past
// it. Gives 0 for an empty cursor and '?' (63) for a bad sequence:
// - a continuation byte, 0xFE or 0xFF in lead position consumes that byte;
// - a sequence cut short by the end of the text consumes the rest;
// - a sequence with a byte that is no continuation byte consumes the whole
//   length that its lead byte announced, the bad byte included.
uint32_t nextCodePoint(EString& cursor);

// nextCodePoint on a copy of text.
uint32_t firstCodePoint(const EString& text);

// True when every lead byte is followed by the continuation bytes it
// announces, all inside the text. An empty text is valid.
[[nodiscard]] bool isValidUtf8(const char* data, int32_t length);

// Strict UTF-8, for text that leaves the program where readers insist on it
// (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF, at most
// four bytes). For the bytes at data (size > 0): the length of the
// well-formed character they begin (1 to 4), or, when they begin none, the
// negated length of the ill-formed piece there (1 to 3): its maximal subpart,
// the longest start of a well-formed character, or its first byte when it
// has none (the piece that one U+FFFD replaces, as the Unicode standard,
// section 3.9, recommends and as the WHATWG decoder does).
[[nodiscard]] int32_t wellFormedUtf8Length(const char* data, size_t size) noexcept;

// U+FFFD, the replacement character, in UTF-8.
inline constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// Appends the size bytes at data as strict UTF-8: well-formed characters
// unchanged, each ill-formed piece (wellFormedUtf8Length) as one U+FFFD. A
// byte below 0x80 never belongs to such a piece, so a text cut into runs at
// such bytes gives the same result run by run.
void appendWellFormedUtf8(std::string& out, const char* data, size_t size);

// Appends the UTF-8 bytes of the code point and gives their count (1 to 6);
// a code point of 0x80000000 or more appends nothing and gives 0.
int32_t appendUtf8(std::string& out, uint32_t codePoint);

// Whether the code point has a simple case folding (the lower-case table),
// respectively a simple upper-case mapping (the upper-case table).
[[nodiscard]] bool hasLowerCaseMapping(uint32_t codePoint);
[[nodiscard]] bool hasUpperCaseMapping(uint32_t codePoint);

// Appends text with every character that has an upper-case mapping replaced
// by it; all other bytes, bad sequences included, pass through unchanged.
void appendUpperCase(std::string& out, const EString& text);

} // namespace Utils
