#pragma once
// Running an event loop on the test thread itself until something happened,
// the loop's counterpart of support::waitUntil: the handlers and the checks
// then take turns on one thread.
//
//   ASSERT_TRUE(support::runUntil(io, [&] { return received.size() == 2; }));
//   support::runPast(io, 60ms); // a tick due by now would have run
//   EXPECT_EQ(ticks, 0);
//   ASSERT_TRUE(support::runOn(io, [&] { server->removeConnector(7); }));

#include "ASIO/Post.h"
#include "support/WaitUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace support {

// Runs handlers, one at a time, until done() holds (checked before the
// first and after each); false when the deadline passed first. A loop out
// of work is restarted, so that handlers posted meanwhile run too.
template <class Done>
bool runUntil(boost::asio::io_context& io, Done done, std::chrono::milliseconds limit = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (io.stopped())
            io.restart();
        // Nothing to wait for: only another thread can make done() hold.
        if (io.run_one_for(std::chrono::milliseconds(5)) == 0 && io.stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Arms a timer of span on the loop and returns a flag that turns true once
// it has fired: a loop that has run it has also run (or dropped, when they
// were cancelled) the waits that expired before, since timers fire in the
// order of their expiry. May be called from a thread other than the loop's.
// The timer lives until it fired or the loop goes.
inline std::shared_ptr<std::atomic<bool>> timerDone(boost::asio::io_context& io, std::chrono::milliseconds span)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<boost::asio::steady_timer>(io, span);
    timer->async_wait([done, timer](const boost::system::error_code&) { done->store(true); });
    return done;
}

// For checks that something due within span did NOT happen: runs the loop
// until a timer of span has fired, then every handler ready by then, so a
// wait that was due before has run (or was cancelled) by the time this
// returns. Unlike running the loop for
// a fixed time, a machine that gives the loop little of that time makes
// this take longer, never end before the loop got there. False when even
// that timer did not fire within the patience.
inline bool runPast(boost::asio::io_context& io, std::chrono::milliseconds span)
{
    const auto fired = timerDone(io, span);
    const bool reached = runUntil(io, [&] { return fired->load(); }, span + kPatience);
    io.restart();
    io.poll();
    return reached;
}

// Runs step inside the loop, which the test thread drives until the step
// has run: operations that check the thread of their loop want to be called
// from a handler of it. False when the deadline passed first.
template <class Step>
bool runOn(boost::asio::io_context& io, Step step, std::chrono::milliseconds limit = kPatience)
{
    auto ran = std::make_shared<bool>(false);
    ASIO::postTo(io, [ran, step = std::move(step)]() mutable {
        step();
        *ran = true;
    });
    return runUntil(io, [&ran] { return *ran; }, limit);
}

} // namespace support
