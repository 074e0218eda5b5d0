#pragma once
// MediaPhases: the phases of the 20 ms clocks of the legs on one thread.
// Every leg sends one packet per period; when all of them fall due on the
// same grid point, the last leg of that point waits for the work of all the
// others and its packet leaves late. A leg that starts takes the phase used
// by the fewest running legs, so N legs fall due in N / period groups spread
// over the period; a leg that stops gives its phase back.
//
//   MediaPhases phases(20);
//   uint32_t p = phases.acquire();   // 0, then 7, 14, 1, 8, ... (all 20 once)
//   ...
//   phases.release(p);
//
// Phases are scanned with a stride coprime with the period, so that a few
// legs already sit far apart (two legs: 0 and 7 ms) and every phase is used
// once before any is used twice.
//
// Thread: the thread of the legs it serves (no locking). Ownership: one per
// io_context, held by it (MediaLeg reaches it through the io_context).

#include <cstdint>
#include <vector>

class MediaPhases
{
public:
    explicit MediaPhases(uint32_t periodMs = 20);

    // The least used phase (the first in scan order among equals).
    uint32_t acquire();
    // Gives back a phase taken by acquire(); others are ignored.
    void release(uint32_t phase) noexcept;
    // The running legs on this phase.
    uint32_t users(uint32_t phase) const noexcept { return phase < m_users.size() ? m_users[phase] : 0; }
    uint32_t period() const noexcept { return static_cast<uint32_t>(m_users.size()); }

private:
    std::vector<uint32_t> m_users;
    uint32_t m_stride = 1;
};
