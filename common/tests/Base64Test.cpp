#include "Utils/Base64.h"
#include "Utils/Random.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string encode(const std::string& in, bool pad, bool url = false)
{
    std::string out(static_cast<size_t>(Utils::base64EncodedSize(static_cast<int32_t>(in.size()))), '\0');
    const int32_t n = url ? Utils::base64UrlEncode(in.data(), static_cast<int32_t>(in.size()), out.data(), pad)
                          : Utils::base64Encode(in.data(), static_cast<int32_t>(in.size()), out.data(), pad);
    EXPECT_LE(n, static_cast<int32_t>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string decode(const std::string& text, bool strict = false)
{
    std::string out(static_cast<size_t>(Utils::base64DecodedSize(static_cast<int32_t>(text.size()))), '\0');
    const auto length = static_cast<int32_t>(text.size());
    const uint32_t n = strict ? Utils::base64DecodeStrict(text.data(), length, out.data())
                              : Utils::base64Decode(text.data(), length, out.data());
    EXPECT_LE(n, out.size());
    out.resize(n);
    return out;
}

std::string decodeStrict(const std::string& text)
{
    return decode(text, true);
}

struct Vector
{
    const char* plain;
    const char* padded;
    const char* unpadded;
};

// RFC 4648, section 10.
constexpr Vector kRfc4648[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsBothWays)
{
    for (const auto& v : kRfc4648) {
        SCOPED_TRACE(v.plain);
        EXPECT_EQ(encode(v.plain, true), v.padded);
        EXPECT_EQ(encode(v.plain, false), v.unpadded);
        EXPECT_EQ(encode(v.plain, true, true), v.padded);
        EXPECT_EQ(decode(v.padded), v.plain);
        EXPECT_EQ(decode(v.unpadded), v.plain);
        EXPECT_EQ(decodeStrict(v.padded), v.plain);
    }
}

TEST(Base64, AlphabetsDifferOnlyIn62And63)
{
    // Every 6-bit value once, in order.
    std::string all;
    for (int i = 0; i < 64; i += 4) {
        const uint32_t v = uint32_t(i) << 18 | uint32_t(i + 1) << 12 | uint32_t(i + 2) << 6 | uint32_t(i + 3);
        all += static_cast<char>(v >> 16);
        all += static_cast<char>(v >> 8);
        all += static_cast<char>(v);
    }
    const std::string standard = encode(all, true);
    const std::string url = encode(all, true, true);
    EXPECT_EQ(standard, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    EXPECT_EQ(url, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
    EXPECT_EQ(decode(standard), all);
    EXPECT_EQ(decode(url), all);
    EXPECT_EQ(decode("AB+/-_CD"), decode("AB+/+/CD")); // mixed alphabets
}

TEST(Base64, DecodeLengthsAndPadding)
{
    EXPECT_EQ(decode("Zm9vYg"), decode("Zm9vYg==="));
    EXPECT_EQ(decode("Zm9vYmE"), decode("Zm9vYmE="));
    EXPECT_EQ(decode("Zm9vYmFy").size(), 6u);
    EXPECT_EQ(decode("Zm9vYg").size(), 4u);   // 6 characters
    EXPECT_EQ(decode("Zm9vYmE").size(), 5u);  // 7 characters
    EXPECT_EQ(decode("====").size(), 0u);
    EXPECT_EQ(encode("12345", true).size(), 8u);
    EXPECT_EQ(encode("12345", false).size(), 7u);
}

TEST(Base64, DanglingCharacterRaises)
{
    for (const char* text : {"Zm9vY", "Zm9vY==", "Z", "Z="}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(support::raisedText([&] { (void)decode(text); }), "BASE64 sequence end unexpectedly");
    }
}

TEST(Base64, OutsideCharactersSetTheBitsTheyReach)
{
    // "*" is outside both alphabets: its -1 fills every bit from its place up.
    EXPECT_EQ(decode("AAA*"), std::string("\xff\xff\xff", 3));
    EXPECT_EQ(decode("*AAA"), std::string("\xfc\x00\x00", 3));
    EXPECT_EQ(decode("A*"), std::string("\xff", 1));
    EXPECT_EQ(decode("A=AA"), std::string("\x00\x00\x00", 3)); // "=" inside reads as 0
}

// Strict decoding takes padded base64 (the RFC's vectors above) and its MIME
// line breaks, and refuses what the lenient decoding would turn into other
// bytes, and text whose last group is not completed by its padding.
TEST(Base64, StrictDecodingTakesBase64AndLineBreaksOnly)
{
    constexpr char kOutside[] = "BASE64 character outside the alphabet";
    constexpr char kPadding[] = "BASE64 padding malformed";
    struct Case
    {
        std::string text;
        std::string bytes;  // when taken
        const char* raised; // "" when taken
    };
    const Case cases[] = {
        // Taken besides the RFC's vectors: either alphabet.
        {"AB+/-_CD", decode("AB+/+/CD"), ""},
        // Line breaks anywhere are read past.
        {"Zm9v\r\nYmFy\r\n", "foobar", ""},
        {"Zm9\nvYg=\n=", "foob", ""},
        {"\r\n", "", ""},
        // Characters outside both alphabets, "=" inside the text.
        {"!!!not*base64***", "", kOutside},
        {"!!!!", "", kOutside},
        {"Zm9v YmFy", "", kOutside},
        {"Zm9v\tYmFy", "", kOutside},
        {std::string("Zm9vYmF\0", 8), "", kOutside},
        {"Zm9vYmF\xff", "", kOutside},
        {"A=AA", "", kOutside},
        {"Zg==Zg==", "", kOutside},
        // Padding that does not complete the last group, or too much of it.
        {"Zm9vYg=", "", kPadding},
        {"Zm9vYg===", "", kPadding},
        {"Zm9v=", "", kPadding},
        {"====", "", kPadding},
        {"=", "", kPadding},
        // A last group without its padding, or one character left over.
        {"abc", "", kPadding},
        {"Zm9vYg", "", kPadding},
        {"Zm9vY", "", kPadding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::string got;
        EXPECT_EQ(support::raisedText([&] { got = decodeStrict(c.text); }), c.raised);
        if (*c.raised == '\0') {
            EXPECT_EQ(got, c.bytes);
        }
    }
}

TEST(Base64, MatchesBase64CommandOnRandomData)
{
    support::TempFile file;
    Utils::Random random;
    for (int32_t size : {1, 2, 3, 57, 1000, 65537}) {
        std::string data(static_cast<size_t>(size), '\0');
        random.fillBytes(data.data(), static_cast<uint32_t>(size));
        file.write(data);
        const std::string expected = support::runCommand(std::string("base64 -w 0 ") + file.path());
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(encode(data, true), expected) << size;
        EXPECT_EQ(decode(expected), data) << size;
        EXPECT_EQ(decodeStrict(expected), data) << size;
        // As MIME writes it: lines of 76 characters, with LF and with CR LF.
        std::string wrapped = support::runCommand(std::string("base64 -w 76 ") + file.path());
        EXPECT_EQ(decodeStrict(wrapped), data) << size;
        for (size_t at = 0; (at = wrapped.find('\n', at)) != std::string::npos; at += 2)
            wrapped.insert(at, 1, '\r');
        EXPECT_EQ(decodeStrict(wrapped), data) << size;
    }
}

} // namespace
