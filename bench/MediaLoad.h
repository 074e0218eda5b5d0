#pragma once
// The pieces of the media benchmarks (MediaBench.cpp, RobotCallBench.cpp):
// N media legs on one pinned thread against a loopback UDP echo placed on
// the other CPUs, with the recordings' writer thread beside the echo (the
// disk's side of the legs), the same work per call in a bare loop and in a batched
// bare loop, the steady-state figures of a run and the G.722 file the
// calls play. See MediaBench.cpp for what each figure means.
//
// Thread: the benchmark's.

#include "Media/RTP/MediaLeg.h"
#include "RefObj.h"
#include "support/TestSupport.h"
#include "support/UdpPeer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
} // namespace boost::asio

namespace bench {

using namespace std::chrono_literals;

constexpr auto kRunTime = 3s;
constexpr auto kWarmUp = 500ms;
constexpr auto kPeriod = 20ms;

// Bytes of heap in use (small and mapped blocks).
double heapBytes();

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

// Moves the echo to MEDIA_BENCH_PEER_CPUS, else to the online CPUs outside
// the calling thread's affinity; true when it then shares no CPU with the
// calling thread.
bool placeApart(support::UdpEcho& echo);

// The thread of the recordings' writer ("RECW"), started here when it has
// not been; -1 when it cannot be found. Call it before pinning the calling
// thread, whose affinity a thread started then would inherit.
pid_t writerThread();

// The far end of the calls, placed apart from the legs where it can be.
struct Peer {
    support::UdpEcho echo;
    bool apart = placeApart(echo);
};

// Two minutes of G.722 (a tone), so no playback ends during a run; written
// once into each folder that asks.
std::string g722File(const support::TempDir& dir);

// What the legs record: raw G.722 as it arrives, or WAV (every frame decoded).
enum class Record { Raw, Wav };

// Leg i: a stream to the echo, a playback of the tone file and a recording
// into dir; not started. Null when no port is left.
RefObj::Ptr<MediaLeg> makeLeg(boost::asio::io_context& io, int i, uint16_t echoPort, const support::TempDir& dir,
                              Record record);

void stopLegs(boost::asio::io_context& io, std::vector<RefObj::Ptr<MediaLeg>>& legs);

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
    uint64_t diskWaits = 0; // the legs waited for room in a file's ring
    double writerRunMs = 0; // the writer thread's time on a CPU
    bool peerApart = false; // the echo and the writer shared no CPU with the legs
};

// The n legs for kRunTime on the calling (pinned) thread, with the echo and
// the writer (writerThread()) moved to the other CPUs.
LegRun runLegs(int n, const support::TempDir& dir, Record record, pid_t writer);

struct BareRun {
    double cpuSeconds = 0;
    uint64_t steps = 0;
};

// The same work per call without the engine, on a plain 20 ms loop: what
// the echo returned since the last tick (recv until the socket is empty),
// then a frame read from the file and one sendto.
BareRun runBare(int n, const support::TempDir& dir, Record record);

// The floor: the calls spread over 1 ms slots, one socket for all of them,
// each slot's packets in one sendmmsg and the echoes read in recvmmsg
// batches (the call's index travels in the SSRC field). Same work per call
// otherwise.
BareRun runBatched(int n, const support::TempDir& dir, Record record);

} // namespace bench
