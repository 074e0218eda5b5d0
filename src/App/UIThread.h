#pragma once
// UIThread: the "UI" event loop. Every command effect, every event, both
// local servers and the client model run on it.
//
// Thread: constructed and destroyed on the main thread; the loop on its own
// thread, which blocks the stop signals.
// Ownership: one per process, on main's stack; published through instance()
// for its lifetime.

#include "ASIO/Processor.h"
#include "ASIO/Timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class UIThread : public ASIO::Processor
{
public:
    UIThread();
    ~UIThread() override;

    // The one UI loop, or null outside its lifetime.
    static UIThread* instance() noexcept;
    // Its io_context, or null outside its lifetime (a thread check on it
    // then lets every thread pass).
    static boost::asio::io_context* loop() noexcept;

    // Queues a closure on the UI loop; it runs after everything posted
    // before it. It counts as pending until it has run (or thrown). Thread:
    // any.
    void post(std::function<void()> closure);

    // The run of a closure posted with postWatched: its descriptor becomes
    // readable once the closure has run (or thrown), so that a waiter can
    // poll it beside descriptors of its own. Thread: any.
    class Ran
    {
    public:
        Ran();
        ~Ran();
        Ran(const Ran&) = delete;
        Ran& operator=(const Ran&) = delete;
        // -1 when no descriptor could be made: ran() then alone tells.
        int fd() const noexcept { return m_fd; }
        bool ran() const noexcept { return m_ran.load(); }
        void setRan() noexcept;

    private:
        const int m_fd;
        std::atomic<bool> m_ran{false};
    };
    // post(), and the closure's run to wait for. The closure holds the Ran
    // too: a waiter that gives up may let go of it. A closure that runs
    // later must touch nothing of the caller's that may be gone by then.
    std::shared_ptr<const Ran> postWatched(std::function<void()> closure);

    // Closures queued by post() that have not run yet. Thread: any.
    size_t pendingPosts() const noexcept { return m_pending.load(); }

    // Blocks until at most count closures queued by post() are pending, or
    // for at most limit; true when the count was reached. Thread: one
    // waiter at a time, never the UI loop itself (which lowers the count).
    bool waitForPendingAtMost(size_t count, std::chrono::milliseconds limit);

    // Arms timer to call onDue once at due, at least 1 ms from now, making
    // the timer on the UI loop on first use; outside the loop's lifetime the
    // timer stays null and nothing is armed. Thread: UI.
    static void armAt(RefObj::Ptr<ASIO::Timer>& timer, std::chrono::steady_clock::time_point due,
                      ASIO::Timer::Callback onDue);

protected:
    void onStart() override;

private:
    // A queued closure has run: lowers the count and wakes a waiter whose
    // mark it reached.
    void onPostRun() noexcept;

    static constexpr size_t kNobodyWaits = SIZE_MAX;

    std::atomic<size_t> m_pending{0};
    // The count that the one waiter waits for, or kNobodyWaits.
    std::atomic<size_t> m_wakeMark{kNobodyWaits};
    std::mutex m_waitMutex;
    std::condition_variable m_drained;
};
