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

#include "App/AppRandom.h"
#include "Media/FMT/G722Codec.h"
#include "Media/FMT/Transcoder.h"
#include "Media/RTP/MediaLeg.h"
#include "Media/RTP/Playback.h"
#include "Media/RTP/RTPStream.h"
#include "Media/RTP/Recording.h"
#include "Media/RTP/RecordingWriter.h"
#include "Utils/Time.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"
#include "support/UdpPeer.h"
#include "AllocationCount.h"
#include "FreshProcess.h"
#include "Table.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kRunTime = 3s;
constexpr auto kWarmUp = 500ms;
constexpr auto kPeriod = 20ms;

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
    std::ifstream stat("/proc/self/task/" + std::to_string(::gettid()) + "/schedstat");
    uint64_t running = 0, waiting = 0;
    stat >> running >> waiting;
    return double(waiting) / 1e6;
}

// Bytes of heap in use (small and mapped blocks).
double heapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd);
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

// Pins the calling thread to one CPU (MEDIA_BENCH_CPU, else the last one it
// may use) for as long as it lives, then gives the old affinity back. With
// MEDIA_BENCH_FIFO=<priority> the thread also runs under the real-time
// policy SCHED_FIFO meanwhile, as a deployment may run its media thread:
// on a machine busy with other work the run-queue wait then stays near 0
// and the lateness is the engine's own.
class PinnedThread
{
public:
    PinnedThread()
    {
        if (const char* text = std::getenv("MEDIA_BENCH_FIFO")) {
            sched_param param{};
            param.sched_priority = std::atoi(text);
            pthread_getschedparam(pthread_self(), &m_policy, &m_param);
            m_realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        }
        CPU_ZERO(&m_old);
        if (sched_getaffinity(0, sizeof m_old, &m_old) != 0)
            return;
        int cpu = -1;
        if (const char* text = std::getenv("MEDIA_BENCH_CPU"))
            cpu = std::atoi(text);
        for (int c = CPU_SETSIZE - 1; cpu < 0 && c >= 0; --c)
            if (CPU_ISSET(c, &m_old))
                cpu = c;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        m_pinned = cpu >= 0 && sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~PinnedThread()
    {
        if (m_pinned)
            sched_setaffinity(0, sizeof m_old, &m_old);
        if (m_realTime)
            pthread_setschedparam(pthread_self(), m_policy, &m_param);
    }
    bool realTime() const noexcept { return m_realTime; }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

private:
    cpu_set_t m_old;
    sched_param m_param{};
    int m_policy = SCHED_OTHER;
    bool m_pinned = false;
    bool m_realTime = false;
};

// MEDIA_BENCH_PEER_CPUS, else the online CPUs outside the calling thread's
// affinity; apart says whether they share no CPU with the calling thread.
std::vector<int> peerCpus(bool& apart)
{
    apart = false;
    cpu_set_t own;
    CPU_ZERO(&own);
    if (sched_getaffinity(0, sizeof own, &own) != 0)
        return {};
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
    apart = !cpus.empty() && std::none_of(cpus.begin(), cpus.end(), [&own](int cpu) {
        return cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &own);
    });
    return cpus;
}

// Moves the echo to the peers' CPUs; true when it then shares no CPU with
// the calling thread.
bool placeApart(support::UdpEcho& echo)
{
    bool apart = false;
    const std::vector<int> cpus = peerCpus(apart);
    return echo.runOn(cpus) && apart;
}

// The thread of the recordings' writer ("RECW"), by its name; -1 when it
// has not started.
pid_t writerThread()
{
    RecordingWriter::instance();
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "RECW")
                return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
        }
        std::this_thread::sleep_for(1ms); // it names itself as it starts
    }
    return -1;
}

// The writer does what a disk would do beside the media thread: it runs on
// the peers' CPUs, as the echo does; true when apart from the calling thread.
bool placeWriterApart(pid_t writer)
{
    bool apart = false;
    const std::vector<int> cpus = peerCpus(apart);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        if (cpu >= 0 && cpu < CPU_SETSIZE)
            CPU_SET(cpu, &set);
    return writer > 0 && !cpus.empty() && sched_setaffinity(writer, sizeof set, &set) == 0 && apart;
}

// Nanoseconds a thread of this process has run, from the scheduler's
// statistics; 0 where they are not kept.
double threadRunNs(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    uint64_t running = 0;
    stat >> running;
    return double(running);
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

// What the legs record: raw G.722 as it arrives, or WAV (every frame decoded).
enum class Record { Raw, Wav };

// Leg i: a stream to the echo, a playback of the tone file and a recording
// into dir; not started. Null when no port is left.
RefObj::Ptr<MediaLeg> makeLeg(boost::asio::io_context& io, int i, uint16_t echoPort, const support::TempDir& dir,
                              Record record)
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
    recording->start(dir.path("rec-" + std::to_string(i) + (record == Record::Wav ? ".wav" : ".g722")));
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

template <class T>
T percentile(const std::vector<T>& sorted, int perMille)
{
    return sorted.empty() ? T{} : sorted[sorted.size() * size_t(perMille) / 1000];
}

struct LegRun {
    double p99Us = 0;
    double p999Us = 0;
    double maxUs = 0;
    uint64_t missed = 0;
    uint64_t ticks = 0;
    uint64_t late2ms = 0;
    double cpuSeconds = 0;
    double runQueueWaitMs = 0;
    double heapPerLeg = 0;
    uint64_t allocations = 0; // in the steady state
    uint64_t steadyTicks = 0;
    uint64_t echoed = 0;
    uint64_t diskWaits = 0;    // the legs waited for room in a file's ring
    double writerRunMs = 0;    // the writer thread's time on a CPU
    bool peerApart = false;
};

LegRun runLegs(int n, const support::TempDir& dir, Record record, pid_t writer)
{
    boost::asio::io_context io;
    Peer peer;
    support::UdpEcho& echo = peer.echo;
    std::vector<RefObj::Ptr<MediaLeg>> legs;
    std::vector<int64_t> lateness;
    lateness.reserve(static_cast<size_t>(n) * 200);
    LegRun run;
    const double heap0 = heapBytes();
    for (int i = 0; i < n; ++i) {
        RefObj::Ptr<MediaLeg> leg = makeLeg(io, i, echo.port(), dir, record);
        if (!leg)
            break;
        leg->setTickObserver([&](uint64_t deadline, uint64_t periods) {
            const auto late = std::chrono::steady_clock::now() - MediaLeg::steadyTimeOf(deadline);
            lateness.push_back(std::chrono::duration_cast<std::chrono::microseconds>(late).count());
            run.missed += periods > 1 ? periods - 1 : 0;
        });
        legs.push_back(leg);
    }
    // The clocks start together once every leg is ready.
    for (auto& leg : legs)
        leg->start();
    const double cpu0 = threadCpuSeconds();
    const double wait0 = runQueueWaitMs();
    const uint64_t diskWaits0 = RecordingWriter::instance().ownerWaits();
    const double writer0 = threadRunNs(writer);
    // The first ticks set up what the steady state reuses (the files' stdio
    // buffers, the decoders' output, the scheduler's slots): allocations
    // are counted after them.
    io.run_for(kWarmUp);
    const uint64_t allocations0 = bench::allocations();
    const size_t ticks0 = lateness.size();
    io.run_for(kRunTime - kWarmUp);
    run.allocations = bench::allocations() - allocations0;
    run.steadyTicks = lateness.size() - ticks0;
    run.cpuSeconds = threadCpuSeconds() - cpu0;
    run.runQueueWaitMs = runQueueWaitMs() - wait0;
    run.diskWaits = RecordingWriter::instance().ownerWaits() - diskWaits0;
    run.writerRunMs = (threadRunNs(writer) - writer0) / 1e6;
    run.heapPerLeg = legs.empty() ? 0 : (heapBytes() - heap0 - double(lateness.capacity() * sizeof(int64_t))) /
                                            double(legs.size());
    stopLegs(io, legs);
    std::sort(lateness.begin(), lateness.end());
    run.ticks = lateness.size();
    run.p99Us = double(percentile(lateness, 990));
    run.p999Us = double(percentile(lateness, 999));
    run.maxUs = lateness.empty() ? 0 : double(lateness.back());
    run.late2ms = uint64_t(lateness.end() - std::upper_bound(lateness.begin(), lateness.end(), 2000));
    run.echoed = echo.echoed();
    run.peerApart = peer.apart;
    return run;
}

// The files and decoder of one call of the bare loops.
struct BareCall {
    std::FILE* in = nullptr;
    std::FILE* out = nullptr;
    std::unique_ptr<G722Decoder> decoder;
    int fd = -1;

    BareCall(const support::TempDir& dir, int i, Record record, bool socket)
        : in(std::fopen(g722File(dir).c_str(), "rb")),
          out(std::fopen(dir.path("bare-" + std::to_string(i)).c_str(), "wb")),
          decoder(record == Record::Wav ? std::make_unique<G722Decoder>() : nullptr),
          fd(socket ? ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0) : -1)
    {
    }
    ~BareCall()
    {
        if (fd >= 0)
            ::close(fd);
        if (in != nullptr)
            std::fclose(in);
        if (out != nullptr)
            std::fclose(out);
    }
    BareCall(const BareCall&) = delete;
    BareCall& operator=(const BareCall&) = delete;

    bool ready(bool socket) const { return in != nullptr && out != nullptr && (!socket || fd >= 0); }
    // One frame of the file into the payload (from the start again at its end).
    void read(uint8_t* payload)
    {
        if (std::fread(payload, 1, 160, in) < 160)
            std::rewind(in);
    }
    // What came back: decoded for WAV, then written.
    void record(const uint8_t* payload, size_t length)
    {
        if (decoder) {
            const Utils::Buffer& pcm = decoder->decode(payload, static_cast<uint32_t>(length));
            std::fwrite(pcm.data(), 1, pcm.size(), out);
        } else {
            std::fwrite(payload, 1, length, out);
        }
    }
};

struct BareRun {
    double cpuSeconds = 0;
    uint64_t steps = 0;
};

// The same work per call without the engine, on a plain 20 ms loop: what
// the echo returned since the last tick (recv until the socket is empty),
// then a frame read from the file and one sendto.
BareRun runBare(int n, const support::TempDir& dir, Record record)
{
    Peer peer;
    std::vector<std::unique_ptr<BareCall>> calls;
    const sockaddr_in to = support::loopbackAddress(peer.echo.port());
    for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<BareCall>(dir, i, record, true);
        if (!c->ready(true))
            break;
        calls.push_back(std::move(c));
    }
    uint8_t packet[172] = {0x80, 9};
    uint8_t back[1500];
    BareRun run;
    const double cpu0 = threadCpuSeconds();
    const auto end = std::chrono::steady_clock::now() + kRunTime;
    auto next = std::chrono::steady_clock::now();
    while (next < end) {
        next += kPeriod;
        std::this_thread::sleep_until(next);
        for (auto& c : calls) {
            ssize_t got;
            while ((got = ::recv(c->fd, back, sizeof back, 0)) >= 12)
                c->record(back + 12, static_cast<size_t>(got - 12));
            c->read(packet + 12);
            ::sendto(c->fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        run.steps += calls.size();
    }
    run.cpuSeconds = threadCpuSeconds() - cpu0;
    return run;
}

// The floor: the calls spread over 1 ms slots, one socket for all of them,
// each slot's packets in one sendmmsg and the echoes read in recvmmsg
// batches (the call's index travels in the SSRC field). Same work per call
// otherwise.
BareRun runBatched(int n, const support::TempDir& dir, Record record)
{
    Peer peer;
    std::vector<std::unique_ptr<BareCall>> calls;
    for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<BareCall>(dir, i, record, false);
        if (!c->ready(false))
            break;
        calls.push_back(std::move(c));
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int buffer = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const sockaddr_in to = support::loopbackAddress(peer.echo.port());
    constexpr size_t kSlots = 20;
    constexpr size_t kBatch = 64;
    const size_t perSlot = (calls.size() + kSlots - 1) / kSlots;
    std::vector<std::array<uint8_t, 172>> out(std::max<size_t>(perSlot, 1));
    std::vector<iovec> outParts(out.size());
    std::vector<mmsghdr> outMessages(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = {0x80, 9};
        outParts[i] = {out[i].data(), out[i].size()};
        outMessages[i].msg_hdr = {};
        outMessages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
        outMessages[i].msg_hdr.msg_namelen = sizeof to;
        outMessages[i].msg_hdr.msg_iov = &outParts[i];
        outMessages[i].msg_hdr.msg_iovlen = 1;
    }
    std::vector<std::array<uint8_t, 1500>> in(kBatch);
    std::vector<iovec> inParts(kBatch);
    std::vector<mmsghdr> inMessages(kBatch);
    for (size_t i = 0; i < kBatch; ++i) {
        inParts[i] = {in[i].data(), in[i].size()};
        inMessages[i].msg_hdr = {};
        inMessages[i].msg_hdr.msg_iov = &inParts[i];
        inMessages[i].msg_hdr.msg_iovlen = 1;
    }
    BareRun run;
    const double cpu0 = threadCpuSeconds();
    const auto end = std::chrono::steady_clock::now() + kRunTime;
    auto next = std::chrono::steady_clock::now();
    for (size_t slot = 0; next < end; slot = (slot + 1) % kSlots) {
        next += kPeriod / kSlots;
        std::this_thread::sleep_until(next);
        int got;
        do {
            got = ::recvmmsg(fd, inMessages.data(), kBatch, MSG_DONTWAIT, nullptr);
            for (int m = 0; m < got; ++m) {
                const uint8_t* p = in[size_t(m)].data();
                const uint32_t call = uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11];
                if (inMessages[size_t(m)].msg_len >= 12 && call < calls.size())
                    calls[call]->record(p + 12, inMessages[size_t(m)].msg_len - 12);
            }
        } while (got == int(kBatch));
        const size_t first = slot * perSlot;
        const size_t last = std::min(calls.size(), first + perSlot);
        for (size_t c = first; c < last; ++c) {
            uint8_t* p = out[c - first].data();
            p[8] = uint8_t(c >> 24), p[9] = uint8_t(c >> 16), p[10] = uint8_t(c >> 8), p[11] = uint8_t(c);
            calls[c]->read(p + 12);
        }
        if (last > first) {
            ::sendmmsg(fd, outMessages.data(), unsigned(last - first), 0);
            run.steps += last - first;
        }
    }
    run.cpuSeconds = threadCpuSeconds() - cpu0;
    ::close(fd);
    return run;
}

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
    bool writerApart = false;
    for (auto _ : state) {
        // Made before the pinning, which it would inherit otherwise.
        const pid_t writer = writerThread();
        PinnedThread pinned;
        realTime = pinned.realTime();
        writerApart = placeWriterApart(writer);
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
    state.counters["peer_apart"] = run.peerApart && writerApart ? 1 : 0;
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
