#include "ASIO/EventLoop.h"
#include "ASIO/Timer.h"
#include "RefObj.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/throw_exception.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Timers on a loop run by the test thread itself: every callback and every
// check happen on one thread, in an order the test controls.
class TimerTest : public testing::Test
{
protected:
    // Runs handlers until done() holds; false when the deadline passed.
    bool runUntil(const std::function<bool()>& done) { return support::runUntil(io(), done); }
    // For checks that something does NOT happen: runs handlers until a wait
    // of span has ended, then every handler ready by then, cancelled waits
    // among them.
    void runPast(std::chrono::milliseconds span) { EXPECT_TRUE(support::runPast(io(), span)); }
    void post(std::function<void()> step) { boost::asio::post(io(), std::move(step)); }
    boost::asio::io_context& io() { return m_loop.m_ioService; }
    RefObj::Ptr<ASIO::Timer> newTimer() { return makeRef<ASIO::Timer>(io()); }

    support::LogCapture m_log{~0u};

private:
    ASIO::EventLoop m_loop{false};
};

// Hands out a callback that counts its calls, and watches when the timer
// lets go of it.
struct Probe
{
    int calls = 0;
    std::weak_ptr<int> token;
    ASIO::Timer::Callback callback()
    {
        auto held = std::make_shared<int>(0);
        token = held;
        return [this, held] { ++calls; };
    }
    bool released() const { return token.expired(); }
};

TEST_F(TimerTest, OneShotRunsOnceThenReleasesItsCallback)
{
    auto timer = newTimer();
    int calls = 0;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    ASSERT_TRUE(support::runOn(io(), [&] { timer->start(5, [&calls, token = std::move(token)] { ++calls; }); }));
    EXPECT_EQ(timer->refCount(), 2); // the armed wait holds one

    ASSERT_TRUE(runUntil([&] { return calls == 1; }));
    EXPECT_TRUE(watch.expired()); // the closure went with the end of the setup
    EXPECT_EQ(timer->refCount(), 1);
    runPast(50ms);
    EXPECT_EQ(calls, 1);

    // A finished timer can be set up again.
    ASSERT_TRUE(support::runOn(io(), [&] { timer->start(0, [&calls] { ++calls; }); }));
    ASSERT_TRUE(runUntil([&] { return calls == 2; }));
}

TEST_F(TimerTest, NewSetupVoidsTheEarlierOne)
{
    // Replaced while still pending, or replaced by a step that runs after
    // the first wait has already expired: either way only g runs.
    struct Case
    {
        const char* what;
        uint32_t firstDelay;
        bool replaceFromAStep;
    };
    const Case cases[] = {
        {"pending", 100, false},
        {"expired", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto timer = newTimer();
        int f = 0, g = 0;
        ASSERT_TRUE(support::runOn(io(), [&] { timer->start(c.firstDelay, [&f] { ++f; }); }));
        auto replace = [&] { timer->start(c.firstDelay, [&g] { ++g; }); };
        if (c.replaceFromAStep) {
            std::this_thread::sleep_for(5ms); // the first wait has expired by now
            post(replace);
        } else {
            ASSERT_TRUE(support::runOn(io(), replace));
        }
        ASSERT_TRUE(runUntil([&] { return g == 1; }));
        runPast(30ms);
        EXPECT_EQ(f, 0);
        // When the first wait had already expired, its tick is dropped by
        // its setup id (otherwise it was cancelled and logs nothing).
        for (const std::string& m : m_log.messagesAt("DBG")) {
            if (m.rfind("Ignore timer tick", 0) == 0) {
                EXPECT_EQ(m, "Ignore timer tick for setup-id: 1, current: 2");
            }
        }
        EXPECT_EQ(g, 1);
        EXPECT_EQ(timer->refCount(), 1);
    }
}

TEST_F(TimerTest, StopEndsTheSetupEvenAfterExpiry)
{
    for (bool expired : {false, true}) {
        SCOPED_TRACE(expired ? "expired" : "pending");
        auto timer = newTimer();
        Probe probe;
        ASSERT_TRUE(support::runOn(io(), [&] { timer->start(expired ? 0 : 50, probe.callback()); }));
        if (expired) {
            std::this_thread::sleep_for(5ms);
            post([&] { timer->stop(); });
        } else {
            ASSERT_TRUE(support::runOn(io(), [&] { timer->stop(); }));
            EXPECT_TRUE(probe.released()); // at once
        }
        runPast(80ms);
        EXPECT_EQ(probe.calls, 0);
        EXPECT_TRUE(probe.released());
        EXPECT_EQ(timer->refCount(), 1);
    }
}

TEST_F(TimerTest, PeriodicTicksUntilStopped)
{
    auto timer = newTimer();
    Probe probe;
    ASSERT_TRUE(support::runOn(io(), [&] { timer->startPeriodic(1, probe.callback()); }));
    ASSERT_TRUE(runUntil([&] { return probe.calls >= 3; }));
    ASSERT_TRUE(support::runOn(io(), [&] { timer->stop(); }));
    EXPECT_TRUE(probe.released());
    const int calls = probe.calls;
    runPast(30ms);
    EXPECT_EQ(probe.calls, calls);
    EXPECT_EQ(timer->refCount(), 1);
}

TEST_F(TimerTest, PeriodicCallbackStopsItself)
{
    auto timer = newTimer();
    int calls = 0;
    bool aliveAfterStop = false;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    ASSERT_TRUE(support::runOn(io(), [&] {
        timer->startPeriodic(1, [&, token = std::move(token)] {
            if (++calls == 3) {
                timer->stop();
                // The running closure is still whole after stop().
                aliveAfterStop = token && !watch.expired();
            }
        });
    }));
    ASSERT_TRUE(runUntil([&] { return calls == 3; }));
    EXPECT_TRUE(aliveAfterStop);
    EXPECT_TRUE(watch.expired()); // and released once it returned
    runPast(30ms);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(timer->refCount(), 1);
}

TEST_F(TimerTest, PeriodicCallbackRestartsAsOneShot)
{
    auto timer = newTimer();
    int periodic = 0, once = 0;
    ASSERT_TRUE(support::runOn(io(), [&] {
        timer->startPeriodic(1, [&] {
            ++periodic;
            timer->start(1, [&once] { ++once; });
        });
    }));
    ASSERT_TRUE(runUntil([&] { return once == 1; }));
    runPast(30ms);
    EXPECT_EQ(periodic, 1);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(timer->refCount(), 1);
}

TEST_F(TimerTest, ThrowingCallbacksKeepThePeriodicCycle)
{
    // One line per tick, at the level each kind of exception gets.
    struct Case
    {
        std::function<void()> thrower;
        const char* level;
        const char* logged;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("tick failed"); }, "PNC", "Exception in timer callback: tick failed"},
        {[] { boost::throw_exception(std::logic_error("tick failed")); }, "FLT",
         "Boost exception in timer callback: Throw location unknown (consider using BOOST_THROW_EXCEPTION)"},
        {[] { throw 7; }, "FLT", "Unknown exception in timer callback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        auto timer = newTimer();
        int calls = 0;
        ASSERT_TRUE(support::runOn(io(), [&] {
            timer->startPeriodic(1, [&] {
                ++calls;
                c.thrower();
            });
        }));
        ASSERT_TRUE(runUntil([&] { return calls >= 3; }));
        ASSERT_TRUE(support::runOn(io(), [&] { timer->stop(); }));
        EXPECT_EQ(m_log.count(c.level, c.logged), size_t(calls));
    }
    // An empty callback raises bad_function_call on its tick, which is
    // caught like the others; the loop and other timers go on.
    auto empty = newTimer();
    ASSERT_TRUE(support::runOn(io(), [&] { empty->start(0, ASIO::Timer::Callback()); }));
    auto after = newTimer();
    bool ran = false;
    ASSERT_TRUE(support::runOn(io(), [&] { after->start(1, [&ran] { ran = true; }); }));
    ASSERT_TRUE(runUntil([&] { return ran && empty->refCount() == 1; }));
    EXPECT_THAT(m_log.text(), testing::HasSubstr("bad_function_call"));
}

TEST_F(TimerTest, TimerLivesAsLongAsItsWait)
{
    // Released by its owner while armed: it still ticks, then goes.
    bool ran = false;
    {
        auto timer = newTimer();
        ASSERT_TRUE(support::runOn(io(), [&] { timer->start(1, [&ran] { ran = true; }); }));
    }
    ASSERT_TRUE(runUntil([&] { return ran; }));

    // startOnce: no handle; runs after the step that started it returned.
    bool stepDone = false;
    bool ranAfterStep = false;
    int onceCalls = 0;
    post([&] {
        ASIO::Timer::startOnce(io(), 0, [&] {
            ++onceCalls;
            ranAfterStep = stepDone;
        });
        stepDone = true;
    });
    ASSERT_TRUE(runUntil([&] { return onceCalls == 1; }));
    EXPECT_TRUE(ranAfterStep);
    runPast(20ms);
    EXPECT_EQ(onceCalls, 1);
    // LeakSanitizer checks that both timers were deleted.
}

TEST_F(TimerTest, PendingTimersGoWithTheirLoop)
{
    // A wait still pending when the loop is destroyed is destroyed unrun,
    // and with it the last reference to its timer.
    int calls = 0;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    {
        ASIO::EventLoop loop(false);
        auto timer = makeRef<ASIO::Timer>(loop.m_ioService);
        ASSERT_TRUE(support::runOn(loop.m_ioService,
                                   [&] { timer->start(3600 * 1000, [&calls, token = std::move(token)] { ++calls; }); }));
        timer.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(calls, 0);
}

} // namespace
