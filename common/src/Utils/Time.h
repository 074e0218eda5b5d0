#pragma once
// Monotonic clocks measured from the start of the process: the time base of
// every time-out, duration and rate limit. Thread: any.

#include <cstdint>

namespace Utils {

int64_t monotonicMsec();   // seconds * 1000 + nanoseconds / 1e6
int64_t monotonicNsec();   // seconds * 1e9 + nanoseconds
int64_t msecSinceStart();  // never decreases; ~0 when main starts
int64_t nsecSinceStart();
// As msecSinceStart from the kernel's tick-granular clock (a few ms behind at
// most): for checks over minutes, where the precise clock's cost shows.
int64_t coarseMsecSinceStart();

} // namespace Utils
