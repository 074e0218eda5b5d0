/*
 * Checks the random generator and the UUID text helpers. Generator sequences are compared with
 * those of an equally seeded or reseeded generator, not with fixed numbers, so these tests do not
 * depend on the algorithm behind them. The UUID tests convert one known byte pattern to text and
 * back, then separate the lenient parser from the strict text check.
 */
#include "Utils/Random.h"
#include "Utils/Uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(Random, Next64PutsTheFirstDrawLow)
{
    Utils::Random a;
    Utils::Random b;
    a.seed(12345);
    b.seed(12345);
    // Two statements fix the order of the draws, which operands of a single expression would not.
    // Both values are 64 bits wide, so the shift by 32 below loses nothing.
    const uint64_t first = b.next32();
    const uint64_t second = b.next32();
    EXPECT_EQ(a.next64(), first | second << 32);
}

TEST(Random, SeedRestartsTheSequence)
{
    Utils::Random r;
    r.seed(7);
    const uint32_t x = r.next32();
    const uint32_t y = r.next32();
    r.seed(7);
    EXPECT_EQ(r.next32(), x);
    EXPECT_EQ(r.next32(), y);
}

TEST(Random, GeneratorsMadeTogetherDiffer)
{
    std::set<uint64_t> seen;
    for (int i = 0; i < 50; ++i) {
        Utils::Random r;
        seen.insert(r.next64());
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Random, TextUsesOnlyTheAlphabet)
{
    Utils::Random r;
    std::string out = "keep";
    r.appendText(out, 0);
    EXPECT_EQ(out, "keep");

    r.appendText(out, 2000);
    ASSERT_EQ(out.size(), 2004u);
    // Skips the four characters of "keep", which were not drawn.
    std::set<char> used(out.begin() + 4, out.end());
    for (char c : used)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    // With even draws, one given character is missed with probability (61/62)^2000, about 1e-14,
    // so a failure here points to the generator or the alphabet.
    EXPECT_EQ(used.size(), Utils::Random::AlphanumericLength); // 2000 draws reach all 62

    char buf[64];
    std::memset(buf, '#', sizeof(buf));
    r.fillText(buf, 63, "xyz"); // length 0: the whole C text
    EXPECT_EQ(buf[63], '#');    // no NUL, nothing past the end
    for (int i = 0; i < 63; ++i)
        EXPECT_TRUE(buf[i] == 'x' || buf[i] == 'y' || buf[i] == 'z') << buf[i];

    std::string two;
    r.appendText(two, 100, "ab", 1); // the given length limits the alphabet
    EXPECT_EQ(two, std::string(100, 'a'));
}

TEST(Random, EmptyAlphabetRaises)
{
    Utils::Random r;
    std::string out;
    char buf[4];
    // Without a length the alphabet is measured as C text; "" measures 0, which leaves nothing to
    // pick from.
    EXPECT_ANY_THROW(r.appendText(out, 3, ""));
    EXPECT_ANY_THROW(r.fillText(buf, 3, ""));
}

// Each byte equals its index, so a swapped or skipped byte shows in the text.
const uint8_t kBytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(Uuid, TextAndBack)
{
    std::string text = "id:";
    Utils::appendUuid(text, kBytes);
    EXPECT_EQ(text, "id:00010203-0405-0607-0809-0a0b0c0d0e0f");

    // Room for 36 characters and the NUL; the 'x' filling makes a missing terminator visible.
    char buf[37];
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(Utils::formatUuid(buf, kBytes), buf);
    EXPECT_STREQ(buf, "00010203-0405-0607-0809-0a0b0c0d0e0f");

    for (const char* t : {"00010203-0405-0607-0809-0a0b0c0d0e0f", "00010203-0405-0607-0809-0A0B0C0D0E0F"}) {
        Utils::EString cursor(t);
        uint8_t back[16] = {};
        Utils::parseUuid(back, cursor);
        EXPECT_EQ(std::memcmp(back, kBytes, 16), 0) << t;
        EXPECT_TRUE(cursor.empty());
    }

    std::string h;
    Utils::appendHexByte(h, 0xA5);
    Utils::appendHexByte(h, 0x0F);
    EXPECT_EQ(h, "a50f");
}

TEST(Uuid, ParseDoesNotValidate)
{
    uint8_t out[16];
    // Filled with a nonzero value so that the zeros expected below must have been written by the
    // parser.
    std::memset(out, 0xEE, sizeof(out));
    // "zz" counts as 0, "-" is skipped, the lone "5" is the 5th byte, the rest are 0.
    Utils::EString text("zz020304-5");
    Utils::parseUuid(out, text);
    const uint8_t expected[16] = {0x00, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);
    EXPECT_TRUE(text.empty());
}

TEST(Uuid, TextCheck)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    // Both misplaced-dash rows are 36 characters long, so a length check alone would accept them.
    const Case cases[] = {
        {"00010203-0405-0607-0809-0a0b0c0d0e0f", true},
        {"ABCDEF01-0405-0607-0809-0A0B0C0D0E0F", true},
        {"00010203-0405-0607-0809-0a0b0c0d0e0", false},   // 35
        {"00010203-0405-0607-0809-0a0b0c0d0e0f0", false}, // 37
        {"000102030-405-0607-0809-0a0b0c0d0e0f", false},  // dash moved
        {"00010203-0405-0607-08090a0b0c0d0e0f0", false},  // dash missing
        {"00010203-0405-0607-0809-0a0b0c0d0e0g", false},  // beyond f
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utils::isUuidText(Utils::EString(c.text)), c.valid) << c.text;
}

} // namespace
