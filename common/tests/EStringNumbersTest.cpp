// Number conversions of slices: worked values, wrapping, and bounds (every
// input is copied into an exact-size heap block so ASan sees a read past it).
#include "Utils/EString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using Utils::EString;

// A slice over an exact-size copy: no NUL after it.
struct Exact
{
    // Empty text still gets a one-byte block, so its slice has a non-null pointer and length 0.
    explicit Exact(std::string_view text)
        : bytes(new char[text.size() ? text.size() : 1]), slice(bytes.get(), static_cast<int32_t>(text.size()))
    {
        std::memcpy(bytes.get(), text.data(), text.size());
    }
    // Declared before slice because members are initialised in this order and slice takes its
    // pointer from here.
    std::unique_ptr<char[]> bytes;
    EString slice;
};

// The unchecked forms, toUInt and toUInt64, take every byte as a digit. The leading form stops at
// the first non-digit, digitsToUInt64 steps over non-digits, and hexToUInt stops at the first
// character that is no hex digit.
struct UnsignedCase
{
    const char* text;
    uint32_t toUInt;
    uint64_t toUInt64;
    uint32_t leadingUInt;
    uint64_t digitsToUInt64;
    uint32_t hexToUInt;
};

TEST(EStringNumbers, UnsignedConversions)
{
    // "1-2 3" unchecked: '-' counts as -3 and the blank as -16, so the value runs 1, 7, 72, 704,
    // 7043. "\xff" gives -1 - 48 = -49, which means bytes are read as signed. Each hex digit
    // shifts by four bits, so only the last eight remain in 32 bits.
    const UnsignedCase cases[] = {
        {"", 0, 0, 0, 0, 0},
        {"0", 0, 0, 0, 0, 0},
        {"42", 42, 42, 42, 42, 0x42},
        {"4294967295", 4294967295u, 4294967295u, 4294967295u, 4294967295u, 0x94967295u},
        {"4294967296", 0, 4294967296u, 0, 4294967296u, 0x94967296u}, // 32-bit wrap
        {"7x", 142, 142, 7, 7, 7},                               // unchecked: 7*10 + ('x'-'0')
        {"12a", 169, 169, 12, 12, 0x12a},
        {"-5", 4294967271u, 18446744073709551591u, 0, 5, 0},     // ('-'-'0')*10 + 5 = -25
        {"1-2 3", 7043, 7043, 1, 123, 1},
        {"fFz", 5694, 5694, 0, 0, 0xff},
        {"18446744073709551616", 0, 0, 0, 0, 0x09551616u},       // 2^64 wraps to 0
        {"\xff", static_cast<uint32_t>(-49), static_cast<uint64_t>(-49), 0, 0, 0},
    };
    for (const auto& c : cases) {
        Exact e(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(e.slice.toUInt(), c.toUInt);
        EXPECT_EQ(e.slice.toUInt64(), c.toUInt64);
        EXPECT_EQ(e.slice.leadingUInt(), c.leadingUInt);
        EXPECT_EQ(e.slice.digitsToUInt64(), c.digitsToUInt64);
        EXPECT_EQ(e.slice.hexToUInt(), c.hexToUInt);
    }
}

TEST(EStringNumbers, SixtyFourBitForms)
{
    EXPECT_EQ(EString("18446744073709551615").toUInt64(), UINT64_MAX);
    EXPECT_EQ(EString("18446744073709551615").leadingUInt64(), UINT64_MAX);
    EXPECT_EQ(EString("123456789abcdef01").hexToUInt64(), 0x23456789abcdef01u); // high digit shifted out
    EXPECT_EQ(EString("123456789").hexToUInt(), 0x23456789u);
    // The magnitude 2^63 does not fit a signed 64-bit integer, so this input checks the wrap at
    // the lower end.
    EXPECT_EQ(EString("-9223372036854775808").toInt64(), INT64_MIN);
    EXPECT_EQ(EString("9223372036854775808").toInt64(), INT64_MIN); // wraps
    EXPECT_EQ(EString("-42x").toInt64Leading(), -42);
}

// One leading minus is the sign; a second one is an ordinary byte to the unchecked forms and ends
// the leading form with 0.
struct SignedCase
{
    const char* text;
    int32_t toInt;
    int32_t toIntLeading;
    int64_t toInt64;
};

TEST(EStringNumbers, SignedConversions)
{
    const SignedCase cases[] = {
        {"", 0, 0, 0},
        {"-", 0, 0, 0},
        {"-12", -12, -12, -12},
        {"12", 12, 12, 12},
        {"-12abc", -17451, -12, -17451}, // unchecked: ((12*10+49)*10+50)*10+51
        {"2147483647", INT32_MAX, INT32_MAX, INT32_MAX},
        {"2147483648", INT32_MIN, INT32_MIN, 2147483648},
        {"-2147483648", INT32_MIN, INT32_MIN, INT32_MIN},
        {"x1", 721, 0, 721},
        {"--1", 29, 0, 29}, // -(("-"-"0")*10 + 1)
    };
    for (const auto& c : cases) {
        Exact e(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(e.slice.toInt(), c.toInt);
        EXPECT_EQ(e.slice.toIntLeading(), c.toIntLeading);
        EXPECT_EQ(e.slice.toInt64(), c.toInt64);
    }
}

TEST(EStringNumbers, Float)
{
    struct Case { const char* text; float value; };
    // Digits may be absent on either side of the point, and a blank may stand between the sign and
    // the number.
    const Case cases[] = {
        {"", 0.0f}, {".", 0.0f}, {"3", 3.0f}, {"3.25", 3.25f}, {".5", 0.5f},
        {"-.5", -0.5f}, {"- 1.5", -1.5f}, {"-2.125", -2.125f}, {"10.", 10.0f},
    };
    for (const auto& c : cases) {
        Exact e(c.text);
        EXPECT_FLOAT_EQ(e.slice.toFloat(), c.value) << c.text;
    }
    // The temporary Exact lives until the end of the statement, long enough for the conversion to
    // read its bytes.
    float minusZero = Exact("-").slice.toFloat();
    EXPECT_EQ(minusZero, 0.0f);
    // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the minus was applied.
    EXPECT_TRUE(std::signbit(minusZero));
}

TEST(EStringNumbers, TakeConsumesOnlyWhatItReads)
{
    Exact e("123,456x");
    // A copy of the slice: taking from s moves its start and leaves e.slice as it was.
    EString s = e.slice;
    EXPECT_EQ(s.takeUInt(), 123u);
    EXPECT_EQ(s, ",456x");
    EXPECT_EQ(s.takeUInt64(), 0u); // no digits: no change
    EXPECT_EQ(s, ",456x");
    s.skipPrefix(",");
    EXPECT_EQ(s.takeUInt64(), 456u);
    EXPECT_EQ(s, "x");

    struct HexCase { const char* text; uint8_t value; const char* rest; };
    // Up to two characters are consumed whether or not they are hex digits, and others count as 0:
    // "zz" is used up and gives 0, "z9" gives 9. "A0b" gives 10 * 16 + 0 = 160 and leaves "b",
    // while a lone "7" is 7, not 0x70.
    const HexCase hex[] = {
        {"", 0, ""}, {"7", 7, ""}, {"fF", 255, ""}, {"A0b", 160, "b"}, {"zz", 0, ""}, {"z9", 9, ""},
    };
    for (const auto& c : hex) {
        Exact h(c.text);
        EString t = h.slice;
        EXPECT_EQ(t.takeHexByte(), c.value) << c.text;
        EXPECT_EQ(t, c.rest) << c.text;
    }
}

} // namespace
