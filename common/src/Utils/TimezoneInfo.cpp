#include "Utils/TimezoneInfo.h"

#include "Log/Log.h"

#include <time.h>

namespace Utils {

namespace {

// Probe instants (00:00:00 UTC): a change between the first two means the
// North American start (second Sunday of March), between the second and the
// third the European one (last Sunday of March); the last is deep in summer.
constexpr time_t kJanuary1 = 1704067200;  // 2024-01-01
constexpr time_t kMarch23 = 1711152000;   // 2024-03-23
constexpr time_t kApril2 = 1712016000;    // 2024-04-02
constexpr time_t kMay1 = 1714521600;      // 2024-05-01

// Minutes east of UTC at a UTC midnight whose UTC day of the month is
// expectedDay: west of UTC the local date is still the day before.
int16_t probeOffset(time_t utc, int expectedDay)
{
    std::tm local{};
    localtime_r(&utc, &local);
    int minutes = local.tm_hour * 60 + local.tm_min;
    if (local.tm_mday != expectedDay)
        minutes -= 1440;
    return static_cast<int16_t>(minutes);
}

// Whether the n-th-Sunday change has happened by this day, on a day that is
// not itself a Sunday: the last Sunday on or before the day falls on or after
// firstDay (the first day on which that Sunday can fall).
bool sundayPassed(const std::tm& tm, int firstDay)
{
    return tm.tm_mday - tm.tm_wday >= firstDay;
}

// Within the week [firstDay, firstDay + 6] that holds the changing Sunday:
// after the change (from 02:00 on the Sunday itself)?
bool afterChange(const std::tm& tm, int firstDay)
{
    if (tm.tm_wday == 0)
        return tm.tm_hour >= 2;
    return sundayPassed(tm, firstDay);
}

bool europeanDaylight(const std::tm& tm)
{
    switch (tm.tm_mon) {
    case 2: // March: from the last Sunday (25..31)
        return tm.tm_mday >= 25 && afterChange(tm, 25);
    case 3: case 4: case 5: case 6: case 7: case 8:
        return true;
    case 9: // October: until the last Sunday (25..31)
        return tm.tm_mday < 25 || !afterChange(tm, 25);
    default:
        return false;
    }
}

bool northAmericanDaylight(const std::tm& tm)
{
    switch (tm.tm_mon) {
    case 2: // March: from the second Sunday (8..14)
        if (tm.tm_mday < 8)
            return false;
        return tm.tm_mday > 14 || afterChange(tm, 8);
    case 3: case 4: case 5: case 6: case 7: case 8: case 9:
        return true;
    case 10: // November: until the first Sunday (1..7)
        return tm.tm_mday <= 7 && !afterChange(tm, 1);
    default:
        return false;
    }
}

} // namespace

TimezoneInfo::TimezoneInfo()
{
    // localtime_r need not look at TZ again; a new record must see a zone
    // that changed since the last one.
    tzset();
    standardOffset = probeOffset(kJanuary1, 1);
    const int16_t march = probeOffset(kMarch23, 23);
    if (march != standardOffset) {
        daylightOffset = march;
        ruleType = NorthAmerican;
        return;
    }
    const int16_t april = probeOffset(kApril2, 2);
    if (april != standardOffset) {
        daylightOffset = april;
        ruleType = European;
        return;
    }
    daylightOffset = standardOffset;
    if (probeOffset(kMay1, 1) == standardOffset) {
        ruleType = NoDaylight;
        return;
    }
    ruleType = Unsupported;
    LOG(Log::PNC, "Unsuported Daylight Saving Type");
}

bool TimezoneInfo::isDaylight(uint32_t utc) const
{
    if (ruleType != European && ruleType != NorthAmerican)
        return false;
    const time_t standard = static_cast<time_t>(utc) + standardOffset * 60;
    std::tm tm{};
    gmtime_r(&standard, &tm);
    return ruleType == European ? europeanDaylight(tm) : northAmericanDaylight(tm);
}

void TimezoneInfo::toLocal(uint32_t utc, std::tm& out) const
{
    const int offset = isDaylight(utc) ? daylightOffset : standardOffset;
    const time_t local = static_cast<time_t>(utc) + offset * 60;
    gmtime_r(&local, &out);
}

uint32_t TimezoneInfo::correct(uint32_t from, uint32_t to) const
{
    const bool fromDaylight = isDaylight(from);
    const bool toDaylight = isDaylight(to);
    if (fromDaylight == toDaylight)
        return to;
    const uint32_t shift = static_cast<uint32_t>((daylightOffset - standardOffset) * 60);
    return toDaylight ? to - shift : to + shift;
}

uint32_t TimezoneInfo::addLocal(uint32_t utc, uint32_t seconds) const
{
    return correct(utc, utc + seconds);
}

uint32_t TimezoneInfo::subtractLocal(uint32_t utc, uint32_t seconds) const
{
    return correct(utc, utc - seconds);
}

} // namespace Utils
