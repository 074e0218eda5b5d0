// UI timers on real NET and UI loops: periodic, single-shot and restart;
// ticks queued on the UI thread before a restart are delivered, before a
// stop they are not; the expiry arithmetic saturates; a single-shot timer's
// lifetime shows in the live counter.

#include "UIHarness.h"

#include "DVL/UI/Client/UITimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using uitest::Harness;
using DVL::UI::UITimer;

class CountingTimer : public UITimer
{
public:
    CountingTimer(DVL::UI::NetClient* nc, bool singleShot, bool goOn) : UITimer(nc, 0), m_goOn(goOn)
    {
        m_singleShot = singleShot;
    }
    std::atomic<int> ticks{0};

protected:
    bool onTick() override
    {
        ++ticks;
        return m_goOn;
    }

private:
    const bool m_goOn;
};

class UITimerTest : public ::testing::Test
{
protected:
    RefObj::Ptr<CountingTimer> make(bool singleShot, bool goOn)
    {
        return RefObj::Ptr<CountingTimer>(new CountingTimer(h.client().netClient(), singleShot, goOn));
    }
    // Runs on the UI thread: start the timer, block the UI thread until the
    // network thread has queued at least one tick behind this step (the
    // posted tick holds one more reference), then act.
    void withTickQueued(CountingTimer& timer, const std::function<void()>& act)
    {
        h.onUI([&](uitest::TestClient&) {
            timer.start(1);
            // The test's reference, the wait's and a queued tick's make 3; 4 holds
            // whatever step is running on the network thread meanwhile.
            ASSERT_TRUE(support::waitUntil([&] { return timer.refCount() >= 4; }));
            act();
        });
        // A tick of the old arming may still be posted until the network
        // thread runs the step act() posted: let it run, then the UI thread.
        h.net().run([] {});
        h.drainUI();
    }

    Harness h;
};

TEST_F(UITimerTest, PeriodicTicksUntilStopped)
{
    auto timer = make(false, true);
    h.onUI([&](uitest::TestClient&) { timer->start(5); });
    ASSERT_TRUE(support::waitUntil([&] { return timer->ticks.load() >= 3; }));
    h.onUI([&](uitest::TestClient&) { timer->stop(); });
    h.drainUI();
    const int seen = timer->ticks.load();
    // A marker timer queued after the stop, well after a further period.
    std::atomic<bool> marker{false};
    h.onUI([&](uitest::TestClient&) { UITimer::singleShot(h.client().netClient(), 0, 50, [&] { marker = true; }); });
    ASSERT_TRUE(support::waitUntil([&] { return marker.load(); }));
    EXPECT_EQ(timer->ticks.load(), seen);
}

// Whatever onTick answers a single-shot timer ticks once; a periodic timer
// whose onTick answers false ticks once and stops.
TEST_F(UITimerTest, TicksOnceWhenSingleShotOrRefused)
{
    struct Case
    {
        bool singleShot, goOn, activeAfter;
    };
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, false, false}}) {
        auto timer = make(c.singleShot, c.goOn);
        h.onUI([&](uitest::TestClient&) { timer->start(2); });
        ASSERT_TRUE(support::waitUntil([&] { return timer->ticks.load() == 1; }));
        std::atomic<bool> marker{false};
        h.onUI([&](uitest::TestClient&) { UITimer::singleShot(h.client().netClient(), 0, 40, [&] { marker = true; }); });
        ASSERT_TRUE(support::waitUntil([&] { return marker.load(); }));
        EXPECT_EQ(timer->ticks.load(), 1) << c.singleShot << c.goOn;
        h.onUI([&](uitest::TestClient&) {
            EXPECT_EQ(timer->isActive(), c.activeAfter) << c.singleShot << c.goOn;
            timer->stop();
        });
    }
}

TEST_F(UITimerTest, TickQueuedBeforeRestartIsDeliveredBeforeStopIsNot)
{
    auto restarted = make(false, true);
    withTickQueued(*restarted, [&] { restarted->start(3600 * 1000); });
    EXPECT_GE(restarted->ticks.load(), 1);
    const int afterRestart = restarted->ticks.load();

    auto stopped = make(false, true);
    withTickQueued(*stopped, [&] { stopped->stop(); });
    EXPECT_EQ(stopped->ticks.load(), 0);

    // The restarted timer waits its new hour: nothing more came.
    h.drainUI();
    EXPECT_EQ(restarted->ticks.load(), afterRestart);
    h.onUI([&](uitest::TestClient&) { restarted->stop(); });
}

TEST_F(UITimerTest, StartWithZeroOrLongestIntervalArmsWithoutTick)
{
    auto zero = make(false, true);
    auto longest = make(true, true);
    h.onUI([&](uitest::TestClient&) {
        zero->start(0);
        longest->start(0xFFFFFFFFu);
    });
    // Both steps have run on the network thread once a later one has.
    h.net().run([] {});
    EXPECT_EQ(zero->interval(), 0u);
    EXPECT_EQ(longest->interval(), 0xFFFFFFFFu);
    h.onUI([&](uitest::TestClient&) {
        EXPECT_TRUE(zero->isActive());
        longest->stop();
    });
    h.net().run([] {});
    EXPECT_EQ(longest->interval(), 0u);
    EXPECT_EQ(zero->ticks.load() + longest->ticks.load(), 0);
}

TEST(UITimerExpiry, SaturatesAtTheClockMaximum)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(UITimer::expiryAfter(now, 0xFFFFFFFFu), now + std::chrono::milliseconds(0xFFFFFFFFull));
    EXPECT_EQ(UITimer::expiryAfter(Clock::time_point::max() - std::chrono::milliseconds(1), 5),
              Clock::time_point::max());
    EXPECT_EQ(UITimer::expiryAfter(Clock::time_point::max(), 0), Clock::time_point::max());
}

// A single-shot call lives only through its wait and tick: gone after it,
// and gone too when the client it names never existed (no tick then).
TEST_F(UITimerTest, SingleShotLivesUntilItsTick)
{
    const uint32_t before = UITimer::liveCount();
    std::atomic<int> fired{0};
    h.onUI([&](uitest::TestClient&) {
        UITimer::singleShot(h.client().netClient(), 0, 5, [&] { ++fired; });
        EXPECT_EQ(UITimer::liveCount(), before + 1);
    });
    ASSERT_TRUE(support::waitUntil([&] { return fired.load() == 1; }));
    ASSERT_TRUE(support::waitUntil([&] { return UITimer::liveCount() == before; }));

    h.onUI([&](uitest::TestClient&) { UITimer::singleShot(h.client().netClient(), 7, 5, [&] { ++fired; }); });
    ASSERT_TRUE(support::waitUntil([&] { return UITimer::liveCount() == before; }));
    h.drainUI();
    EXPECT_EQ(fired.load(), 1);
}

} // namespace
