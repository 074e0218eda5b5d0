/*
 * Finds the counting library's entry by name at run time, so the program needs no link to it;
 * without the entry allocations() gives 0 and report() writes NaN.
 */
#include "AllocationCount.h"

#include <dlfcn.h>

#include <limits>

namespace bench {

namespace {

using CountFunction = uint64_t (*)();

// The counting library's entry, when it is preloaded.
CountFunction countFunction() noexcept
{
    // The look-up runs once, on the first call, and its result is kept, null included.
    static const auto function = reinterpret_cast<CountFunction>(dlsym(RTLD_DEFAULT, "benchAllocationCount"));
    return function;
}

} // namespace

bool countingAllocations() noexcept
{
    return countFunction() != nullptr;
}

uint64_t allocations() noexcept
{
    const CountFunction function = countFunction();
    return function ? function() : 0;
}

void AllocationCount::report(benchmark::State& state, const char* name, double units) const
{
    if (!countingAllocations() || units <= 0) {
        state.counters[name] = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    state.counters[name] = static_cast<double>(allocations() - m_start) / units;
}

} // namespace bench
