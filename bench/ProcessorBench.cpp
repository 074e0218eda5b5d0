// Latency of work crossing threads: a closure posted from one processor's
// thread to another's, measured from the post to the start of the step.
#include "ASIO/Post.h"
#include "ASIO/Processor.h"
#include "RefObj.h"
#include "Utils/Time.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Relay : RefObj
{
    explicit Relay(ASIO::Processor& to) : to(to) {}
    ASIO::Processor& to;
    int64_t postedAt = 0; // written on the sending thread, read after the post
    int64_t latency = 0;
    std::atomic<bool> arrived{false};
};

double percentile(std::vector<int64_t>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const size_t at = std::min(sorted.size() - 1, size_t(p * double(sorted.size())));
    return double(sorted[at]);
}

void BM_PostBetweenProcessors(benchmark::State& state)
{
    ASIO::Processor from("FROM");
    ASIO::Processor to("TO");
    from.start();
    to.start();
    from.waitStarted();
    to.waitStarted();

    RefObj::Ptr<Relay> relay = makeRef<Relay>(to);
    std::vector<int64_t> latencies;
    latencies.reserve(1 << 16);
    for (auto _ : state) {
        relay->arrived.store(false);
        ASIO::postTo(from, relay, [](Relay& r) {
            RefObj::Ptr<Relay> self;
            self = &r; // adds a reference for the second hop
            r.postedAt = Utils::nsecSinceStart();
            ASIO::postTo(r.to, std::move(self), [](Relay& back) {
                back.latency = Utils::nsecSinceStart() - back.postedAt;
                back.arrived.store(true, std::memory_order_release);
            });
        });
        while (!relay->arrived.load(std::memory_order_acquire))
            std::this_thread::yield();
        latencies.push_back(relay->latency);
    }
    to.stop(true);
    from.stop(true);

    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_ns"] = percentile(latencies, 0.50);
    state.counters["p99_ns"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_PostBetweenProcessors)->UseRealTime();

} // namespace
