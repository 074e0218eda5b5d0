/*
 * Reads the monotonic clocks and gives elapsed time as the difference from a start value captured
 * at static initialisation.
 */
#include "Utils/Time.h"

#include <ctime>

namespace Utils {

int64_t monotonicMsec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12345; the fraction is dropped.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t monotonicNsec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {
int64_t coarseMonotonicMsec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Captured by static initialisation, before main runs.
const int64_t g_startMsec = monotonicMsec();
// Taken from the coarse clock itself: it lags the precise one, whose start value could make early
// differences negative.
const int64_t g_startCoarseMsec = coarseMonotonicMsec();
const int64_t g_startNsec = monotonicNsec();
} // namespace

int64_t msecSinceStart() { return monotonicMsec() - g_startMsec; }
int64_t nsecSinceStart() { return monotonicNsec() - g_startNsec; }
int64_t coarseMsecSinceStart() { return coarseMonotonicMsec() - g_startCoarseMsec; }

} // namespace Utils
