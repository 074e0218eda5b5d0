#include "Utils/Base64.h"

#include "Exception.h"

#include <array>
#include <cstring>
#include <string>

namespace Utils {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Character -> 6-bit value for both alphabets; "=" reads as 0, anything else -1.
constexpr std::array<int8_t, 256> makeDecodeTable()
{
    std::array<int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i) {
        t[static_cast<uint8_t>(kStandard[i])] = static_cast<int8_t>(i);
        t[static_cast<uint8_t>(kUrlSafe[i])] = static_cast<int8_t>(i);
    }
    t['='] = 0;
    return t;
}
constexpr std::array<int8_t, 256> kDecode = makeDecodeTable();

// The same without "=": -1 for every byte outside both alphabets.
constexpr std::array<int8_t, 256> makeAlphabetTable()
{
    std::array<int8_t, 256> t = makeDecodeTable();
    t['='] = -1;
    return t;
}
constexpr std::array<int8_t, 256> kAlphabet = makeAlphabetTable();

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// Two characters for every 12-bit value: one table read per pair of output
// characters instead of one per character.
struct PairTable
{
    uint16_t pairs[4096];
};
constexpr PairTable makePairTable(const char* alphabet)
{
    PairTable t{};
    for (int i = 0; i < 4096; ++i) {
        // Stored so that a little-endian 16-bit store writes the high character first.
        t.pairs[i] = static_cast<uint16_t>(static_cast<uint8_t>(alphabet[i >> 6])
                                           | static_cast<uint8_t>(alphabet[i & 63]) << 8);
    }
    return t;
}
constexpr PairTable kStandardPairs = makePairTable(kStandard);
constexpr PairTable kUrlSafePairs = makePairTable(kUrlSafe);

inline void storePair(char* out, uint16_t pair)
{
    out[0] = static_cast<char>(pair & 0xFF);
    out[1] = static_cast<char>(pair >> 8);
}

int32_t encode(const uint8_t* in, int32_t length, char* out, bool pad, const char* alphabet,
               const PairTable& pairs)
{
    if (length <= 0)
        return 0;
    char* const start = out;
    const uint8_t* const end = in + (length - length % 3);
    for (; in != end; in += 3, out += 4) {
        const uint32_t v = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
        storePair(out, pairs.pairs[v >> 12]);
        storePair(out + 2, pairs.pairs[v & 0xFFF]);
    }
    switch (length % 3) {
    case 1:
        out[0] = alphabet[in[0] >> 2];
        out[1] = alphabet[(in[0] & 0x03) << 4];
        out += 2;
        if (pad) {
            out[0] = out[1] = '=';
            out += 2;
        }
        break;
    case 2:
        out[0] = alphabet[in[0] >> 2];
        out[1] = alphabet[(in[0] & 0x03) << 4 | in[1] >> 4];
        out[2] = alphabet[(in[1] & 0x0F) << 2];
        out += 3;
        if (pad)
            *out++ = '=';
        break;
    default:
        break;
    }
    return static_cast<int32_t>(out - start);
}

// The value of one character in 32-bit signed arithmetic: an outside byte
// is -1, all ones, and spills into the higher bits of its group.
inline int32_t val(char c) { return kDecode[static_cast<uint8_t>(c)]; }

// The same values already shifted to their place in a group of four, so
// that a group costs four loads and three ORs.
struct ShiftedTables
{
    int32_t at[4][256];
};
constexpr ShiftedTables makeShiftedTables()
{
    ShiftedTables t{};
    for (int place = 0; place < 4; ++place)
        for (int c = 0; c < 256; ++c)
            t.at[place][c] = static_cast<int32_t>(static_cast<uint32_t>(kDecode[c]) << (18 - 6 * place));
    return t;
}
constexpr ShiftedTables kShifted = makeShiftedTables();

inline int32_t group(const char* t)
{
    return kShifted.at[0][static_cast<uint8_t>(t[0])] | kShifted.at[1][static_cast<uint8_t>(t[1])]
        | kShifted.at[2][static_cast<uint8_t>(t[2])] | kShifted.at[3][static_cast<uint8_t>(t[3])];
}

} // namespace

int32_t base64Encode(const void* data, int32_t length, char* out, bool pad)
{
    return encode(static_cast<const uint8_t*>(data), length, out, pad, kStandard, kStandardPairs);
}

int32_t base64UrlEncode(const void* data, int32_t length, char* out, bool pad)
{
    return encode(static_cast<const uint8_t*>(data), length, out, pad, kUrlSafe, kUrlSafePairs);
}

uint32_t base64Decode(const char* text, int32_t length, void* out)
{
    while (length > 0 && text[length - 1] == '=')
        --length;
    if (length <= 0)
        return 0;
    if (length % 4 == 1)
        Exception::raise("BASE64 sequence end unexpectedly");

    uint8_t* o = static_cast<uint8_t*>(out);
    uint8_t* const start = o;
    const char* const end = text + (length - length % 4);
    for (; text != end; text += 4, o += 3) {
        const int32_t v = group(text);
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
    }
    switch (length % 4) {
    case 3: {
        const int32_t v = val(text[0]) << 18 | val(text[1]) << 12 | val(text[2]) << 6;
        *o++ = static_cast<uint8_t>(v >> 16);
        *o++ = static_cast<uint8_t>(v >> 8);
        break;
    }
    case 2:
        *o++ = static_cast<uint8_t>(val(text[0]) << 2 | val(text[1]) >> 4);
        break;
    default:
        break;
    }
    return static_cast<uint32_t>(o - start);
}

uint32_t base64DecodeStrict(const char* text, int32_t length, void* out)
{
    // Line breaks cost a copy without them; text without any is read in place.
    std::string joined;
    if (length > 0
        && (std::memchr(text, '\n', size_t(length)) != nullptr || std::memchr(text, '\r', size_t(length)) != nullptr)) {
        joined.reserve(size_t(length));
        for (int32_t i = 0; i < length; ++i)
            if (!isLineBreak(text[i]))
                joined += text[i];
        text = joined.data();
        length = static_cast<int32_t>(joined.size());
    }
    int32_t data = length;
    while (data > 0 && text[data - 1] == '=')
        --data;
    const int32_t padding = length - data;
    int32_t outside = 0;
    for (int32_t i = 0; i < data; ++i)
        outside |= kAlphabet[static_cast<uint8_t>(text[i])];
    if (outside < 0)
        Exception::raise("BASE64 character outside the alphabet");
    if (padding > 2 || length % 4 != 0)
        Exception::raise("BASE64 padding malformed");
    return base64Decode(text, data, out);
}

} // namespace Utils
