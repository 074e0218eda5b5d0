#pragma once
// RecordingWriter: the thread "RECW" that writes the recordings' files, so
// that the media thread never waits for the disk. The media thread fills
// each file's ring of bytes (WriteBehindFile) and queues the file here when
// a good part of the ring is full, when the file is flushed and when it is
// finished; this thread writes what is queued, file by file, rewrites a
// finished file's header after its data and closes it.
//
//   RecordingWriter& w = RecordingWriter::instance();   // started on first use
//   w.queue(file);       // media thread: the file has bytes (or its end) to write
//   w.wake();            // now, not at the next look
//
// The hand-off is lock-free: queue() pushes the file onto an intrusive
// stack with one compare-and-swap (a file is on the stack at most once, so
// its link is free), and the thread takes the whole stack with one exchange
// and writes the files oldest first. Nothing is allocated and no system
// call is made for it. While files are open the thread looks at the stack
// every kPoll; wake() (a file finishing, an owner waiting for room, a file
// opened) wakes it at once, under a mutex that only those rare calls take.
//
// Thread: queue() and wake() any; setBeforeWrite any; the rest is the
// thread's own. Ownership: one per process, made on first use and ended
// with the process; its destructor writes everything queued, then joins.
// A queued file holds a counted reference until it has been written.

#include "ASIO/ThreadCheck.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class WriteBehindFile;

class RecordingWriter
{
public:
    // How often the thread looks at its stack while files are open.
    static constexpr std::chrono::milliseconds kPoll{5};

    static RecordingWriter& instance();

    RecordingWriter();
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Puts the file on the stack, holding a reference, unless it is on it
    // already. Thread: any; lock-free.
    void queue(WriteBehindFile& file) noexcept;
    // Wakes the thread now. Thread: any.
    void wake();

    // Open files: counted from WriteBehindFile::open until the thread has
    // closed them. Thread: any.
    void fileOpened();
    void fileClosed() noexcept { m_open.fetch_sub(1); }
    // Times an owner waited for room in a file's ring (the disk was behind
    // by a whole ring). Thread: any.
    void ownerWaited() noexcept { m_ownerWaits.fetch_add(1, std::memory_order_relaxed); }
    uint64_t ownerWaits() const noexcept { return m_ownerWaits.load(std::memory_order_relaxed); }

    // For tests: called on the thread before each write of a file's bytes
    // (a delay makes a slow disk, a wait a stalled one). Empty: none. Once
    // it returns, the hook it replaced has returned and is not called again.
    using Hook = std::function<void()>;
    void setBeforeWrite(Hook hook);

    // Called on the thread by the files it writes.
    void beforeWrite();

private:
    void run();
    // Writes the files of one stack (newest first as taken), oldest first.
    void writeAll(WriteBehindFile* newestFirst);

    std::atomic<WriteBehindFile*> m_head{nullptr};
    std::atomic<uint32_t> m_open{0};
    std::atomic<uint64_t> m_ownerWaits{0};
    std::mutex m_mutex; // guards the flags and the condition
    std::condition_variable m_wakeUp;
    bool m_woken = false;
    bool m_stop = false;
    std::mutex m_hookMutex; // guards the hook, held while it runs
    Hook m_beforeWrite;
    std::atomic<bool> m_hasHook{false};
    // The writer thread, once it runs.
    ASIO::OwnerThread m_own = ASIO::OwnerThread::unclaimed();
    std::thread m_thread; // last: starts once the rest is made
};
