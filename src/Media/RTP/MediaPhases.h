#pragma once
// MediaPhases: the phases of the 20 ms clocks of the legs on one thread.
// Every leg sends one packet per period; when all of them fall due on the
// same grid point, the last leg of that point waits for the work of all the
// others and its packet leaves late. Spreading them over the period bounds
// that wait, but every distinct phase costs the thread one more wake-up per
// period. So a starting leg joins the first phase (in scan order) that holds
// fewer than legsPerPhase running legs, and only once every phase is that
// full, the least used one; a leg that stops gives its phase back. Up to
// legsPerPhase legs thus tick together on the plain grid, and N legs fall
// due in about N / legsPerPhase groups, at most one per millisecond.
//
//   MediaPhases phases(20, 16);
//   uint32_t p = phases.acquire();   // 16 times 0, then 16 times 7, 14, 1, ...
//   ...
//   phases.release(p);
//
// Phases are scanned with a stride coprime with the period, so that a few
// groups already sit far apart (two groups: 0 and 7 ms).
//
// Thread: the thread of the legs it serves, the loop given to the
// constructor (no locking). Ownership: one per io_context and period, held
// by the io_context's MediaScheduler.

#include "ASIO/Fwd.h"

#include <cstdint>
#include <vector>

class MediaPhases
{
public:
    // Legs that tick together before the next phase opens: their steps (a
    // frame read, a sendto, the echo's receive and decode) take well under
    // a millisecond together.
    static constexpr uint32_t kLegsPerPhase = 16;

    // io: the loop of the legs (checked by acquire); null for a table of
    // no loop.
    explicit MediaPhases(uint32_t periodMs = 20, uint32_t legsPerPhase = kLegsPerPhase,
                         boost::asio::io_context* io = nullptr);

    // The first phase in scan order with room, else the least used one (the
    // first in scan order among equals).
    uint32_t acquire();
    // Gives back a phase taken by acquire(); others are ignored.
    void release(uint32_t phase) noexcept;
    // The running legs on this phase.
    uint32_t users(uint32_t phase) const noexcept { return phase < m_users.size() ? m_users[phase] : 0; }
    uint32_t period() const noexcept { return static_cast<uint32_t>(m_users.size()); }

private:
    boost::asio::io_context* m_io;
    std::vector<uint32_t> m_users;
    uint32_t m_legsPerPhase;
    uint32_t m_stride = 1;
};
