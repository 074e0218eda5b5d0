#pragma once
// Log::AsyncThread: the background thread "ALOG" that writes the text of
// asynchronous log handlers to their destinations.
//
// Logging threads only format into a handler's memory and queue the handler
// here (once per flush cycle); this thread takes the handlers out in order
// and lets each write its collected text as one block, with no lock held
// while the block is written. The queue is a ring that starts with room for
// 128 handlers and grows by 64 whenever it is full.
//
// Thread: the queue, the running flag and the handlers' pending state are
// guarded by the logger's mutex, which the constructor receives; enqueue()
// runs with that mutex held, start(), stop() and forget() without it.
// Ownership: the logger owns one AsyncThread; the queue only points at
// handlers, which stay owned by the logger (or their owner).

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Log {

class AsyncHandler;

class AsyncThread
{
public:
    // Not started. Raises the threading library's errors when its
    // synchronisation objects cannot be made.
    explicit AsyncThread(std::mutex& loggerMutex);
    // The thread must have been stopped (or never started).
    ~AsyncThread();
    AsyncThread(const AsyncThread&) = delete;
    AsyncThread& operator=(const AsyncThread&) = delete;

    // Starts the thread and returns once it runs; does nothing when a thread
    // was already started (also after stop()). Raises the threading
    // library's resource error when no thread can be made.
    void start();

    // Clears the running flag, wakes the thread and joins it: the thread
    // writes everything still queued before it ends. Called a second time,
    // or when never started, it only clears the flag. Called on the thread
    // itself it raises the threading library's "trying joining itself" error.
    void stop();

    // Queues a handler that has text or a reopen request waiting and marks
    // it busy. Caller holds the logger's mutex and has checked that the
    // handler is idle, so a handler is never queued twice.
    void enqueue(AsyncHandler* handler);

    // Takes the handler out of the queue, first waiting (lock is released
    // meanwhile) until the thread is done with a block of it that it is
    // writing. lock holds the logger's mutex. Called before a handler goes
    // away, so that the thread never touches a destroyed handler.
    void forget(AsyncHandler* handler, std::unique_lock<std::mutex>& lock);

private:
    void run();
    void runLoop();
    void flushFront(std::unique_lock<std::mutex>& lock);
    void grow();

    struct Sync; // the thread, the start barrier and the wake-up conditions
    int m_running = 1;
    std::unique_ptr<Sync> m_sync;
    std::mutex& m_mutex;
    std::vector<AsyncHandler*> m_queue; // the ring; its size is the capacity
    uint32_t m_read = 0;
    uint32_t m_write = 0;
    uint32_t m_count = 0;
    static constexpr uint32_t kInitialCapacity = 128;
    static constexpr uint32_t kGrowStep = 64;
    // The handler whose flush runs right now (its block may be being
    // written with the mutex released), or null.
    AsyncHandler* m_flushing = nullptr;
};

} // namespace Log
