#pragma once
// ASIO::Processor: an event loop on a thread of its own.
//
// The thread carries the processor's name (shown in every log line it
// writes), meets its starter at a start handshake, runs onStart, the loop,
// the handlers that became ready while stopping, and onStop. Subclasses
// override the hooks; everything else reaches the thread by posting to
// m_ioService (ASIO/Post.h).
//
//   NetThread net;            // a Processor named "NET"
//   net.start();              // returns once the thread runs
//   net.waitStarted();        // returns once onStart has returned
//   ...
//   net.stop(true);           // stops the loop and joins the thread
//
// Thread: start, waitStarted and stop from any other thread (stop(false)
// also from the processor's own handlers); the hooks and every handler run
// on the processor thread.
// Ownership: the owner stops and joins the processor before destroying it.

#include "ASIO/EventLoop.h"
#include "ASIO/ThreadCheck.h" // ASSERT_ON(processor) opens an operation of its thread

#include <atomic>
#include <cassert>
#include <memory>
#include <string>
#include <thread>

namespace ASIO {

class Processor : public EventLoop
{
public:
    explicit Processor(const char* name);
    ~Processor() override;

    // Starts the thread and returns once it runs. Raises Exception
    // "ASIO::Processor already started" on a second call (also after the
    // thread ended); boost::thread_resource_error when no thread can be made.
    void start();

    // Blocks until onStart has returned on the processor thread; returns at
    // once when it already has.
    void waitStarted();

    // Stops the loop; with join, then waits until the thread has ended.
    // Joining from the processor's own thread raises boost's
    // thread_resource_error ("boost thread: trying joining itself").
    void stop(bool join);

    // True when called on this processor's thread while it runs.
    bool isOwnThread() const noexcept { return m_threadId.load() == std::this_thread::get_id(); }

    const std::string& name() const noexcept { return m_name; }

protected:
    // Hooks run on the processor thread before and after the loop. An
    // exception that leaves them is logged at FLT and otherwise ignored.
    virtual void onStart();
    // The body of the processor thread; not called by users.
    virtual void run();
    virtual void onStop();

private:
    void callOnStart();
    void callOnStop();

    struct Sync; // the start barrier, the started flag's mutex and condition, the thread
    std::unique_ptr<Sync> m_sync;
    const std::string m_name;
    bool m_started = false; // guarded by the started mutex
    // The id of the running processor thread, empty before and after it;
    // read by isOwnThread on any thread.
    std::atomic<std::thread::id> m_threadId{};
};

} // namespace ASIO
