/*
 * Runs CharRange over small byte ranges and checks two things for each call: what it returns and
 * how far it moves current. The skip methods recognise one UTF-8 space or dash and must leave
 * current alone when they don't match. The take methods read digits from the front and stop at the
 * first character that isn't one. Fresh cursors are built for every check, so no result depends on
 * an earlier call.
 */
#include "Utils/CharRange.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Utils::CharRange;

TEST(CharRange, RecognisesUnicodeSpacesAndDashes)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool space, dash;
        // Bytes the matching skip moves over. The U+2010 row holds 3 for the dash check, while the
        // space check on the same bytes expects 0.
        size_t consumed;
    };
    const Case cases[] = {
        {"U+00A0", "\xC2\xA0x", true, false, 2},
        {"U+1680", "\xE1\x9A\x80", true, false, 3},
        {"U+2000", "\xE2\x80\x80", true, false, 3},
        {"U+200A", "\xE2\x80\x8A", true, false, 3},
        {"U+2028", "\xE2\x80\xA8", true, false, 3},
        {"U+2029", "\xE2\x80\xA9", true, false, 3},
        {"U+202F", "\xE2\x80\xAF", true, false, 3},
        {"U+205F", "\xE2\x81\x9F", true, false, 3},
        {"U+3000", "\xE3\x80\x80-", true, false, 3},
        {"U+2010", "\xE2\x80\x90", false, true, 3},
        {"U+2011", "\xE2\x80\x91", false, true, 3},
        {"U+2013", "\xE2\x80\x93", false, true, 3},
        {"U+2014", "\xE2\x80\x94", false, true, 3},
        {"U+2212", "\xE2\x88\x92", false, true, 3},
        {"U+200B zero width", "\xE2\x80\x8B", false, false, 0},
        {"U+2012 figure dash", "\xE2\x80\x92", false, false, 0},
        {"U+00A1", "\xC2\xA1", false, false, 0},
        {"ASCII", " -", false, false, 0},
        {"cut short", "\xE2\x80", false, false, 0},
        {"lead byte only", "\xC2", false, false, 0},
        {"empty", "", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A heap copy of exactly the bytes: reading past the end is caught.
        const std::string owned(c.bytes);
        // An empty row becomes a null range; adding 0 to a null pointer is valid in C++, and the
        // skips must return false without reading.
        const char* begin = owned.empty() ? nullptr : owned.data();
        CharRange space(begin, begin + owned.size());
        EXPECT_EQ(space.skipUtf8Space(), c.space);
        EXPECT_EQ(size_t(space.current - begin), c.space ? c.consumed : 0);
        CharRange dash(begin, begin + owned.size());
        EXPECT_EQ(dash.skipUtf8Dash(), c.dash);
        EXPECT_EQ(size_t(dash.current - begin), c.dash ? c.consumed : 0);
    }
}

TEST(CharRange, ReadsNumbers)
{
    struct Case
    {
        const char* text;
        uint32_t decimal;
        size_t decimalLength;
        uint32_t hex;
        size_t hexLength;
    };
    // 4294967296 is 2 to the power 32, so the decimal value wraps to 0 although ten digits are
    // consumed. Read as hex, the leading 42 is shifted out and 0x94967296 remains.
    const Case cases[] = {
        {"123abc", 123, 3, 0x123ABC, 6},
        {"", 0, 0, 0, 0},
        {"x1", 0, 0, 0, 0},
        {"4294967296", 0, 10, 0x94967296, 10},   // decimal wraps
        {"123456789", 123456789, 9, 0x23456789, 9}, // hex keeps the last eight digits
        {"fFg9", 0, 0, 0xFF, 2},
        {"07:", 7, 2, 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text(c.text);
        CharRange dec(text.data(), text.data() + text.size());
        EXPECT_EQ(dec.takeDecimal(), c.decimal);
        EXPECT_EQ(size_t(dec.current - text.data()), c.decimalLength);
        CharRange hex(text.data(), text.data() + text.size());
        EXPECT_EQ(hex.takeHex(), c.hex);
        EXPECT_EQ(size_t(hex.current - text.data()), c.hexLength);
    }
}

TEST(CharRange, StopsAtEndOfRange)
{
    const char text[] = "12\xC2\xA0";
    // The digit 2 follows in the array but lies outside the range, so the result must be 1 and not
    // 12.
    CharRange digits(text, text + 1);
    EXPECT_EQ(digits.takeDecimal(), 1u);
    CharRange space(text + 2, text + 3); // only the lead byte lies inside
    EXPECT_FALSE(space.skipUtf8Space());
    EXPECT_EQ(space.current, text + 2);
}

} // namespace
