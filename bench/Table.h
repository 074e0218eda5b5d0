#pragma once
// What a benchmark adds to the closing table of scripts/bench.sh
// (bench/README.md gives the whole convention): the figures
// come from the benchmark names (BM_<Metric>_Own beside BM_<Metric>_<Peer>
// with the same arguments); these helpers add the goals, as counters that the
// script reads and the console shows.
//
// Thread: the benchmark's.

#include <benchmark/benchmark.h>

#include <string>

namespace bench {

// On BM_<Metric>_Own: its cost may be at most maxRatio times that of
// BM_<Metric>_<peer> (time per item; 1.5 = "within 1.5x of the peer").
inline void goal(benchmark::State& state, const std::string& peer, double maxRatio)
{
    state.counters["goal_vs_" + peer] = maxRatio;
}

// A limit for one of the benchmark's own counters, shown as a row of its
// own: the counter at most (a cost: allocations, latency) or at least (a
// rate) the limit.
inline void atMost(benchmark::State& state, const std::string& counter, double limit)
{
    state.counters[counter + "_max"] = limit;
}
inline void atLeast(benchmark::State& state, const std::string& counter, double limit)
{
    state.counters[counter + "_min"] = limit;
}

} // namespace bench
