#pragma once
// Log::AsyncHandler: base of log handlers whose output is written by the
// background thread (Log::AsyncThread) instead of the logging thread.
//
// write() only formats the line into the handler's memory text and, when the
// handler is idle, queues it with the thread; the thread later takes all the
// text collected so far and passes it to writeBlock() as one block, with no
// lock held. reopen() is carried out by the thread too, after the text logged
// before it has been written to the old destination.
//
// Thread: write() and reopen() run under the logger's mutex (as for every
// handler); writeBlock() and reopenFile() run on the background thread with
// no lock held, never two at a time. Ownership: as Log::Handler. A derived
// class calls finish() first in its destructor: it unqueues the handler and
// writes what is still pending while writeBlock() can still be called.
// Destroy a handler only without the logger's mutex held.

#include "Log/Handler.h"

#include <mutex>
#include <sstream>
#include <string>

namespace Log {

class AsyncThread;

class AsyncHandler : public Handler
{
public:
    // loggerMutex and thread: those of the logger the handler will be added
    // to. The handler starts idle with nothing pending.
    AsyncHandler(std::string name, std::mutex& loggerMutex, AsyncThread& thread);
    ~AsyncHandler() override;

    // Formats the line into the pending text and queues the handler when it
    // is idle. Logger's mutex held.
    void write(uint32_t level, const char* path, uint32_t line, const Utils::EString& message) override;
    // Asks the thread to reopen the destination after writing what is
    // pending. Logger's mutex held.
    void reopen() override;

    // True while the handler is not in the thread's queue. Logger's mutex held.
    bool idle() const noexcept { return m_idle; }

protected:
    // Writes one block of complete lines to the destination.
    virtual void writeBlock(const std::string& block) = 0;
    // Reopens the destination (log rotation).
    virtual void reopenFile() = 0;

    // Unqueues the handler and writes the text still pending. Call it first
    // in the destructor of the class that implements writeBlock().
    void finish() noexcept;

private:
    friend class AsyncThread;

    // Called by the background thread with the logger's mutex held through
    // lock: takes the pending text and the reopen request, releases the
    // mutex while writing and reopening, and takes it again. Nothing
    // escapes: failures are printed to standard output.
    void flush(std::unique_lock<std::mutex>& lock) noexcept;
    void setQueued() noexcept { m_idle = false; }
    void writeAndReopen(const std::string& block, bool reopenRequested) noexcept;

    std::mutex& m_mutex;
    AsyncThread& m_thread;
    std::ostringstream m_pending;
    bool m_idle = true;
    bool m_reopenRequested = false;
};

} // namespace Log
