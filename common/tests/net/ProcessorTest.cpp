#include "ASIO/Post.h"
#include "ASIO/Processor.h"
#include "ASIO/Timer.h"
#include "Exception.h"
#include "RefObj.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/throw_exception.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using support::waitUntil;
using testing::ElementsAre;
using testing::HasSubstr;

// What happened, in order, whatever thread wrote it.
class Journal
{
public:
    void add(std::string entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    bool has(const std::string& entry) const
    {
        auto all = entries();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

std::string currentThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A processor whose hooks note where they ran and can be made to fail.
class HookedProcessor : public ASIO::Processor
{
public:
    HookedProcessor(const char* name, Journal& journal) : Processor(name), m_journal(journal) {}
    ~HookedProcessor() override { stop(true); } // before the hooks' object goes

    std::function<void()> startHook;
    std::function<void()> stopHook;

protected:
    void onStart() override
    {
        m_journal.add(isOwnThread() ? "onStart on own thread" : "onStart elsewhere");
        if (startHook)
            startHook();
    }
    void onStop() override
    {
        m_journal.add(isOwnThread() ? "onStop on own thread" : "onStop elsewhere");
        if (stopHook)
            stopHook();
    }

private:
    Journal& m_journal;
};

// Counts its deletions: shows when a posted step lets go of its target.
struct Target : RefObj
{
    explicit Target(std::atomic<int>& deleted) : deleted(deleted) {}
    ~Target() override { ++deleted; }
    std::atomic<int>& deleted;
    std::vector<int> seen; // touched on the target loop only
};

void post(ASIO::EventLoop& loop, std::function<void()> step)
{
    ASIO::postTo(loop, std::move(step));
}

// Every test collects the lines logged meanwhile.
class ProcessorTest : public testing::Test
{
protected:
    support::LogCapture m_log{~0u};
};

TEST_F(ProcessorTest, StartsWithHandshakeAndRunsEverythingOnItsThread)
{
    Journal journal;
    HookedProcessor net("NET", journal);
    EXPECT_FALSE(net.isOwnThread());
    net.start();
    net.waitStarted();
    EXPECT_THAT(journal.entries(), ElementsAre("onStart on own thread"));
    net.waitStarted(); // already started: returns at once

    post(net, [&] {
        ASSERT_ON(net);
        journal.add(net.isOwnThread() ? "task on own thread" : "task elsewhere");
        journal.add("thread name " + currentThreadName());
    });
    ASSERT_TRUE(waitUntil([&] { return journal.entries().size() == 3; }));
    EXPECT_FALSE(net.isOwnThread());

    net.stop(true);
    EXPECT_THAT(journal.entries(),
                ElementsAre("onStart on own thread", "task on own thread", "thread name NET", "onStop on own thread"));
    EXPECT_FALSE(net.isOwnThread());
    net.stop(true); // a second stop after the join is harmless

    // The thread's lines carry its name.
    std::vector<std::string> lifecycle;
    for (const support::LogLine& l : m_log.logged())
        if (l.level == "INF")
            lifecycle.push_back(l.thread + " " + l.message);
    EXPECT_THAT(lifecycle, ElementsAre("NET Processor::run ...", "NET Process remain tasks",
                                       "NET Processor::run - FINISHED."));
}

TEST_F(ProcessorTest, RunsPostedWorkInPostingOrder)
{
    std::atomic<int> deleted{0};
    ASIO::Processor ui("UI");
    ASIO::Processor net("NET");
    ui.start();
    net.start();
    ui.waitStarted();
    net.waitStarted();

    // Steps posted from the test thread and from another processor's thread
    // each keep their own order.
    RefObj::Ptr<Target> target = makeRef<Target>(deleted);
    std::atomic<bool> done{false};
    static constexpr int kSteps = 2000;
    for (int i = 0; i < kSteps; ++i)
        ASIO::postTo(ui, target, [i](Target& t) { t.seen.push_back(i); });
    post(net, [&] {
        for (int i = 0; i < kSteps; ++i)
            ASIO::postTo(ui, target, [i](Target& t) { t.seen.push_back(kSteps + i); });
        ASIO::postTo(ui, target, [&done](Target&) { done = true; });
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));

    std::vector<int> fromTest, fromNet;
    for (int v : target->seen)
        (v < kSteps ? fromTest : fromNet).push_back(v);
    ASSERT_EQ(fromTest.size(), size_t(kSteps));
    ASSERT_EQ(fromNet.size(), size_t(kSteps));
    for (int i = 0; i < kSteps; ++i) {
        ASSERT_EQ(fromTest[size_t(i)], i);
        ASSERT_EQ(fromNet[size_t(i)], kSteps + i);
    }
    // Every step has let go of its reference.
    ASSERT_TRUE(waitUntil([&] { return target->refCount() == 1; }));
    target.reset();
    EXPECT_EQ(deleted.load(), 1);
    net.stop(true);
    ui.stop(true);
}

TEST_F(ProcessorTest, SurvivesTasksThatThrow)
{
    // One FLT line each; the boost case shows boost's diagnostic text,
    // whose first line is checked here.
    struct Case
    {
        std::function<void()> thrower;
        const char* logged;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("bad step"); }, "Error in EventLoop::doLoop() - bad step"},
        {[] { Exception::raise("bad step %d", 7); }, "Exception in EventLoop::doLoop() - bad step 7"},
        {[] { boost::throw_exception(std::logic_error("bad step")); },
         "Error in EventLoop::doLoop() - Throw location unknown (consider using BOOST_THROW_EXCEPTION)"},
        {[] { throw 42; }, "Error in EventLoop::doLoop() - UNKNOWN"},
    };
    ASIO::Processor net("NET");
    net.start();
    net.waitStarted();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        std::atomic<int> after{0};
        post(net, c.thrower);
        post(net, [&] { ++after; });
        ASSERT_TRUE(waitUntil([&] { return after.load() == 1; }));
        EXPECT_EQ(m_log.count("FLT", c.logged), 1u);
    }
    // The thread is still the processor's: hooks and stop work as usual.
    std::atomic<bool> onThread{false};
    post(net, [&] { onThread = net.isOwnThread(); });
    ASSERT_TRUE(waitUntil([&] { return onThread.load(); }));
    net.stop(true);
}

TEST_F(ProcessorTest, ThrowingHooksAreLoggedAndSkipped)
{
    Journal journal;
    HookedProcessor net("NET", journal);
    net.startHook = [] { throw std::runtime_error("start failed"); };
    net.stopHook = [] { Exception::raise("stop failed"); };
    net.start();
    net.waitStarted(); // the failed onStart still reaches the started state
    post(net, [&] { journal.add("task"); });
    ASSERT_TRUE(waitUntil([&] { return journal.has("task"); }));
    net.stop(true);
    EXPECT_THAT(journal.entries(), ElementsAre("onStart on own thread", "task", "onStop on own thread"));
    EXPECT_THAT(m_log.messagesAt("FLT"), ElementsAre("Error in Processor::onStart() - start failed",
                                               "Exception in Processor::onStop() - stop failed"));
}

TEST_F(ProcessorTest, StopFromItsOwnHandler)
{
    Journal journal;
    HookedProcessor net("NET", journal);
    net.start();
    net.waitStarted();
    post(net, [&] {
        post(net, [&] { journal.add("ready before the stop"); });
        try {
            net.stop(true);
            journal.add("joined itself");
        } catch (const boost::thread_resource_error& e) {
            journal.add(e.what());
        }
    });
    // stop(true) on its own thread stopped the loop but could not join:
    // the thread ends by itself and the step queued behind still runs.
    ASSERT_TRUE(waitUntil([&] { return journal.has("onStop on own thread"); }));
    net.stop(true);
    const auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_THAT(entries[1], HasSubstr("boost thread: trying joining itself"));
    EXPECT_EQ(entries[2], "ready before the stop");
    EXPECT_EQ(entries[3], "onStop on own thread");

    Journal second;
    HookedProcessor ui("UI", second);
    ui.start();
    ui.waitStarted();
    post(ui, [&] {
        ui.stop(false);
        second.add("stopped");
    });
    ASSERT_TRUE(waitUntil([&] { return second.has("onStop on own thread"); }));
    ui.stop(true);
    EXPECT_THAT(second.entries(), ElementsAre("onStart on own thread", "stopped", "onStop on own thread"));
}

TEST_F(ProcessorTest, WorkPostedAroundTheStop)
{
    std::atomic<int> deleted{0};
    std::atomic<bool> ranBefore{false}, ranAfter{false};
    {
        ASIO::Processor net("NET");
        net.start();
        net.waitStarted();
        // Posted just before the stop: it runs before the thread ends.
        ASIO::postTo(net, makeRef<Target>(deleted), [&](Target&) { ranBefore = true; });
        net.stop(true);
        EXPECT_TRUE(ranBefore.load());
        EXPECT_EQ(deleted.load(), 1);

        // Posted after the thread ended: never runs, and its target is
        // released when the loop goes with its queue.
        ASIO::postTo(net, makeRef<Target>(deleted), [&](Target&) { ranAfter = true; });
        EXPECT_EQ(deleted.load(), 1);
    }
    EXPECT_FALSE(ranAfter.load());
    EXPECT_EQ(deleted.load(), 2);
}

TEST_F(ProcessorTest, LifecycleEdges)
{
    // A second start, also after the end, is refused.
    Journal journal;
    HookedProcessor net("NET", journal);
    net.start();
    EXPECT_EQ(support::raisedText([&] { net.start(); }), "ASIO::Processor already started");
    net.stop(true);
    EXPECT_THROW(net.start(), Exception);

    // Stopped before it started: onStart and onStop run, the loop does not.
    Journal early;
    HookedProcessor ui("UI", early);
    ui.stop(false);
    ui.start();
    ui.waitStarted();
    ASSERT_TRUE(waitUntil([&] { return early.has("onStop on own thread"); }));
    ui.stop(true);
    EXPECT_THAT(early.entries(), ElementsAre("onStart on own thread", "onStop on own thread"));
}

TEST_F(ProcessorTest, DestroyedWhileRunningStopsAndJoinsFirst)
{
    // The owner forgot stop(true): the thread must not outlive its object.
    std::atomic<int> deleted{0};
    auto* net = new ASIO::Processor("NET");
    net->start();
    net->waitStarted();
    std::atomic<bool> ran{false};
    ASIO::postTo(*net, makeRef<Target>(deleted), [&](Target&) { ran = true; });
    delete net;
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(deleted.load(), 1);
}

TEST_F(ProcessorTest, TimersTickOnTheProcessorThread)
{
    ASIO::Processor net("NET");
    net.start();
    net.waitStarted();
    std::atomic<int> ticks{0};
    std::atomic<bool> offThread{false};
    RefObj::Ptr<ASIO::Timer> timer = makeRef<ASIO::Timer>(net.m_ioService);
    ASIO::postTo(net, timer, [&](ASIO::Timer& t) {
        t.startPeriodic(1, [&] {
            if (!net.isOwnThread())
                offThread = true;
            ++ticks;
        });
    });
    ASSERT_TRUE(waitUntil([&] { return ticks.load() >= 5; }));
    ASIO::postTo(net, timer, [](ASIO::Timer& t) { t.stop(); });
    net.stop(true);
    EXPECT_FALSE(offThread.load());
}

} // namespace
