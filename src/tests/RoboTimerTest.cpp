// The robot timers of CREATE-TIMER and DELETE-TIMER on a millisecond clock
// the test sets: the order they fire in, never before their interval,
// where their Timer events go, deletion.
#include "Robot/RoboTimer.h"

#include "MediaTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

uint64_t g_now = 0;
uint64_t testClock() { return g_now; }

const ZWT::ChatID kChat(0x3E9, 0x3EA);

std::string clientTimer(uint32_t id) { return R"({"headers":{"Event":"Timer","TimerID":)" + std::to_string(id) + "}}"; }

class RoboTimers : public ::testing::Test
{
protected:
    RoboTimers() { g_now = 1000000; }
    mediatest::EventCapture events;
    RoboTimerList timers{testClock};
};

TEST_F(RoboTimers, FireInOrderOfDueTimeTheLaterCreatedFirst)
{
    timers.add(1, 0, {}, 5); // due 1005000
    timers.add(2, 0, {}, 3); // 1003000
    timers.add(3, 0, {}, 5); // 1005000, before 1
    timers.add(4, 0, {}, 0); // 1000000: the next tick
    timers.add(5, 0, {}, 3); // 1003000, before 2
    EXPECT_THAT(timers.ids(), ElementsAre(4, 5, 2, 3, 1));
    timers.tick();
    EXPECT_THAT(events.lines(), ElementsAre(clientTimer(4)));
    g_now = 1002999;
    timers.tick();
    EXPECT_EQ(events.lines().size(), 1u);
    g_now = 1010000; // a late tick fires everything due, in order
    timers.tick();
    EXPECT_THAT(events.lines(),
                ElementsAre(clientTimer(4), clientTimer(5), clientTimer(2), clientTimer(3), clientTimer(1)));
    EXPECT_TRUE(timers.empty());
}

TEST_F(RoboTimers, DeleteRemovesEveryTimerOfTheIdAndNothingElse)
{
    timers.add(7, 0, {}, 1);
    timers.add(8, 0, {}, 1);
    timers.add(7, 0, {}, 2);
    timers.remove(99);
    EXPECT_THAT(timers.ids(), ElementsAre(8, 7, 7));
    timers.remove(7);
    EXPECT_THAT(timers.ids(), ElementsAre(8));
    g_now += 5000;
    timers.tick();
    EXPECT_THAT(events.lines(), ElementsAre(clientTimer(8)));
    EXPECT_TRUE(timers.empty());
}

TEST_F(RoboTimers, EventGoesToTheCallElseTheChatElseStandardOutput)
{
    timers.add(1, 0, {}, 0);
    timers.add(2, 0, kChat, 0);
    timers.add(3, 9, kChat, 0);
    timers.tick();
    EXPECT_THAT(events.lines(), ElementsAre(R"({"headers":{"Event":"Timer","CallID":9,"TimerID":3}})",
                                            R"({"headers":{"Event":"Timer","ChatID":"E903000000000000EA03000000000000",)"
                                            R"("TimerID":2}})",
                                            clientTimer(1)));
}

// The tick runs at any phase of the second: a timer made late in a second
// waits a whole interval, not only to the next whole second.
TEST_F(RoboTimers, FiresAtTheFirstTickAWholeIntervalAfterItWasMade)
{
    struct Case
    {
        uint64_t made;
        uint32_t interval;
        uint64_t lastQuietTick; // the latest tick that must not fire it
    };
    const Case cases[] = {{1999, 1, 2998}, {1001, 1, 2000}, {1500, 2, 3499}, {2000, 1, 2999}, {1999, 0, 1998}};
    uint32_t id = 0;
    for (const Case& c : cases) {
        g_now = c.made;
        timers.add(++id, 0, {}, c.interval);
        for (uint64_t tick = c.made; tick <= c.lastQuietTick; ++tick) {
            g_now = tick;
            timers.tick();
        }
        EXPECT_EQ(events.lines().size(), id - 1) << "made at " << c.made << " ms, interval " << c.interval;
        g_now = c.lastQuietTick + 1;
        timers.tick();
        ASSERT_EQ(events.lines().size(), id) << "made at " << c.made << " ms, interval " << c.interval;
        EXPECT_EQ(events.lines().back(), clientTimer(id));
    }
}

// Due times past a 32-bit count of seconds neither wrap nor fire early.
TEST_F(RoboTimers, LongestIntervalIsHeldPastTheEndOfA32BitSecond)
{
    g_now = 4294967290000;
    timers.add(1, 0, {}, 4294967295); // due 8589934585000
    timers.add(2, 0, {}, 10);         // due 4294967300000
    timers.tick();
    EXPECT_THAT(events.lines(), IsEmpty());
    g_now = 4294967300000;
    timers.tick();
    EXPECT_THAT(events.lines(), ElementsAre(clientTimer(2)));
    g_now = 8589934584999;
    timers.tick();
    EXPECT_EQ(events.lines().size(), 1u);
    g_now = 8589934585000;
    timers.tick();
    EXPECT_THAT(events.lines(), ElementsAre(clientTimer(2), clientTimer(1)));
}

TEST(RoboTimerList, PendingTimersGoUnfiredWithTheirList)
{
    mediatest::EventCapture events;
    {
        RoboTimerList timers{testClock};
        timers.add(1, 0, {}, 0);
        timers.add(2, 0, {}, 60);
    }
    EXPECT_THAT(events.lines(), IsEmpty());
}

} // namespace
