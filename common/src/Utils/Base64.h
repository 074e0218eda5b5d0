#pragma once
// Base64 (RFC 4648) in the standard and the URL-safe alphabet.
//
// One decoding table serves both alphabets, so a text in either of them, or
// a mixture, decodes to the same bytes. Decoding is lenient: it drops any
// number of trailing "=", and a byte outside both alphabets is not rejected
// (it sets every bit it reaches in its group); only a dangling single
// character at the end is an error. base64DecodeStrict is the decoding for
// outside input: it refuses what the lenient one would turn into wrong bytes.
//
// Thread: any (no state).

#include <cstdint>

namespace Utils {

// Room the caller provides: 4 characters per started group of 3 bytes.
constexpr int32_t base64EncodedSize(int32_t length) { return length > 0 ? (length + 2) / 3 * 4 : 0; }
// Room the caller provides: 3 bytes per started group of 4 characters.
constexpr int32_t base64DecodedSize(int32_t length) { return length > 0 ? (length + 3) / 4 * 3 : 0; }

// Writes the standard-alphabet encoding of length bytes of data to out (no
// NUL) and gives the number of characters written. With pad, a final group
// of 1 or 2 bytes is completed with "==" or "=". A length <= 0 writes nothing.
int32_t base64Encode(const void* data, int32_t length, char* out, bool pad);

// The same with the URL-safe alphabet ("-" and "_" for 62 and 63).
int32_t base64UrlEncode(const void* data, int32_t length, char* out, bool pad);

// Decodes length characters of text into out and gives the number of bytes
// written. Raises Exception "BASE64 sequence end unexpectedly" when, after
// the trailing "=" are dropped, one character is left over in the last group.
[[nodiscard]] uint32_t base64Decode(const char* text, int32_t length, void* out);

// The same for text from outside: every character is of either alphabet,
// apart from CR and LF, which are read past wherever they stand (the line
// breaks of RFC 2045). The text is padded: its length without the line
// breaks is a multiple of 4, with at most two trailing "=". Raises Exception
// "BASE64 character outside the alphabet" or "BASE64 padding malformed",
// and then has written nothing to out.
[[nodiscard]] uint32_t base64DecodeStrict(const char* text, int32_t length, void* out);

} // namespace Utils
