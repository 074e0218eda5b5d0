// The media engine on one thread, the way the UI thread carries every call:
// N legs, each playing a G.722 file to a loopback UDP echo and recording
// what comes back (G.722 and WAV in turn), for a few seconds of real time.
// Reported per N: the 99th percentile of tick lateness (the moment a leg's
// step starts minus the moment it was due, both on the steady clock), the
// ticks that found more than one period passed (missed steps), and the
// thread's CPU time per step beside a bare loop that does the same work per
// call (read a frame, sendto, recv, G.722 decode and write for WAV) without
// the engine, in the same run. The machine's load average is reported beside
// them, since it is part of every figure; for the one-core figure run the
// binary under taskset -c <cpu>.
//
// The echo plays the far end of every call, which in a real call is another
// machine: it runs on the CPUs outside the ones the benchmark was started on
// (MEDIA_BENCH_PEER_CPUS, e.g. "2,3" or "2-3", names them instead), so that
// under taskset -c <cpu> the legs' thread has its core to itself, as the UI
// thread would, and the echo's wake-ups and sends (about a tenth of a core
// at 400 legs, and a context switch for every other packet) do not count as
// lateness of the engine. "peer_apart" says whether that worked (0: the echo
// shared the legs' CPUs, e.g. when no other CPU is allowed). Beside the
// goal's counters, what the lateness is made of: the time the legs' thread
// was ready to run but waited for a CPU ("runq_wait_ms_per_s", the
// scheduler's own account), its context switches per tick, and the ticks
// late by more than 2 ms.
// All legs are made first and their clocks started together just before
// the loop runs: a leg started while the others were still being set up
// (sockets, files, recordings: tens of milliseconds for hundreds of legs)
// would find its first deadlines passed before the loop ran, and those
// stale first ticks were most of the missed steps this benchmark used to
// count.
// Then the transcoding chains as multiples of real time, and the memory one
// leg costs.

#include "App/AppRandom.h"
#include "Media/FMT/G722Codec.h"
#include "Media/FMT/Transcoder.h"
#include "Media/RTP/MediaLeg.h"
#include "Media/RTP/Playback.h"
#include "Media/RTP/RTPStream.h"
#include "Media/RTP/Recording.h"
#include "Utils/Time.h"
#include "support/TestSupport.h"
#include "support/UdpPeer.h"
#include "AllocationCount.h"
#include "FreshProcess.h"
#include "Table.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kRunTime = 3s;

double threadCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Milliseconds the calling thread has waited on a run queue (ready, not
// running), from the scheduler's statistics; 0 where they are not kept.
double runQueueWaitMs()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    uint64_t running = 0, waiting = 0;
    stat >> running >> waiting;
    return double(waiting) / 1e6;
}

long threadContextSwitches()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// "2,3" or "2-3,6" into CPU numbers.
std::vector<int> parseCpus(const char* text)
{
    std::vector<int> cpus;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        int first = -1, last = -1;
        if (std::sscanf(item.c_str(), "%d-%d", &first, &last) == 2) {
            for (int cpu = first; cpu <= last; ++cpu)
                cpus.push_back(cpu);
        } else if (first >= 0) {
            cpus.push_back(first);
        }
    }
    return cpus;
}

// Moves the echo to MEDIA_BENCH_PEER_CPUS, else to the online CPUs outside
// the calling thread's affinity; true when it then shares no CPU with the
// calling thread.
bool placeApart(support::UdpEcho& echo)
{
    cpu_set_t own;
    CPU_ZERO(&own);
    if (sched_getaffinity(0, sizeof own, &own) != 0)
        return false;
    std::vector<int> cpus;
    if (const char* text = std::getenv("MEDIA_BENCH_PEER_CPUS")) {
        cpus = parseCpus(text);
    } else {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        for (int cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &own))
                cpus.push_back(cpu);
        }
    }
    const bool overlap = std::any_of(cpus.begin(), cpus.end(),
                                     [&own](int cpu) { return cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &own); });
    return echo.runOn(cpus) && !overlap;
}

// The far end of the calls, placed apart from the legs where it can be.
struct Peer {
    support::UdpEcho echo;
    bool apart = placeApart(echo);
};

// Two minutes of G.722 (a tone), so no playback ends during a run; written
// once into each folder that asks.
std::string g722File(const support::TempDir& dir)
{
    static const std::string bytes = [] {
        G722Encoder encoder;
        std::vector<int16_t> pcm(320);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<int16_t>(8000 * ((i / 8) % 2 ? 1 : -1));
        std::string out;
        for (int i = 0; i < 6000; ++i) {
            const Utils::Buffer& b = encoder.encode(pcm.data(), 640);
            out.append(b.data(), b.size());
        }
        return out;
    }();
    const std::string path = dir.path("tone.g722");
    return ::access(path.c_str(), R_OK) == 0 ? path : dir.write("tone.g722", bytes);
}

// Leg i: a stream to the echo, a playback of the tone file and a recording
// (G.722 or WAV in turn) into dir; not started. Null when no port is left.
RefObj::Ptr<MediaLeg> makeLeg(boost::asio::io_context& io, int i, uint16_t echoPort, const support::TempDir& dir)
{
    RefObj::Ptr<Robo::RTPStream> stream = makeRef<Robo::RTPStream>(io, static_cast<uint32_t>(i));
    if (!stream->open("127.0.0.1", appRandom()))
        return {};
    stream->setRemote("127.0.0.1", echoPort);
    RefObj::Ptr<MediaLeg> leg = makeRef<MediaLeg>(io, stream);
    RefObj::Ptr<Playback> playback = makeRef<Playback>(*stream);
    playback->start({g722File(dir)});
    leg->setSender(playback, false);
    RefObj::Ptr<Recording> recording = makeRecording(*stream, "");
    recording->start(dir.path("rec-" + std::to_string(i) + (i % 2 ? ".wav" : ".g722")));
    leg->setAudioReceiver(recording);
    return leg;
}

void stopLegs(boost::asio::io_context& io, std::vector<RefObj::Ptr<MediaLeg>>& legs)
{
    for (auto& leg : legs) {
        leg->stop();
        leg->stream().close();
    }
    legs.clear();
    io.restart();
    io.run_for(50ms);
}

struct LegRun {
    double p99Us = 0;
    double maxUs = 0;
    uint64_t missed = 0;
    uint64_t ticks = 0;
    uint64_t late2ms = 0;
    double cpuSeconds = 0;
    double runQueueWaitMs = 0;
    long switches = 0;
    uint64_t allocations = 0;
    uint64_t echoed = 0;
    bool peerApart = false;
};

LegRun runLegs(int n, const support::TempDir& dir)
{
    boost::asio::io_context io;
    Peer peer;
    support::UdpEcho& echo = peer.echo;
    std::vector<RefObj::Ptr<MediaLeg>> legs;
    std::vector<int64_t> lateness;
    lateness.reserve(static_cast<size_t>(n) * 200);
    LegRun run;
    for (int i = 0; i < n; ++i) {
        RefObj::Ptr<MediaLeg> leg = makeLeg(io, i, echo.port(), dir);
        if (!leg)
            break;
        leg->setTickObserver([&](uint64_t deadline, uint64_t periods) {
            const auto late = std::chrono::steady_clock::now() - MediaLeg::steadyTimeOf(deadline);
            lateness.push_back(std::chrono::duration_cast<std::chrono::microseconds>(late).count());
            run.missed += periods > 1 ? periods - 1 : 0;
        });
        legs.push_back(leg);
    }
    // The clocks start together once every leg is ready: setting up N legs
    // (sockets, files, recordings) takes tens of milliseconds, and a leg
    // started before the others were made would find its first deadlines
    // passed before the loop ran at all.
    for (auto& leg : legs)
        leg->start();
    const double cpu0 = threadCpuSeconds();
    const double wait0 = runQueueWaitMs();
    const long switches0 = threadContextSwitches();
    const uint64_t allocations0 = bench::allocations();
    io.run_for(kRunTime);
    run.allocations = bench::allocations() - allocations0;
    run.cpuSeconds = threadCpuSeconds() - cpu0;
    run.runQueueWaitMs = runQueueWaitMs() - wait0;
    run.switches = threadContextSwitches() - switches0;
    stopLegs(io, legs);
    std::sort(lateness.begin(), lateness.end());
    run.ticks = lateness.size();
    run.p99Us = lateness.empty() ? 0 : double(lateness[lateness.size() * 99 / 100]);
    run.maxUs = lateness.empty() ? 0 : double(lateness.back());
    run.late2ms = uint64_t(lateness.end() - std::upper_bound(lateness.begin(), lateness.end(), 2000));
    run.echoed = echo.echoed();
    run.peerApart = peer.apart;
    return run;
}

// The same work per call without the engine: a frame read from a file, one
// sendto to the echo, one recv of the echo, and for every other call a G.722
// decode and a write, on a plain 20 ms loop.
struct BareRun {
    double cpuSeconds = 0;
    uint64_t steps = 0;
};

BareRun runBare(int n, const support::TempDir& dir)
{
    Peer peer;
    support::UdpEcho& echo = peer.echo;
    struct Call {
        int fd;
        std::FILE* in;
        std::FILE* out;
        std::unique_ptr<G722Decoder> decoder;
    };
    std::vector<Call> calls;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(echo.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < n; ++i) {
        Call c{::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0), std::fopen(g722File(dir).c_str(), "rb"),
               std::fopen(dir.path("bare-" + std::to_string(i)).c_str(), "wb"), nullptr};
        if (c.fd < 0 || c.in == nullptr || c.out == nullptr)
            break;
        if (i % 2)
            c.decoder = std::make_unique<G722Decoder>();
        calls.push_back(std::move(c));
    }
    uint8_t packet[172] = {0x80, 9};
    uint8_t back[1500];
    BareRun run;
    const double cpu0 = threadCpuSeconds();
    const auto end = std::chrono::steady_clock::now() + kRunTime;
    auto next = std::chrono::steady_clock::now();
    while (next < end) {
        next += 20ms;
        std::this_thread::sleep_until(next);
        for (Call& c : calls) {
            // What the echo returned since the last tick, then this tick's frame.
            ssize_t got;
            while ((got = ::recv(c.fd, back, sizeof back, 0)) >= 12) {
                if (c.decoder) {
                    const Utils::Buffer& pcm = c.decoder->decode(back + 12, static_cast<uint32_t>(got - 12));
                    std::fwrite(pcm.data(), 1, pcm.size(), c.out);
                } else {
                    std::fwrite(back + 12, 1, static_cast<size_t>(got - 12), c.out);
                }
            }
            if (std::fread(packet + 12, 1, 160, c.in) < 160)
                std::rewind(c.in);
            ::sendto(c.fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        run.steps += calls.size();
    }
    run.cpuSeconds = threadCpuSeconds() - cpu0;
    for (Call& c : calls) {
        ::close(c.fd);
        std::fclose(c.in);
        std::fclose(c.out);
    }
    return run;
}

void BM_ConcurrentLegs(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    support::TempDir dir;
    LegRun run;
    BareRun bare;
    double load[1] = {0};
    for (auto _ : state) {
        run = runLegs(n, dir);
        bare = runBare(n, dir);
        getloadavg(load, 1);
    }
    const double callSeconds = double(n) * std::chrono::duration<double>(kRunTime).count();
    const double perStep = run.ticks ? run.cpuSeconds * 1e6 / double(run.ticks) : 0;
    const double barePerStep = bare.steps ? bare.cpuSeconds * 1e6 / double(bare.steps) : 0;
    state.counters["p99_late_us"] = run.p99Us;
    state.counters["missed_steps"] = double(run.missed);
    state.counters["ticks"] = double(run.ticks);
    state.counters["cpu_us_per_call_s"] = run.cpuSeconds * 1e6 / callSeconds;
    state.counters["cpu_us_per_step"] = perStep;
    state.counters["bare_cpu_us_per_step"] = barePerStep;
    state.counters["cost_vs_bare"] = barePerStep > 0 ? perStep / barePerStep : 0;
    state.counters["echoed"] = double(run.echoed);
    state.counters["load_avg_1m"] = load[0];
    state.counters["peer_apart"] = run.peerApart ? 1 : 0;
    state.counters["max_late_us"] = run.maxUs;
    state.counters["late_over_2ms"] = double(run.late2ms);
    state.counters["runq_wait_ms_per_s"] = run.runQueueWaitMs / std::chrono::duration<double>(kRunTime).count();
    state.counters["allocs/tick"] = bench::countingAllocations() && run.ticks
                                        ? double(run.allocations) / double(run.ticks)
                                        : std::numeric_limits<double>::quiet_NaN();
    state.counters["switches_per_tick"] = run.ticks ? double(run.switches) / double(run.ticks) : 0;
    bench::atMost(state, "p99_late_us", 2000);
    bench::atMost(state, "missed_steps", 0);
    bench::atMost(state, "cost_vs_bare", 1.3);
}
BENCHMARK(BM_ConcurrentLegs)->Arg(100)->Arg(200)->Arg(400)->Arg(600)->Arg(800)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

long rssKb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// RSS growth per leg with a stream, a playback and a G.722 or WAV recording
// (no MP3, no segments), after a second of traffic; measured in a fresh
// process, whose heap no earlier benchmark has grown.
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
        const long before = rssKb();
        std::vector<RefObj::Ptr<MediaLeg>> legs;
        for (int i = 0; i < n; ++i) {
            if (RefObj::Ptr<MediaLeg> leg = makeLeg(io, i, echo.port(), dir)) {
                leg->start();
                legs.push_back(leg);
            }
        }
        io.run_for(1s);
        perLeg = double(rssKb() - before) / n;
        stopLegs(io, legs);
    }
    state.counters["rss_kb_per_leg"] = perLeg;
}
BENCHMARK(BM_MemoryPerLeg)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
