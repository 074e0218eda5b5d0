/*
 * Times one copy and release of a RefObj handle per iteration.
 */
#include "RefObj.h"

#include <benchmark/benchmark.h>

namespace {

struct Obj : RefObj
{
};

void BM_HandleCopy(benchmark::State& state)
{
    RefObj::Ptr<Obj> p(new Obj);
    for (auto _ : state) {
        RefObj::Ptr<Obj> copy = p;
        // Keeps the compiler from optimizing the unused copy away.
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_HandleCopy);

} // namespace
