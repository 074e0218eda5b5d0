#pragma once
// Percent-encoding and path helpers for URLs and form bodies. All of them
// append to a std::string and never shorten what is already there, except
// stripTrailingSlashes.
//
// Thread: any (no state).

#include "Utils/EString.h"

#include <cstddef>
#include <string>

namespace Protocols::HTTP {

// True for the bytes written unchanged by urlEncodeAppend: digits, letters
// and ! $ ( ) * , - . / _ (the tilde is encoded).
[[nodiscard]] bool isUrlSafe(char c) noexcept;

// Appends the text with every byte that is not URL-safe written as "%XX"
// (upper-case hex; bytes of 0x80 and above included). A null text appends
// nothing.
void urlEncodeAppend(std::string& out, const char* text);
void urlEncodeAppend(std::string& out, const Utils::EString& text);

// Appends the decoded text: "+" becomes a space and "%" with two more bytes
// becomes one byte. Decoding is lenient: a "%" with fewer than two bytes
// after it is copied as it is, and a non-hex character after "%" counts as
// its code minus the code of "0" (the byte written is the low 8 bits of
// first * 16 | second).
void urlDecodeAppend(std::string& out, const Utils::EString& text);

// Appends a path segment to base with exactly one "/" between them: an empty
// segment changes nothing; an empty base gets "/" and the segment ("/" only
// when the segment does not begin with one).
void appendPath(std::string& base, const Utils::EString& segment);

// Removes every trailing "/" and returns the new length.
size_t stripTrailingSlashes(std::string& path);

} // namespace Protocols::HTTP
