#pragma once
// Monotonic clocks measured from the start of the process: the time base of
// every time-out, duration and rate limit. Thread: any.

#include <cstdint>

namespace Utils {

int64_t monotonicMsec();   // seconds * 1000 + nanoseconds / 1e6
int64_t monotonicNsec();   // seconds * 1e9 + nanoseconds
int64_t msecSinceStart();  // never decreases; ~0 when main starts
int64_t nsecSinceStart();

} // namespace Utils
