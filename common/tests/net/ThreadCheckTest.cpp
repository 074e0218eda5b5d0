// What the thread checks take for "the thread of": a processor's own
// thread, a thread inside an io_context's run, the thread that made an
// OwnerThread mark (every thread for an unclaimed one or a loop not set);
// and a failed check stops the program naming the operation and the target.

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "support/LoopThread.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ThreadCheck, EachTargetKnowsItsThread)
{
    support::LoopThread loop("LOOP");
    const ASIO::OwnerThread here;
    const ASIO::OwnerThread anyone = ASIO::OwnerThread::unclaimed();
    boost::asio::io_context* notSet = nullptr;

    EXPECT_FALSE(ASIO::onThreadOf(loop.io()));
    EXPECT_TRUE(ASIO::onThreadOf(here));
    EXPECT_TRUE(ASIO::onThreadOf(anyone));
    EXPECT_TRUE(ASIO::onThreadOf(notSet));
    loop.run([&] {
        EXPECT_TRUE(ASIO::onThreadOf(loop.io()));
        boost::asio::io_context* set = &loop.io();
        EXPECT_TRUE(ASIO::onThreadOf(set));
        EXPECT_FALSE(ASIO::onThreadOf(here));
        EXPECT_TRUE(ASIO::onThreadOf(anyone));
    });
    std::thread([&] {
        EXPECT_FALSE(ASIO::onThreadOf(loop.io()));
        EXPECT_FALSE(ASIO::onThreadOf(here));
        EXPECT_TRUE(ASIO::onThreadOf(ASIO::OwnerThread()));
    }).join();

    // A mark kept by many small objects is one where checks are compiled
    // and lets every thread pass where they are not.
    const ASIO::ThreadMark mark = here;
    std::thread([&] {
#ifdef THREAD_CHECKS
        EXPECT_FALSE(ASIO::onThreadOf(mark));
#else
        EXPECT_TRUE(ASIO::onThreadOf(mark));
#endif
    }).join();
    EXPECT_TRUE(ASIO::onThreadOf(mark));

    // A loop polled on this thread is this thread's while it polls.
    boost::asio::io_context polled;
    bool inPoll = false;
    ASIO::postTo(polled, [&] { inPoll = ASIO::onThreadOf(polled); });
    polled.poll();
    EXPECT_TRUE(inPoll);
    EXPECT_FALSE(ASIO::onThreadOf(polled));
}

TEST(ThreadCheckDeathTest, NamesTheOperationAndTheTarget)
{
#ifndef THREAD_CHECKS
    GTEST_SKIP() << "built without thread checks";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    boost::asio::io_context io;
    auto networkStep = [&] { ASSERT_ON(io); };
    EXPECT_DEATH(networkStep(), "operator\\(\\) called off the thread of io");
}

} // namespace
