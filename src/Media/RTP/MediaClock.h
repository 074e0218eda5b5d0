#pragma once
// MediaClock: the 20 ms grid of a call leg's media. It tells when the next
// tick is due and, for a tick that fired, how many periods have passed; the
// leg runs one step per tick whatever that number is, so frames missed in a
// stall are skipped, never caught up.
//
// The grid may be shifted by a phase (0 to period - 1 ms): its points are
// then phase, phase + 20, phase + 40... Legs on one thread take different
// phases (MediaPhases) so that they do not all fall due at the same moment.
//
//   MediaClock clock;                       // 20 ms, 4 ms early tolerance
//   wait(clock.start(now));                 // first grid point after now
//   MediaClock::Tick t = clock.tick(now);   // t.periods, then wait(t.delayMs)
//
// Times are milliseconds of a monotonic clock (Utils::msecSinceStart in the
// program, anything in tests).
//
// Thread: the owner's. Ownership: a value inside its leg.

#include <cstdint>

class MediaClock
{
public:
    struct Params {
        uint32_t periodMs = 20;
        // A tick this early still counts as on time.
        uint32_t toleranceMs = 4;
    };

    struct Tick {
        uint64_t periods = 0;  // grid points passed since the deadline (0: early)
        uint64_t gridTime = 0; // the tick's time rounded to the grid
        uint64_t delayMs = 0;  // from now to the next deadline
    };

    MediaClock() = default;
    explicit MediaClock(Params params) : m_params(params) {}

    // Sets the first deadline, the first grid point after now; gives the
    // delay to it.
    uint64_t start(uint64_t now);
    // A tick at now: counts the periods passed and moves the deadline to the
    // grid point after them.
    Tick tick(uint64_t now);

    // Shifts the grid; takes effect at the next start().
    void setPhase(uint32_t phaseMs) noexcept { m_phase = m_params.periodMs ? phaseMs % m_params.periodMs : 0; }
    uint32_t phase() const noexcept { return m_phase; }

    uint64_t nextDeadline() const noexcept { return m_next; }
    const Params& params() const noexcept { return m_params; }

private:
    uint64_t delayTo(uint64_t now) const noexcept { return m_next > now ? m_next - now : 0; }
    // The last grid point at or before t (0 when t is before the first one).
    uint64_t gridPointAtOrBefore(uint64_t t) const noexcept;

    Params m_params;
    uint64_t m_next = 0;
    uint32_t m_phase = 0;
};
