#pragma once
// A benchmark whose figure depends on the state of the process measures in
// a process of its own. Memory is the case: a heap that earlier benchmarks
// grew and freed serves a new one without growing, so the same benchmark
// read 0 KB after some and its full cost after others. The benchmark
// binary is started again with that one benchmark; it measures there and
// its counters are copied back to this run's result.
//
//   void BM_MemoryPerLeg(benchmark::State& state)
//   {
//       bench::FreshProcess fresh(state, "BM_MemoryPerLeg/200");
//       if (!fresh.measuresHere())
//           return; // the counters came from the fresh process
//       for (auto _ : state) ...
//       state.counters["rss_kb_per_leg"] = ...;
//   }                 // the fresh process hands its counters back here
//
// In the fresh process the benchmark runs once, without repetitions; each
// repetition of this run starts a fresh process of its own. The benchmark
// is skipped (with the reason) when the fresh process fails.
//
// Thread: the benchmark's.

#include <benchmark/benchmark.h>

#include <string>

namespace bench {

class FreshProcess
{
public:
    // name: the benchmark's name with its arguments ("BM_X/200"), without
    // the run modifiers.
    FreshProcess(benchmark::State& state, const std::string& name);
    // In the fresh process: writes the benchmark's counters for the run
    // that started it.
    ~FreshProcess();
    FreshProcess(const FreshProcess&) = delete;
    FreshProcess& operator=(const FreshProcess&) = delete;

    // Whether this process is the fresh one, which measures.
    bool measuresHere() const noexcept { return !m_resultPath.empty(); }

private:
    benchmark::State& m_state;
    std::string m_resultPath; // where the fresh process writes its counters
};

} // namespace bench
