#pragma once
// ASIO::EventLoop: one io_context run on the calling thread for as long as
// the loop is wanted.
//
// Everything that lives on the loop (timers, streams, protocols) is built on
// m_ioService and used only on the thread that runs doLoop; other threads
// reach it by posting closures to m_ioService (see ASIO/Post.h). The loop
// survives exceptions that escape a handler (they are logged at FLT) and,
// with the idle holder, never runs dry for lack of work.
//
// Thread: doLoop, poll, runOne and the handlers run on the loop thread;
// stop may be called from any thread.
// Ownership: the loop owns its io_context; destroying the loop destroys the
// handlers still queued without running them, so it may happen only after
// the loop thread has left doLoop and the polls.

#include "ASIO/Fwd.h"

#include <atomic>
#include <memory>

namespace ASIO {

class EventLoop
{
    struct Impl; // the io_context and the idle timer
    std::unique_ptr<Impl> m_impl;

public:
    // withIdleHolder: keep one 60-second wait pending so that run() never
    // returns for lack of work (a Processor always asks for it).
    explicit EventLoop(bool withIdleHolder);
    virtual ~EventLoop();

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs m_ioService on the calling thread until stop(). Exceptions that
    // escape a handler are logged at FLT and the loop goes on; the handler
    // that threw is lost, the others still run.
    void doLoop();

    // Clears the running flag, then stops m_ioService: run returns once the
    // handler in progress has returned. Thread: any, also a handler of this
    // loop.
    void stop();

    // Runs every handler that is ready, without waiting; restart first makes
    // a stopped loop ready to run again. Returns true when a handler ran, or
    // when one threw (the exception is logged at FLT).
    bool poll(bool restart);

    // Like poll, but runs at most one handler and waits for one if none is
    // ready (returns at once when there is no work or the loop is stopped).
    void runOne(bool restart);

    // Arms the 60-second idle wait; a no-op without the idle holder or once
    // the loop is stopped. Loop thread only.
    void setupIdleHolder();

    // The loop's io_context: every object of the loop is built on it and
    // every post goes to it.
    boost::asio::io_context& m_ioService;

private:
    // Written by stop() on any thread and read by the loop thread, hence
    // atomic.
    std::atomic<bool> m_running{true};
    const bool m_withIdleHolder;
};

} // namespace ASIO
