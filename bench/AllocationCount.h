#pragma once
// Allocation counting for the benchmarks, in a pass of its own. The timed
// pass runs with the C library's malloc untouched; scripts/bench.sh then
// runs the benchmarks that count once more with the counting library
// preloaded (alloc/Counter.cpp, LD_PRELOAD), and the table takes their
// allocation figures from that pass.
//
//   bench::AllocationCount allocations;       // before the loop
//   for (auto _ : state) ...
//   allocations.report(state, "allocs/packet", packets);
//
// In the timed pass report() sets the counter to NaN ("nan" in the console):
// the benchmark counts, but only in the counting pass.
//
// Thread: any; the count is per thread (a benchmark sees its own thread's
// allocations).

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

// Whether the counting library is loaded (the counting pass).
bool countingAllocations() noexcept;
// Allocations made so far on the calling thread; 0 when not counting.
uint64_t allocations() noexcept;

class AllocationCount
{
public:
    AllocationCount() noexcept : m_start(allocations()) {}

    // Sets the counter name to the allocations since construction per unit
    // (a packet, a record...); NaN when not counting.
    void report(benchmark::State& state, const char* name, double units) const;

private:
    uint64_t m_start;
};

} // namespace bench
