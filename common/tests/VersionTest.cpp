/*
 * Checks how Version reads text, packs its three numbers into 32 bits and compares, and how
 * AppVersion collects library versions. Text is split at dots, and bad text raises a runtime_error
 * with one of two messages, depending on whether the number of parts or an empty part is at fault.
 */
#include "Utils/AppVersion.h"
#include "Utils/Version.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Utils::Version;

constexpr const char* kWrongFormat = "Wrong format of version string";
constexpr const char* kMalformed = "Version string is malformed";

TEST(Version, ParsesText)
{
    struct Case
    {
        const char* text;
        const char* error; // null: parses
        int32_t major, minor, build;
    };
    // One trailing dot is accepted, and a part gives its leading number, so 17beta is 17 and a is
    // 0. "1.2" has too few parts, whereas "1..2" has three with an empty one in the middle.
    const Case cases[] = {
        {"1.50.0", nullptr, 1, 50, 0},
        {"1.2.3.", nullptr, 1, 2, 3},
        {"a.b.c", nullptr, 0, 0, 0},
        {"2.0.17beta", nullptr, 2, 0, 17},
        {"-1.+2.3", nullptr, -1, 2, 3},
        {"", kWrongFormat, 0, 0, 0},
        {"1.2", kWrongFormat, 0, 0, 0},
        {"1.2.3.4", kWrongFormat, 0, 0, 0},
        {"1..2", kMalformed, 0, 0, 0},
        {".1.2", kMalformed, 0, 0, 0},
        {"1.2.3..", kMalformed, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.error) {
            try {
                Version v(c.text);
                ADD_FAILURE() << "parsed as " << v.toString();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        const Version v(c.text);
        EXPECT_EQ(v.major(), c.major);
        EXPECT_EQ(v.minor(), c.minor);
        EXPECT_EQ(v.build(), c.build);
    }
}

TEST(Version, PackedAndTextForms)
{
    // Major takes the top 8 bits, minor the next 8 and build the low 16: 50 is 0x32, giving
    // 0x01320000.
    EXPECT_EQ(Version(1, 50, 0).packed(), 0x01320000u);
    EXPECT_TRUE(Version(0x01320000u).isEqual(Version(1, 50, 0)));
    EXPECT_EQ(Version(0xFFFFFFFFu).toString(), "255.255.65535");
    // 256 shifted by 16 lands in the major byte as 0x01000000, and 65536 in the minor byte as
    // 0x00010000.
    EXPECT_EQ(Version(0, 256, 65536).packed(), 0x01010000u); // parts spill into their neighbour
    EXPECT_EQ(Version(2, 0, 17).toString(), "2.0.17");
    EXPECT_EQ(Version().toString(), "0.0.0");
}

TEST(Version, Compares)
{
    struct Case
    {
        Version a, b;
        // differentNotOlder looks at major and minor to decide what is older: 1.2.3 against 1.2.4
        // is true despite the lower build, but 1.1.9 against 1.2.0 is false.
        bool less, lessMajorMinor, equal, differentNotOlder;
    };
    const Case cases[] = {
        {{1, 2, 3}, {1, 2, 4}, true, false, false, true},
        {{1, 2, 4}, {1, 2, 3}, false, false, false, true},
        {{1, 1, 9}, {1, 2, 0}, true, true, false, false},
        {{1, 2, 0}, {1, 1, 9}, false, false, false, true},
        {{2, 0, 0}, {1, 9, 9}, false, false, false, true},
        {{1, 2, 3}, {1, 2, 3}, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.toString() + " vs " + c.b.toString());
        EXPECT_EQ(c.a.isLess(c.b), c.less);
        EXPECT_EQ(c.a.isLessMajorMinor(c.b), c.lessMajorMinor);
        EXPECT_EQ(c.a.isEqual(c.b), c.equal);
        EXPECT_EQ(c.a.isDifferent(c.b), !c.equal);
        EXPECT_EQ(c.a.isDifferentNotOlder(c.b), c.differentNotOlder);
    }
}

TEST(AppVersion, FirstRegistrationOfANameWins)
{
    Utils::AppVersion app("robot", 3, 1, 4);
    // Registers "Lib common" first, so the 9.9.9 added under that name is dropped although it is
    // higher. The expected 1.50.0 has to follow the library's own version.
    Utils::addCommonLibVersion(app);
    app.addLibrary("Lib common", Version(9, 9, 9));
    app.addLibrary("Lib other", Version(0, 52, 0));
    ASSERT_EQ(app.libraries().size(), 2u);
    EXPECT_EQ(app.libraries()[0].name, "Lib common");
    EXPECT_EQ(app.libraries()[0].version.toString(), "1.50.0");
    EXPECT_EQ(app.libraries()[1].name, "Lib other");
    EXPECT_EQ(app.name(), "robot");
    EXPECT_EQ(app.toString(), "3.1.4");
}

} // namespace
