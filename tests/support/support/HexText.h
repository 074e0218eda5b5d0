#pragma once
// Hexadecimal texts of bytes for tests that compare what was written with
// bytes written by hand: hexOf gives lower-case pairs without spaces,
// compact drops the spaces and line breaks a hand-written text uses to
// group its fields.
//
// Thread: any. Header only.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>

namespace support {

inline std::string compact(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

inline std::string hexOf(const void* data, size_t size)
{
    std::string out;
    char byte[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<const unsigned char*>(data)[i]);
        out += byte;
    }
    return out;
}

// Anything with data() and size(): a packet, a buffer, a string.
template <class Bytes>
std::string hexOf(const Bytes& bytes)
{
    return hexOf(bytes.data(), bytes.size());
}

} // namespace support
