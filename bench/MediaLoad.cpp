#include "MediaLoad.h"

#include "App/AppRandom.h"
#include "Media/FMT/G722Codec.h"
#include "Media/RTP/Playback.h"
#include "Media/RTP/RTPStream.h"
#include "Media/RTP/Recording.h"
#include "Media/RTP/RecordingWriter.h"
#include "support/LoopbackPeer.h"
#include "AllocationCount.h"

#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace bench {

namespace {

double threadCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A thread of this process in the scheduler's statistics: nanoseconds it has
// run and waited on a run queue (ready, not running); 0 where they are not
// kept.
struct SchedStat {
    uint64_t runningNs = 0;
    uint64_t waitingNs = 0;
};

SchedStat schedStat(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    SchedStat s;
    stat >> s.runningNs >> s.waitingNs;
    return s;
}

// Milliseconds the calling thread has waited on a run queue.
double runQueueWaitMs()
{
    return double(schedStat(::gettid()).waitingNs) / 1e6;
}

// Milliseconds a thread of this process has run; 0 when there is none.
double threadRunMs(pid_t tid)
{
    return tid > 0 ? double(schedStat(tid).runningNs) / 1e6 : 0;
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

template <class T>
T percentile(const std::vector<T>& sorted, int perMille)
{
    return sorted.empty() ? T{} : sorted[sorted.size() * size_t(perMille) / 1000];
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

// Moves the writer to the peers' CPUs; true when it then shares no CPU with
// the calling thread.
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

} // namespace

// Bytes of heap in use (small and mapped blocks).
double heapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd);
}

// Moves the echo to the peers' CPUs; true when it then shares no CPU with
// the calling thread.
bool placeApart(support::UdpEcho& echo)
{
    bool apart = false;
    const std::vector<int> cpus = peerCpus(apart);
    return echo.runOn(cpus) && apart;
}

// The thread of the recordings' writer ("RECW"), by its name, started here
// when it has not been; -1 when it cannot be found.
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

LegRun runLegs(int n, const support::TempDir& dir, Record record, pid_t writer)
{
    boost::asio::io_context io;
    Peer peer;
    const bool writerApart = placeWriterApart(writer);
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
    const double writer0 = threadRunMs(writer);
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
    run.writerRunMs = threadRunMs(writer) - writer0;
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
    run.peerApart = peer.apart && writerApart;
    return run;
}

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

} // namespace bench
