#pragma once
// Utils::TimezoneInfo: the local time zone in compact form (standard offset,
// daylight-saving offset, rule type), found by probing the C library's
// local-time conversion at fixed instants of 2024. Meeting requests send the
// record to the service as one 64-bit little-endian value, so its 8-byte
// layout is a wire format and must not change. The same object converts UTC
// to local time and does wall-clock arithmetic by its rule.
//
// Thread: any (no shared state; construction reads the process time zone).
// Ownership: a plain value; make a new one to see a changed time zone.

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace Utils {

class TimezoneInfo
{
public:
    enum RuleType : uint8_t {
        Unsupported = 0,   // the zone changes its offset by a rule not handled here
        NoDaylight = 1,
        European = 2,      // last Sunday of March 02:00 to last Sunday of October 02:00
        NorthAmerican = 3, // second Sunday of March 02:00 to first Sunday of November 02:00
    };

    // Probes the process time zone (re-read from TZ or the system setting).
    // A zone whose daylight saving follows no known rule gets type Unsupported,
    // daylightOffset = standardOffset, and a PNC log line; it stays usable.
    TimezoneInfo();

    // Whether daylight saving is in force at the UTC instant by the record's
    // rule; the rule's dates and hours are read on local standard time.
    // Always false for Unsupported and NoDaylight.
    bool isDaylight(uint32_t utc) const;

    // Broken-down local time of the UTC instant: UTC plus the offset in force,
    // converted as UTC (no further local-time lookup).
    void toLocal(uint32_t utc, std::tm& out) const;

    // UTC instant that lies the given number of seconds later / earlier by the
    // local wall clock: plain addition corrected by the offset difference when
    // the two instants lie on different sides of a daylight-saving change.
    // 32-bit arithmetic (wraps like the wire value).
    uint32_t addLocal(uint32_t utc, uint32_t seconds) const;
    uint32_t subtractLocal(uint32_t utc, uint32_t seconds) const;

    int16_t standardOffset = 0; // minutes east of UTC outside daylight saving
    int16_t daylightOffset = 0; // minutes east of UTC during daylight saving
    uint8_t ruleType = Unsupported;
    uint8_t reserved[3] = {0, 0, 0}; // always zero on the wire

private:
    uint32_t correct(uint32_t from, uint32_t to) const;
};

static_assert(sizeof(TimezoneInfo) == 8, "TimezoneInfo is an 8-byte wire record");
static_assert(offsetof(TimezoneInfo, standardOffset) == 0);
static_assert(offsetof(TimezoneInfo, daylightOffset) == 2);
static_assert(offsetof(TimezoneInfo, ruleType) == 4);
static_assert(offsetof(TimezoneInfo, reserved) == 5);

} // namespace Utils
