/*
 * Gathers tick lateness in a histogram and a few counters, and turns them into a JSON line per
 * window. record() feeds the window on the ticking thread; write() formats it, replaces the file
 * and clears the counters for the next window. The signal handler only leaves a request, which the
 * next record() carries out, while the exit hook calls write() directly.
 */
#include "Media/RTP/MediaProbe.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

MediaProbe* s_probe = nullptr;

int64_t steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

extern "C" void onProbeSignal(int)
{
    if (s_probe)
        s_probe->requestSummary();
}

void writeAtExit()
{
    if (s_probe)
        s_probe->write();
}

MediaProbe* makeProbe()
{
    const char* path = std::getenv("PELLQUIST_MEDIA_PROBE");
    if (path == nullptr || *path == '\0')
        return nullptr;
    // Never freed: the write at exit may run after static destructors.
    s_probe = new MediaProbe(path);
    // The handler and the exit hook find the probe through s_probe, so they are installed after it
    // is set.
    struct sigaction action{};
    action.sa_handler = onProbeSignal;
    sigemptyset(&action.sa_mask);
    // System calls that the signal interrupts are restarted where possible instead of failing with
    // EINTR in unrelated code.
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    std::atexit(writeAtExit);
    return s_probe;
}

} // namespace

MediaProbe* MediaProbe::active()
{
    static MediaProbe* const probe = makeProbe();
    return probe;
}

MediaProbe::MediaProbe(std::string path)
    : m_path(std::move(path)), m_histogram(size_t(kMaxLateUs) + 1), m_windowStartUs(steadyMicros())
{
}

void MediaProbe::record(int64_t lateUs, uint64_t periods)
{
    // gettid is a system call each time: once per thread.
    thread_local const int tid = static_cast<int>(::gettid());
    m_tid.store(tid, std::memory_order_relaxed);
    // The plain load spares ordinary ticks the atomic exchange. The request is cleared before
    // writing, so a signal arriving meanwhile asks for another summary. The present tick is
    // counted afterwards, in the new window.
    if (m_requested.load(std::memory_order_relaxed) && m_requested.exchange(false, std::memory_order_relaxed))
        write();
    lateUs = std::max<int64_t>(lateUs, 0);
    // The histogram has kMaxLateUs + 1 counters, so the clamped value is still a valid index.
    ++m_histogram[size_t(std::min(lateUs, kMaxLateUs))];
    ++m_ticks;
    m_missed += periods > 1 ? periods - 1 : 0;
    m_over2ms += lateUs > 2000 ? 1 : 0;
    m_maxUs = std::max(m_maxUs, lateUs);
}

int64_t MediaProbe::percentile(int perMille) const
{
    if (m_ticks == 0)
        return 0;
    // The tick at this rank of the window's ticks sorted by lateness.
    const uint64_t rank = m_ticks * uint64_t(perMille) / 1000;
    uint64_t seen = 0;
    for (size_t us = 0; us < m_histogram.size(); ++us) {
        seen += m_histogram[us];
        if (seen > rank)
            return int64_t(us) == kMaxLateUs ? m_maxUs : int64_t(us);
    }
    return m_maxUs;
}

MediaProbe::ThreadTimes MediaProbe::threadTimes() const
{
    const int tid = m_tid.load(std::memory_order_relaxed);
    ThreadTimes times;
    if (tid == 0)
        return times;
    // The first two fields are nanoseconds spent running and waiting to run; if they cannot be
    // read, the times stay 0.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    uint64_t running = 0, waiting = 0;
    if (stat >> running >> waiting) {
        times.cpuSeconds = double(running) / 1e9;
        times.waitMs = double(waiting) / 1e6;
    }
    return times;
}

std::string MediaProbe::summary() const
{
    const ThreadTimes now = threadTimes();
    // The totals may fall below the window's start when another thread ticked last or the file is
    // gone; the difference is then held at 0.
    const double cpu = std::max(0.0, now.cpuSeconds - m_windowStart.cpuSeconds);
    const double wait = std::max(0.0, now.waitMs - m_windowStart.waitMs);
    char line[512];
    std::snprintf(line, sizeof line,
                  "{\"ticks\":%llu,\"missed_steps\":%llu,\"p99_late_us\":%lld,\"p999_late_us\":%lld,"
                  "\"max_late_us\":%lld,\"late_over_2ms\":%llu,\"cpu_s\":%.6f,\"runq_wait_ms\":%.3f,"
                  "\"window_s\":%.6f}",
                  static_cast<unsigned long long>(m_ticks), static_cast<unsigned long long>(m_missed),
                  static_cast<long long>(percentile(990)), static_cast<long long>(percentile(999)),
                  static_cast<long long>(m_maxUs), static_cast<unsigned long long>(m_over2ms), cpu, wait,
                  double(steadyMicros() - m_windowStartUs) / 1e6);
    return line;
}

bool MediaProbe::write()
{
    const std::string text = summary() + "\n";
    // A reader never sees half a summary: the whole line goes to a file
    // beside, which then takes the name.
    const std::string partial = m_path + ".part";
    std::FILE* f = std::fopen(partial.c_str(), "w");
    bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may fail to reach the file only at the close, so its result counts too, and a
    // failed write never replaces the previous summary.
    if (f != nullptr)
        written = std::fclose(f) == 0 && written;
    written = written && std::rename(partial.c_str(), m_path.c_str()) == 0;
    // The new window begins even if the write failed; the old window's ticks are then dropped.
    std::fill(m_histogram.begin(), m_histogram.end(), 0);
    m_ticks = m_missed = m_over2ms = 0;
    m_maxUs = 0;
    m_windowStartUs = steadyMicros();
    m_windowStart = threadTimes();
    return written;
}
