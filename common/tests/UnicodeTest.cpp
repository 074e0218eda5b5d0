/*
 * Checks UTF-8 decoding, validation and encoding, and the case tables built on code points. An
 * EString serves as a cursor over bytes it doesn't own: nextCodePoint decodes at its front and
 * moves it on, while firstCodePoint leaves it in place. The scheme covers sequences of up to six
 * bytes and values up to 0x7FFFFFFF. Malformed input yields '?' and still advances the cursor, so
 * a decoding loop reaches the end; the fault shows in the log and in isValidUtf8.
 */
#include "Utils/UnicodeCaseTables.h"
#include "Utils/unicode.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Utils::EString;

struct DecodeCase
{
    std::string bytes;
    // A malformed sequence gives '?', the same value as a real question mark, so the code point
    // alone can't reveal an error.
    uint32_t codePoint;
    int32_t consumed;
    bool valid; // isValidUtf8 of the bytes
};

TEST(Utf8, DecodeAndCheck)
{
    // In the E2 82 AC row the lead byte gives 2 and the tails 0x02 and 0x2C: 0x2000 + 0x80 + 0x2C
    // is 0x20AC. Literals such as "\xC3" "a" are split because the hex escape would otherwise take
    // in the letter a.
    const DecodeCase cases[] = {
        {"", 0, 0, true},
        {"A", 'A', 1, true},
        {"\xC3\xA9", 0xE9, 2, true},
        {"\xE2\x82\xAC", 0x20AC, 3, true},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
        // Not rejected by this scheme: overlong forms, surrogates, beyond U+10FFFF, 5 and 6 bytes.
        {"\xC0\xAF", 0x2F, 2, true},
        {"\xE0\x80\x80", 0, 3, true},
        {"\xED\xA0\x80", 0xD800, 3, true},
        {"\xF4\x90\x80\x80", 0x110000, 4, true},
        {"\xF8\x88\x80\x80\x80", 0x200000, 5, true},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF, 6, true},
        // Bad lead bytes consume themselves.
        {"\x80", '?', 1, false},
        {"\xBF", '?', 1, false},
        {"\xFE", '?', 1, false},
        {"\xFF", '?', 1, false},
        // A bad tail byte: the announced length is consumed, the bad byte included.
        {"\xC3" "a", '?', 2, false},
        {"\xE2" "A\x82\xAC", '?', 3, false},
        {"\xF0\x9F\x98" "A", '?', 4, false},
        // Cut short by the end of the text: the rest is consumed.
        {"\xE2\x82", '?', 2, false},
        {"\xF0", '?', 1, false},
        {"\xFC\x80\x80\x80\x80", '?', 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EString cursor(c.bytes);
        EXPECT_EQ(Utils::firstCodePoint(cursor), c.codePoint);
        EXPECT_EQ(cursor.length(), static_cast<int32_t>(c.bytes.size())); // firstCodePoint copies
        EXPECT_EQ(Utils::nextCodePoint(cursor), c.codePoint);
        // The cursor points into the bytes of c itself, so the text must outlive it.
        EXPECT_EQ(cursor.data(), c.bytes.data() + c.consumed);
        EXPECT_EQ(cursor.length(), static_cast<int32_t>(c.bytes.size()) - c.consumed);
        EXPECT_EQ(Utils::isValidUtf8(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.valid);
        // The same inside a longer ASCII text, past the 8-byte fast path.
        const std::string padded = "0123456789abcdef" + c.bytes + "0123456789";
        // A sequence cut short on its own now runs into the digit 0, which is no tail byte, so it
        // stays invalid and the same flag applies.
        EXPECT_EQ(Utils::isValidUtf8(padded.data(), static_cast<int32_t>(padded.size())), c.valid);
    }
}

class Utf8Log : public support::LoggerFixture
{
};

TEST_F(Utf8Log, BadSequencesAreLoggedAsFaults)
{
    // Warnings and panics are let through too, so a message logged at one of those levels is
    // captured and then fails the [FLT] check below.
    support::StringHandler handler(Log::PNC | Log::FLT | Log::WRN);
    add(handler);
    for (const char* bytes : {"\x80" "abcdefghijklmn", "\xFF", "\xC3" "a", "\xE2\x82"}) {
        Utils::EString cursor(bytes);
        EXPECT_EQ(Utils::nextCodePoint(cursor), uint32_t('?'));
    }
    const auto lines = handler.lines();
    // The excerpt in brackets is limited to ten bytes: the first input has fifteen, and 0x80 plus
    // the letters a to i are shown. In the last line E2 announces three bytes, so two tails are
    // needed and one is there.
    const std::vector<std::string> expected = {
        "Bad UTF8 first char 0x80 [\x80" "abcdefghi]",
        "Bad UTF8 first char 0xff [\xFF]",
        "Bad UTF8 tail char 0x61 [\xC3" "a]",
        "Not enought data for UTF8 char (need 2, have 1)",
    };
    ASSERT_EQ(lines.size(), expected.size()) << handler.text();
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("] [FLT] [unicode.cpp"), std::string::npos) << lines[i];
        EXPECT_TRUE(lines[i].ends_with("] " + expected[i])) << lines[i];
    }
}

TEST(Utf8, DecodeWalksAMixedText)
{
    // The stray 0x80 stands between two good characters and must cost one '?' without swallowing
    // the b behind it.
    const std::string text = "a\xC3\xA9\x80" "b\xF0\x9F\x98\x80";
    EString cursor(text);
    std::vector<uint32_t> got;
    while (!cursor.empty())
        got.push_back(Utils::nextCodePoint(cursor));
    EXPECT_EQ(got, (std::vector<uint32_t>{'a', 0xE9, '?', 'b', 0x1F600}));
}

TEST(Utf8, Encode)
{
    struct Case
    {
        uint32_t codePoint;
        std::string bytes;
    };
    // The rows sit on both sides of each change in length, for example 0x7FF with two bytes and
    // 0x800 with three. Above 0x7FFFFFFF nothing is appended and 0 is returned. The zero row
    // builds its string by count, because a "\0" literal would give an empty one.
    const Case cases[] = {
        {0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {0x80000000, ""},
        {0xFFFFFFFF, ""},
    };
    for (const auto& c : cases) {
        // The leading x shows that appendUtf8 adds to the string and doesn't replace it.
        std::string out = "x";
        EXPECT_EQ(Utils::appendUtf8(out, c.codePoint), static_cast<int32_t>(c.bytes.size())) << c.codePoint;
        EXPECT_EQ(out, "x" + c.bytes) << c.codePoint;
    }
}

TEST(Utf8, EncodeDecodeRoundTrip)
{
    // Growing by half each time (0, 1, 2, 4, 7, 11) reaches every sequence length in few steps.
    // The counter has 64 bits because c * 3 outgrows 32 bits near the upper end.
    for (uint64_t c = 0; c < 0x80000000u; c = c * 3 / 2 + 1) {
        std::string out;
        Utils::appendUtf8(out, static_cast<uint32_t>(c));
        ASSERT_TRUE(Utils::isValidUtf8(out.data(), static_cast<int32_t>(out.size()))) << c;
        EString cursor(out);
        ASSERT_EQ(Utils::nextCodePoint(cursor), c);
        ASSERT_TRUE(cursor.empty());
    }
}

TEST(CaseTables, SortedRunsWithoutOverlap)
{
    const std::pair<const Utils::detail::CaseRun*, int32_t> tables[] = {
        {Utils::detail::kLowerCaseRuns, Utils::detail::kLowerCaseRunsSize},
        {Utils::detail::kUpperCaseRuns, Utils::detail::kUpperCaseRunsSize},
    };
    for (const auto& [runs, size] : tables) {
        // An empty or truncated table would pass the loop below unnoticed.
        ASSERT_GT(size, 500);
        for (int32_t i = 0; i < size; ++i) {
            ASSERT_GE(runs[i].length(), 1u);
            if (i > 0) {
                // A run covers first up to first + length() - 1, so the next may begin right after
                // it but not inside it.
                ASSERT_GE(runs[i].first, runs[i - 1].first + runs[i - 1].length()) << i;
            }
        }
    }
}

TEST(CaseTables, Membership)
{
    struct Case
    {
        uint32_t codePoint;
        bool lower; // has a case folding
        bool upper; // has an upper-case mapping
    };
    // 0xB5, the micro sign, folds to Greek mu and also has a capital, so it is in both tables.
    // Cherokee folds towards its capitals: 0xAB70 has both mappings, while 0x13A0 is already
    // folded and has neither. 0xD7 and 0xF7 are signs lying among letters.
    const Case cases[] = {
        {'A', true, false},   {'Z', true, false},    {'a', false, true},     {'z', false, true},
        {'@', false, false},  {'[', false, false},   {0xB5, true, true},     {0xC0, true, false},
        {0xD7, false, false}, {0xDF, false, false},  {0xE0, false, true},    {0xF7, false, false},
        {0x100, true, false}, {0x101, false, true},  {0x13A0, false, false}, {0xAB70, true, true},
        {0x10400, true, false}, {0x10428, false, true}, {0x4E00, false, false}, {0x10FFFF, false, false},
        {0, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::hasLowerCaseMapping(c.codePoint), c.lower) << std::hex << c.codePoint;
        EXPECT_EQ(Utils::hasUpperCaseMapping(c.codePoint), c.upper) << std::hex << c.codePoint;
    }
}

TEST(CaseTables, AppendUpperCase)
{
    struct Case
    {
        std::string in;
        std::string out;
    };
    // Both sigma forms give the same capital. In the last row the z after 0xC3 stays small,
    // because it is consumed as part of the bad sequence and copied with it.
    const Case cases[] = {
        {"", ""},
        {"hello, World 42!", "HELLO, WORLD 42!"},
        {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},                          // sharp s has no simple capital
        {"\xC3\xA9lan \xC3\xBF", "\xC3\x89LAN \xC5\xB8"},                 // é -> É, ÿ -> Ÿ
        {"\xCE\xB1\xCE\xB2\xCF\x82", "\xCE\x91\xCE\x92\xCE\xA3"},         // αβς -> ΑΒΣ
        {"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90"},                         // да -> ДА
        {"\xEA\xAD\xB0", "\xE1\x8E\xA0"},                                 // Cherokee small a -> capital
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},                         // Deseret, 4 bytes
        {"x\xFFy\xC3" "z", "X\xFFY\xC3" "z"},                             // bad bytes pass unchanged
    };
    for (const auto& c : cases) {
        std::string out = ">";
        Utils::appendUpperCase(out, EString(c.in));
        EXPECT_EQ(out, ">" + c.out) << c.in;
    }
}

} // namespace
