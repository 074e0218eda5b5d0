// The media engine on one thread, the way the UI thread carries every call:
// N legs, each playing a G.722 file to a loopback UDP echo and recording
// what comes back, for a few seconds of real time; once with every leg
// recording raw G.722 ("raw"), once with every leg recording WAV, which
// decodes every received frame ("wav").
//
// The legs' thread is pinned to one CPU (MEDIA_BENCH_CPU, else the last CPU
// the benchmark may use) and the echo, which plays the far end of every call
// and in a real call is another machine, runs on the others
// (MEDIA_BENCH_PEER_CPUS, e.g. "2,3" or "2-3", names them instead); the
// affinity is given back after the run. The recordings' writer thread, the
// disk's side of the legs, runs on the echo's CPUs too. "peer_apart" says
// whether that worked (0: the echo or the writer shared the legs' CPU,
// e.g. when no other CPU is allowed).
//
// Reported per mode and N:
//   p99_late_us, p999_late_us  tick lateness: the moment a leg's step starts
//                              minus the moment it was due, both on the
//                              steady clock;
//   missed_steps               periods skipped by ticks that found more than
//                              one period passed;
//   runq_wait_ms_per_s         how long the legs' thread was ready to run but
//                              waited for its CPU (the scheduler's account in
//                              /proc/self/task/<tid>/schedstat): lateness
//                              that other programs on the CPU caused, not
//                              the engine;
//   cpu_us_per_step            the thread's CPU time per leg step (one call,
//                              one 20 ms step: a frame read and sent, what
//                              came back received and recorded);
//   bare_cpu_us_per_step       the same work per call without the engine, in
//                              the same run: read a frame, sendto, recv the
//                              echo, (decode and) write, all calls in one
//                              burst every 20 ms;
//   batched_cpu_us_per_step    the same again with the calls spread over the
//                              period in 1 ms slots and the system calls of a
//                              slot batched: every call's packet of the slot
//                              in one sendmmsg and the echoes in recvmmsg
//                              batches. That needs one socket for all
//                              calls, which real legs (a port pair each) do
//                              not have: it is the floor below any engine;
//   disk_waits                 times the legs' thread waited for room in a
//                              file's ring (the writer a whole ring behind);
//   writer_cpu_ms_per_s        the writer thread's time on a CPU;
//   with_writer_cpu_us_per_step  cpu_us_per_step with the writer's time
//                              added (the bare loops write on their own
//                              thread: this is the like-for-like figure);
//   kb_per_leg                 heap in use per leg in the steady state (the
//                              stream, its frames, the playback, the
//                              recording and their stdio buffers; the
//                              kernel's socket buffers not counted);
//   allocs/tick                allocations per tick in the steady state, after
//                              the first half second (the counting pass of
//                              scripts/bench.sh).
// The machine's load average is reported beside them, and "sched_fifo" 1
// when the thread ran at real-time priority (MEDIA_BENCH_FIFO, below).
//
// All legs are made first and their clocks started together just before
// the loop runs: a leg started while the others were still being set up
// (sockets, files, recordings: tens of milliseconds for hundreds of legs)
// would find its first deadlines passed before the loop ran.
// Then the transcoding chains as multiples of real time, and the memory one
// leg costs.

#include "Media/FMT/Transcoder.h"
#include "Utils/Buffer.h"
#include "AllocationCount.h"
#include "FreshProcess.h"
#include "MediaLoad.h"
#include "Table.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace bench;

// The goals of the engine: one thread keeps p99 lateness under 2 ms with no
// missed step for this many legs recording raw G.722, and WAV.
constexpr int kRawGoalLegs = 1500;
constexpr int kWavGoalLegs = 600;

void BM_ConcurrentLegs(benchmark::State& state, Record record)
{
    const int n = static_cast<int>(state.range(0));
    support::TempDir dir;
    LegRun run;
    BareRun bare;
    BareRun batched;
    double load[1] = {0};
    bool realTime = false;
    for (auto _ : state) {
        const pid_t writer = writerThread();
        PinnedThread pinned;
        realTime = pinned.realTime();
        run = runLegs(n, dir, record, writer);
        bare = runBare(n, dir, record);
        batched = runBatched(n, dir, record);
        getloadavg(load, 1);
    }
    const double seconds = std::chrono::duration<double>(kRunTime).count();
    const double perStep = run.ticks ? run.cpuSeconds * 1e6 / double(run.ticks) : 0;
    const double barePerStep = bare.steps ? bare.cpuSeconds * 1e6 / double(bare.steps) : 0;
    const double batchedPerStep = batched.steps ? batched.cpuSeconds * 1e6 / double(batched.steps) : 0;
    state.counters["p99_late_us"] = run.p99Us;
    state.counters["p999_late_us"] = run.p999Us;
    state.counters["max_late_us"] = run.maxUs;
    state.counters["late_over_2ms"] = double(run.late2ms);
    state.counters["missed_steps"] = double(run.missed);
    state.counters["ticks"] = double(run.ticks);
    state.counters["runq_wait_ms_per_s"] = run.runQueueWaitMs / seconds;
    state.counters["cpu_us_per_step"] = perStep;
    state.counters["bare_cpu_us_per_step"] = barePerStep;
    state.counters["batched_cpu_us_per_step"] = batchedPerStep;
    state.counters["cost_vs_bare"] = barePerStep > 0 ? perStep / barePerStep : 0;
    state.counters["with_writer_cpu_us_per_step"] =
        run.ticks ? (run.cpuSeconds * 1e6 + run.writerRunMs * 1e3) / double(run.ticks) : 0;
    state.counters["kb_per_leg"] = run.heapPerLeg / 1024;
    state.counters["echoed"] = double(run.echoed);
    state.counters["load_avg_1m"] = load[0];
    state.counters["peer_apart"] = run.peerApart ? 1 : 0;
    state.counters["disk_waits"] = double(run.diskWaits);
    state.counters["writer_cpu_ms_per_s"] = run.writerRunMs / seconds;
    state.counters["sched_fifo"] = realTime ? 1 : 0;
    state.counters["allocs/tick"] = bench::countingAllocations() && run.steadyTicks
                                        ? double(run.allocations) / double(run.steadyTicks)
                                        : std::numeric_limits<double>::quiet_NaN();
    if (n <= (record == Record::Wav ? kWavGoalLegs : kRawGoalLegs)) {
        bench::atMost(state, "p99_late_us", 2000);
        bench::atMost(state, "missed_steps", 0);
    }
    bench::atMost(state, "cost_vs_bare", 1.0);
    bench::atMost(state, "kb_per_leg", 64);
    bench::atMost(state, "allocs/tick", 0);
}
BENCHMARK_CAPTURE(BM_ConcurrentLegs, raw, Record::Raw)
    ->Arg(100)->Arg(400)->Arg(1000)->Arg(1500)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConcurrentLegs, wav, Record::Wav)
    ->Arg(100)->Arg(400)->Arg(600)->Arg(1000)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One second of audio through a chain, reported as multiples of real time.
void BM_Transcode(benchmark::State& state)
{
    const auto in = static_cast<AudioFormat>(state.range(0));
    const auto out = static_cast<AudioFormat>(state.range(1));
    const auto rate = static_cast<uint32_t>(state.range(2));
    Transcoder t(in, out, rate);
    const uint32_t frameBytes = in == AudioFormats::G722 ? 160 : rate / 50 * 2;
    Utils::Buffer frame(frameBytes);
    std::fill(frame.data(), frame.data() + frameBytes, 0x55);
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i)
            benchmark::DoNotOptimize(t.convert(frame).size());
    }
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(audioFormatName(in)) + "->" + audioFormatName(out) + "@" + std::to_string(rate));
}
BENCHMARK(BM_Transcode)
    ->Args({0, 2, 16000})
    ->Args({2, 0, 16000})
    ->Args({2, 0, 8000})
    ->Args({0, 2, 8000})
    ->Args({0, 2, 44100})
    ->Args({0, 1, 16000})
    ->Args({2, 1, 44100});

// Heap growth per leg with a stream, a playback and a G.722 or WAV
// recording (no MP3, no segments), after a second of traffic; measured in a
// fresh process, whose heap no earlier benchmark has grown.
void BM_MemoryPerLeg(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    bench::FreshProcess fresh(state, "BM_MemoryPerLeg/" + std::to_string(n));
    if (!fresh.measuresHere())
        return;
    support::TempDir dir;
    g722File(dir);
    double perLeg = 0;
    for (auto _ : state) {
        boost::asio::io_context io;
        Peer peer;
        support::UdpEcho& echo = peer.echo;
        const double before = heapBytes();
        std::vector<RefObj::Ptr<MediaLeg>> legs;
        legs.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            if (RefObj::Ptr<MediaLeg> leg = makeLeg(io, i, echo.port(), dir, i % 2 ? Record::Wav : Record::Raw)) {
                leg->start();
                legs.push_back(leg);
            }
        }
        io.run_for(1s);
        perLeg = (heapBytes() - before) / n;
        stopLegs(io, legs);
    }
    state.counters["kb_per_leg"] = perLeg / 1024;
    bench::atMost(state, "kb_per_leg", 64);
}
BENCHMARK(BM_MemoryPerLeg)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
