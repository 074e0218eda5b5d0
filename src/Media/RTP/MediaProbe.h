#pragma once
// MediaProbe: benchmark instrumentation of the media clock, not a feature
// of the program. When the environment names a file
//
//   PELLQUIST_MEDIA_PROBE=/tmp/probe.json pellquist ...
//
// every tick of a media leg on the program's clock records how late its
// step began (the moment it began minus the moment it was due, both on
// the steady clock) and the periods it missed, and a one-line JSON summary
//
//   {"ticks":N,"missed_steps":M,"p99_late_us":..,"p999_late_us":..,
//    "max_late_us":..,"late_over_2ms":..,"cpu_s":..,"runq_wait_ms":..,
//    "window_s":..}
//
// replaces the file at exit and after SIGUSR1 (written by the media thread
// at its next tick). Each summary covers the ticks since the previous one,
// so a benchmark signals once when its calls are set up and again at the
// end of its window. cpu_s and runq_wait_ms are the media thread's time on
// a CPU and waiting for one in that window (the scheduler's statistics of
// the thread that ticked last; 0 where they cannot be read).
// Lateness is kept in a histogram of 1 us steps made when the probe starts,
// so a tick allocates nothing; one past kMaxLateUs counts as that much for
// the percentiles (max_late_us holds the true maximum). Without the
// variable there is no probe (active() is null) and a tick costs one test.
//
// Thread: record() on the media thread; write() from that thread or at
// exit. Ownership: active() is made on first use and lives until exit;
// tests make their own.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class MediaProbe
{
public:
    static constexpr int64_t kMaxLateUs = 100000;

    // The program's probe, or null when PELLQUIST_MEDIA_PROBE is unset or
    // empty. The first call with the variable set installs the SIGUSR1
    // handler and the write at exit.
    static MediaProbe* active();

    explicit MediaProbe(std::string path);
    MediaProbe(const MediaProbe&) = delete;
    MediaProbe& operator=(const MediaProbe&) = delete;

    // One tick: how late it began (negative counts as 0) and the periods its
    // clock counted (more than one: the rest were missed). Writes the
    // summary first when one was asked for.
    void record(int64_t lateUs, uint64_t periods);
    // Asks for a summary at the next record() (safe in a signal handler).
    void requestSummary() noexcept { m_requested.store(true, std::memory_order_relaxed); }
    // Writes the summary of the window to the file (replacing it whole) and
    // starts a new window; false when the file could not be written.
    bool write();
    // The summary of the window as written.
    std::string summary() const;

private:
    struct ThreadTimes {
        double cpuSeconds = 0;
        double waitMs = 0;
    };
    ThreadTimes threadTimes() const;
    int64_t percentile(int perMille) const;

    const std::string m_path;
    std::vector<uint32_t> m_histogram; // ticks by lateness in us
    uint64_t m_ticks = 0;
    uint64_t m_missed = 0;
    uint64_t m_over2ms = 0;
    int64_t m_maxUs = 0;
    int64_t m_windowStartUs;
    ThreadTimes m_windowStart;
    std::atomic<int> m_tid{0}; // the thread that ticked last
    std::atomic<bool> m_requested{false};
};
