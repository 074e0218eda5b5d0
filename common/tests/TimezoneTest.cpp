/*
 * Checks the time zone record and the process clock. A record comes either from probe, which sets
 * TZ and lets the TimezoneInfo constructor examine that zone, or from record, which fills the
 * fields by hand so that the rules can be tested apart from probing. The rules are then checked at
 * their exact change instants, against the C library hour by hour, and in wall-clock arithmetic.
 * TZ is shared by the whole process, so the tests that call probe hold a ZoneGuard.
 */
#include "Utils/Time.h"
#include "Utils/TimezoneInfo.h"
#include "support/LogCapture.h"
#include "support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

using Utils::TimezoneInfo;

// Takes a calendar month from 1 to 12 and a full year, while std::tm counts months from 0 and
// years from 1900. timegm reads the fields as UTC, so the result doesn't depend on the TZ a test
// has set.
uint32_t utcOf(int year, int month, int day, int hour, int minute)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return static_cast<uint32_t>(timegm(&tm));
}

// The constructor probes whatever zone the process has; overwriting the two offsets and the rule
// replaces what it found. Offsets are in minutes, so -300 is five hours behind UTC.
TimezoneInfo record(uint8_t rule, int16_t standard, int16_t daylight)
{
    TimezoneInfo tz;
    tz.ruleType = rule;
    tz.standardOffset = standard;
    tz.daylightOffset = daylight;
    return tz;
}

// Puts the process time zone back when it goes.
class ZoneGuard
{
public:
    ZoneGuard()
    {
        // The text is copied because a later setenv may invalidate the pointer from getenv. An
        // unset TZ leaves m_saved without a value, which the destructor must tell apart from a TZ
        // set to empty text.
        if (const char* old = std::getenv("TZ"))
            m_saved = old;
    }
    ~ZoneGuard()
    {
        if (m_saved)
            setenv("TZ", m_saved->c_str(), 1);
        else
            unsetenv("TZ");
        // Changing the environment alone doesn't update the C library's zone data; tzset makes it
        // read the restored value.
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    std::optional<std::string> m_saved;
};

// Sets TZ before constructing, since the constructor reads the zone. The setting stays in force
// after the return, which ToLocalMatchesTzDatabase uses for its localtime_r calls, so the caller
// needs a ZoneGuard.
TimezoneInfo probe(const char* zone)
{
    setenv("TZ", zone, 1);
    return TimezoneInfo();
}

// GoogleTest builds a new fixture object for each test, so the guard saves TZ before the test body
// and restores it afterwards, even when an assertion ends the body early.
class Timezone : public ::testing::Test
{
    ZoneGuard m_zone;
};

TEST_F(Timezone, ProbingFindsOffsetsAndRule)
{
    struct Case {
        const char* zone;
        int16_t standard, daylight;
        uint8_t rule;
    };
    // Zones without daylight time carry the same offset twice. In the last row the POSIX string
    // counts hours west of UTC, so EST5 becomes -300; M3.2.0 is the second Sunday of March and
    // M11.1.0 the first Sunday of November, which must give the same rule as New York.
    const Case cases[] = {
        {"America/New_York", -300, -240, TimezoneInfo::NorthAmerican},
        {"America/St_Johns", -210, -150, TimezoneInfo::NorthAmerican},
        {"Europe/Berlin", 60, 120, TimezoneInfo::European},
        {"Europe/London", 0, 60, TimezoneInfo::European},
        {"Asia/Tokyo", 540, 540, TimezoneInfo::NoDaylight},
        {"Asia/Kolkata", 330, 330, TimezoneInfo::NoDaylight},
        {"America/Sao_Paulo", -180, -180, TimezoneInfo::NoDaylight},
        {"UTC", 0, 0, TimezoneInfo::NoDaylight},
        // Summer in January: the change in April is caught only by the May probe.
        {"Australia/Sydney", 660, 660, TimezoneInfo::Unsupported},
        {"EST5EDT,M3.2.0,M11.1.0", -300, -240, TimezoneInfo::NorthAmerican},
    };
    for (const Case& c : cases) {
        const TimezoneInfo tz = probe(c.zone);
        EXPECT_EQ(tz.standardOffset, c.standard) << c.zone;
        EXPECT_EQ(tz.daylightOffset, c.daylight) << c.zone;
        EXPECT_EQ(tz.ruleType, c.rule) << c.zone;
    }
}

TEST_F(Timezone, WireValueIsLittleEndianRecord)
{
    const TimezoneInfo tz = probe("Europe/Berlin");
    uint64_t wire = 0;
    std::memcpy(&wire, &tz, sizeof wire);
    // Read from the low end on a little-endian machine: 0x003C is the standard offset 60, 0x0078
    // the daylight offset 120, and the next byte, 2, the rule. The bytes after it must be zero, so
    // reordering or widening a field breaks this value.
    EXPECT_EQ(wire, 0x000000020078003CULL);
}

TEST_F(Timezone, NewRecordSeesChangedZone)
{
    EXPECT_EQ(probe("Asia/Tokyo").standardOffset, 540);
    EXPECT_EQ(probe("Europe/Berlin").standardOffset, 60);
}

TEST(TimezoneRule, DaylightBoundaries)
{
    using T = TimezoneInfo;
    // Local standard time 02:00 is turned into UTC by subtracting the standard offset. Berlin, at
    // 60, changes at 01:00 UTC, so 00:59 and 01:00 straddle the change; New York, at -300, changes
    // at 07:00 UTC. Both the spring and autumn changes are measured in standard time.
    struct Case {
        uint8_t rule;
        int16_t standard, daylight;
        uint32_t utc;
        bool daylightExpected;
    };
    // Changes happen at 02:00 local standard time.
    const Case cases[] = {
        {T::European, 60, 120, utcOf(2024, 3, 31, 0, 59), false},
        {T::European, 60, 120, utcOf(2024, 3, 31, 1, 0), true},
        {T::European, 60, 120, utcOf(2024, 3, 25, 12, 0), false}, // Monday before the last Sunday
        {T::European, 60, 120, utcOf(2024, 10, 27, 0, 59), true},
        {T::European, 60, 120, utcOf(2024, 10, 27, 1, 0), false},
        {T::European, 60, 120, utcOf(2024, 10, 26, 23, 0), true},
        {T::NorthAmerican, -300, -240, utcOf(2024, 3, 10, 6, 59), false},
        {T::NorthAmerican, -300, -240, utcOf(2024, 3, 10, 7, 0), true},
        {T::NorthAmerican, -300, -240, utcOf(2024, 11, 3, 6, 59), true},
        {T::NorthAmerican, -300, -240, utcOf(2024, 11, 3, 7, 0), false},
        // The second Sunday of March on the 14th, the first of November on the 7th.
        {T::NorthAmerican, -300, -240, utcOf(2021, 3, 14, 5, 0), false},
        {T::NorthAmerican, -300, -240, utcOf(2021, 3, 14, 6, 59), false},
        {T::NorthAmerican, -300, -240, utcOf(2021, 3, 14, 7, 0), true},
        {T::NorthAmerican, -300, -240, utcOf(2021, 11, 7, 5, 0), true},
        {T::NorthAmerican, -300, -240, utcOf(2021, 11, 7, 6, 59), true},
        {T::NorthAmerican, -300, -240, utcOf(2021, 11, 7, 7, 0), false},
        {T::NorthAmerican, -300, -240, utcOf(2027, 3, 14, 6, 59), false},
        {T::NorthAmerican, -300, -240, utcOf(2027, 11, 7, 6, 59), true},
        {T::NorthAmerican, -300, -240, utcOf(2032, 3, 14, 6, 59), false},
        {T::NorthAmerican, -300, -240, utcOf(2032, 11, 7, 6, 59), true},
        {T::NoDaylight, 540, 540, utcOf(2024, 7, 1, 0, 0), false},
        {T::Unsupported, 660, 660, utcOf(2024, 1, 1, 0, 0), false},
    };
    for (const Case& c : cases) {
        const TimezoneInfo tz = record(c.rule, c.standard, c.daylight);
        // The rule is a uint8_t, which a stream would print as a character, hence the cast to int.
        EXPECT_EQ(tz.isDaylight(c.utc), c.daylightExpected)
            << "rule " << int(c.rule) << " at " << c.utc;
    }
}

// Every hour from 2020 to 2035, toLocal agrees with the tz database. The
// North American rule ends at 02:00 standard time, an hour after the real
// change at 02:00 daylight time: that hour alone is known to differ.
TEST_F(Timezone, ToLocalMatchesTzDatabase)
{
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "UTC"}) {
        const TimezoneInfo tz = probe(zone);
        const bool northAmerican = tz.ruleType == TimezoneInfo::NorthAmerican;
        int mismatches = 0;
        // Starting at half past keeps the samples away from the change instants, which fall on
        // full hours, while a step of 3600 still visits each hour once.
        for (time_t t = utcOf(2020, 1, 1, 0, 30); t < utcOf(2036, 1, 1, 0, 0); t += 3600) {
            std::tm real{};
            std::tm ours{};
            localtime_r(&t, &real);
            tz.toLocal(static_cast<uint32_t>(t), ours);
            // On 7 November 2021 at 06:30 UTC the tz database already shows 01:30 standard time,
            // while the rule holds daylight time until 07:00 UTC. tm_mon 10 is November, and a
            // Sunday dated 7 or less is the first one.
            const bool endHour = northAmerican && real.tm_mon == 10 && real.tm_wday == 0 &&
                                 real.tm_mday <= 7 && real.tm_hour == 1 && !real.tm_isdst;
            if (endHour) {
                EXPECT_TRUE(tz.isDaylight(static_cast<uint32_t>(t)));
                continue;
            }
            EXPECT_EQ(tz.isDaylight(static_cast<uint32_t>(t)), real.tm_isdst > 0) << zone << " " << t;
            const bool same = ours.tm_year == real.tm_year && ours.tm_mon == real.tm_mon &&
                              ours.tm_mday == real.tm_mday && ours.tm_hour == real.tm_hour &&
                              ours.tm_min == real.tm_min && ours.tm_wday == real.tm_wday;
            // The counter rises only on a mismatch, and reports stop after three per zone, because
            // a wrong offset would otherwise print a failure for well over a hundred thousand
            // hours.
            if (!same && ++mismatches <= 3)
                ADD_FAILURE() << zone << ": toLocal differs at " << t;
        }
    }
}

// The given seconds move the local clock, not UTC. New York at 05:00 UTC on 14 March 2021 shows
// 00:00; three hours on the clock lead to 03:00 daylight time, which is 07:00 UTC, so just two
// real hours pass.
TEST(TimezoneRule, WallClockArithmeticAcrossChanges)
{
    using T = TimezoneInfo;
    const TimezoneInfo berlin = record(T::European, 60, 120);
    const TimezoneInfo newYork = record(T::NorthAmerican, -300, -240);
    const TimezoneInfo tokyo = record(T::NoDaylight, 540, 540);
    // Unsigned, so the rows cast it to int32_t before negating; -day itself would wrap to
    // 4294880896.
    const uint32_t day = 86400;
    struct Case {
        const TimezoneInfo* tz;
        uint32_t from;  // UTC
        int32_t seconds; // > 0 addLocal, < 0 subtractLocal
        uint32_t expected;
    };
    const Case cases[] = {
        // Noon to noon across the spring change: one hour less than plain.
        {&berlin, utcOf(2024, 3, 30, 11, 0), day, utcOf(2024, 3, 31, 10, 0)},
        {&berlin, utcOf(2024, 3, 31, 10, 0), -int32_t(day), utcOf(2024, 3, 30, 11, 0)},
        // Across the autumn change: one hour more.
        {&berlin, utcOf(2024, 10, 26, 10, 0), day, utcOf(2024, 10, 27, 11, 0)},
        {&berlin, utcOf(2024, 10, 27, 11, 0), -int32_t(day), utcOf(2024, 10, 26, 10, 0)},
        // Same side of a change: plain arithmetic.
        {&berlin, utcOf(2024, 7, 1, 10, 0), 3600, utcOf(2024, 7, 1, 11, 0)},
        {&berlin, utcOf(2024, 1, 10, 11, 0), -int32_t(day), utcOf(2024, 1, 9, 11, 0)},
        // 2021: changes on the 14th of March and the 7th of November.
        {&newYork, utcOf(2021, 3, 14, 5, 0), 3 * 3600, utcOf(2021, 3, 14, 7, 0)},
        {&newYork, utcOf(2021, 3, 13, 17, 0), day, utcOf(2021, 3, 14, 16, 0)},
        {&newYork, utcOf(2021, 11, 6, 16, 0), day, utcOf(2021, 11, 7, 17, 0)},
        {&newYork, utcOf(2032, 11, 7, 16, 0), -int32_t(day), utcOf(2032, 11, 6, 15, 0)},
        {&tokyo, utcOf(2024, 3, 30, 3, 0), day, utcOf(2024, 3, 31, 3, 0)},
    };
    for (const Case& c : cases) {
        const uint32_t got = c.seconds >= 0 ? c.tz->addLocal(c.from, uint32_t(c.seconds))
                                            : c.tz->subtractLocal(c.from, uint32_t(-c.seconds));
        EXPECT_EQ(got, c.expected) << "from " << c.from << " by " << c.seconds;
    }
}

TEST(Clock, SinceStartNeverDecreasesAndAgrees)
{
    int64_t last = Utils::msecSinceStart();
    EXPECT_GE(last, 0);
    for (int i = 0; i < 1000; ++i) {
        const int64_t now = Utils::msecSinceStart();
        // Equal readings are allowed, as many calls fit into one millisecond.
        ASSERT_GE(now, last);
        last = now;
    }
    const int64_t nsec = Utils::nsecSinceStart();
    const int64_t msec = Utils::msecSinceStart();
    // nsec is read first, so in milliseconds it may exceed msec by rounding at most. The lower
    // bound leaves a second for the process to be held up between the two calls.
    EXPECT_LE(nsec / 1000000, msec + 1);
    EXPECT_GE(nsec / 1000000, msec - 1000);
}

class TimezoneLog : public support::LoggerFixture
{
    ZoneGuard m_zone;
};

// Only a zone whose rule is not handled is reported; it is still usable.
TEST_F(TimezoneLog, UnsupportedRuleIsReported)
{
    int reported = 0;
    for (const char* zone : {"Australia/Sydney", "Europe/Berlin", "Asia/Tokyo"}) {
        support::StringHandler handler(0xFFFFFFFF);
        add(handler);
        const TimezoneInfo tz = probe(zone);
        // The handler is destroyed at the end of this pass, so it has to leave the logger first,
        // and m_added is emptied with it.
        Log::Logger::removeHandler(&handler);
        m_added.clear();
        const std::vector<std::string> lines = handler.lines();
        if (tz.ruleType != TimezoneInfo::Unsupported) {
            EXPECT_TRUE(lines.empty()) << zone << ": " << handler.text();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << handler.text();
        ++reported;
        const std::string got = support::brief(lines[0]);
        EXPECT_EQ(got.substr(0, 4), "PNC ");
        // The search starts behind the four characters of "PNC ", finds the space after the second
        // word, and keeps the message that follows.
        EXPECT_EQ(got.substr(got.find(' ', 4) + 1), "Unsuported Daylight Saving Type");
        EXPECT_FALSE(tz.isDaylight(utcOf(2024, 1, 15, 0, 0)));
    }
    // Without this count the test would also pass if no zone came back as Unsupported.
    EXPECT_EQ(reported, 1);
}

} // namespace
