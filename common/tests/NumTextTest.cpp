// NumText setters, prepend, and copies that must not point into the source.
#include "Utils/NumText.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Utils::NumText;

TEST(NumText, Setters)
{
    struct Case { std::function<void(NumText&)> set; const char* text; };
    // The cases sit at the ends of each range. For addresses they also show that the highest byte
    // is printed first: 0x0A00FF10 splits into 0A, 00, FF and 10, giving 10.0.255.16. setHex64
    // pads to 16 digits, so 255 becomes fourteen zeros and "ff".
    const Case cases[] = {
        {[](NumText& t) { t.setUInt64(0); }, "0"},
        {[](NumText& t) { t.setUInt64(UINT64_MAX); }, "18446744073709551615"},
        {[](NumText& t) { t.setInt64(0); }, "0"},
        {[](NumText& t) { t.setInt64(-7); }, "-7"},
        {[](NumText& t) { t.setInt64(INT64_MAX); }, "9223372036854775807"},
        {[](NumText& t) { t.setInt64(INT64_MIN); }, "-9223372036854775808"},
        {[](NumText& t) { t.setHex64(255); }, "00000000000000ff"},
        {[](NumText& t) { t.setHex64(0xFEDCBA9876543210u); }, "fedcba9876543210"},
        {[](NumText& t) { t.setIPv4(0); }, "0.0.0.0"},
        {[](NumText& t) { t.setIPv4(0x7F000001u); }, "127.0.0.1"},
        {[](NumText& t) { t.setIPv4(0xFFFFFFFFu); }, "255.255.255.255"},
        {[](NumText& t) { t.setIPv4(0x0A00FF10u); }, "10.0.255.16"},
    };
    // One object serves all cases, so leftovers of a longer text would show in a shorter one, as
    // when "0" follows the 20 characters of INT64_MIN.
    NumText reused;
    reused.setInt64(INT64_MIN); // each setter replaces the previous text
    for (const auto& c : cases) {
        c.set(reused);
        EXPECT_EQ(reused.toString(), c.text);
    }
}

TEST(NumText, PrependStaysInsideTheBuffer)
{
    NumText t;
    t.setUInt64(42);
    EXPECT_TRUE(t.prepend('+'));
    EXPECT_EQ(t.toString(), "+42");

    t.setInt64(INT64_MIN); // the longest text
    for (int i = 0; i < NumText::PrependRoom; ++i)
        EXPECT_TRUE(t.prepend('('));
    // Ends only when prepend returns false, so it uses up whatever room is left beyond
    // PrependRoom; the check on the ending then shows that the number itself was not overwritten.
    while (t.prepend('x')) {
    }
    EXPECT_FALSE(t.prepend('x')); // full: refused, not written outside
    EXPECT_TRUE(t.view().ends_with("(-9223372036854775808"));

    NumText empty;
    EXPECT_TRUE(empty.prepend('-'));
    EXPECT_EQ(empty.toString(), "-");
}

TEST(NumText, CopyOwnsItsText)
{
    // Held on the heap so that reset() ends the source's life while both copies live on.
    auto source = std::make_unique<NumText>();
    source->setUInt64(12345);
    source->prepend('#');
    NumText copy(*source);
    NumText assigned;
    assigned = *source;
    source.reset(); // a copy pointing into the source would now read freed memory
    EXPECT_EQ(copy.toString(), "#12345");
    EXPECT_EQ(assigned.toString(), "#12345");
    copy.prepend('!');
    EXPECT_EQ(copy.toString(), "!#12345");
}

} // namespace
