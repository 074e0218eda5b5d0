// The robot's CREATE-TIMER and DELETE-TIMER at scale: n timers made with
// decreasing intervals (each due before every one made earlier, the worst
// order for a list kept sorted from one end), then each deleted by its id.
// Per timer, 1,000,000 pending beside 100,000 in the same run; goal: at most
// 1.5x (no step linear in the timers pending).
#include "Robot/RoboTimer.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

uint64_t fixedClock() { return 1000; }

void addThenDelete(benchmark::State& state, uint32_t timers)
{
    for (auto _ : state) {
        RoboTimerList list(fixedClock);
        for (uint32_t i = 0; i < timers; ++i)
            list.add(i, 0, {}, timers - i);
        benchmark::DoNotOptimize(list.size());
        for (uint32_t i = 0; i < timers; ++i)
            list.remove(i);
        benchmark::DoNotOptimize(list.empty());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * timers);
}

void BM_RobotTimers_Pending100k(benchmark::State& state) { addThenDelete(state, 100000); }
BENCHMARK(BM_RobotTimers_Pending100k)->Unit(benchmark::kMillisecond);

void BM_RobotTimers_Own(benchmark::State& state)
{
    addThenDelete(state, static_cast<uint32_t>(state.range(0)));
    bench::goal(state, "Pending100k", 1.5);
}
BENCHMARK(BM_RobotTimers_Own)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
