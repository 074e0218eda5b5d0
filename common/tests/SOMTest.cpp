/*
 * Checks the order, ownership and failure handling of a registry of start/stop handlers. Recorder
 * handlers append each event to a trace owned by the test, so a single comparison covers order,
 * skipped calls and the moment of deletion. Handlers wait in the registry until start() moves them
 * to the started ones; stop() takes only those, and deletes each before stopping the next. The
 * last tests cover the ready-made handlers and the process-wide registry.
 */
#include "Utils/SOM.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Utils::SOM;
using Trace = std::vector<std::string>;

// Records "+name" on start, "-name" on stop and "~name" when deleted.
class Recorder : public SOM::Handler
{
public:
    // The log is kept by reference and written even by the destructor, so a test must declare it
    // before the registry that owns the handlers.
    Recorder(Trace& log, std::string name, uint32_t startOrder, uint32_t stopOrder)
        : SOM::Handler(startOrder, stopOrder), m_log(log), m_name(std::move(name))
    {
    }
    ~Recorder() override { m_log.push_back("~" + m_name); }

    void start() override
    {
        // The count drops before the throw, so failStarts = 1 fails once and the next attempt
        // succeeds. A failed start leaves no entry in the log.
        if (failStarts > 0) {
            --failStarts;
            throw std::runtime_error("start of " + m_name);
        }
        m_log.push_back("+" + m_name);
    }
    void stop() override
    {
        // Logged before the throw, so a failing stop still shows in the trace.
        m_log.push_back("-" + m_name);
        if (failStop)
            throw std::runtime_error("stop of " + m_name);
    }

    int failStarts = 0;
    bool failStop = false;

private:
    Trace& m_log;
    std::string m_name;
};

TEST(SOM, StartsAscendingStopsDescendingTiesInOrder)
{
    struct Spec
    {
        const char* name;
        uint32_t startOrder, stopOrder;
    };
    struct Case
    {
        const char* title;
        std::vector<Spec> handlers;
        Trace expected;
    };
    // Handlers with equal stop order stop in the order they were started, not in reverse. In the
    // second case x and y share stop order 7; y started first (1 before 5), so it also stops
    // first, although x was added earlier.
    const Case cases[] = {
        {"equal orders, added out of order",
         {{"a", 50, 50}, {"b", 10, 10}, {"c", 0, 0}, {"d", 10, 10}},
         {"+c", "+b", "+d", "+a", "-a", "~a", "-b", "~b", "-d", "~d", "-c", "~c"}},
        {"stop order independent of start order",
         {{"late", 0, 100}, {"x", 5, 7}, {"y", 1, 7}},
         {"+late", "+y", "+x", "-late", "~late", "-y", "~y", "-x", "~x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Trace log;
        SOM som;
        for (const Spec& s : c.handlers)
            som.add(new Recorder(log, s.name, s.startOrder, s.stopOrder));
        som.start();
        som.stop();
        EXPECT_EQ(log, c.expected);
    }
}

TEST(SOM, FailedStartKeepsStartedHandlersOnlyInStartedList)
{
    Trace log;
    {
        SOM som;
        som.add(new Recorder(log, "a", 0, 0));
        auto* failing = new Recorder(log, "b", 10, 10);
        failing->failStarts = 1;
        som.add(failing);
        som.add(new Recorder(log, "c", 20, 20));

        // "b" throws, so "c" is not reached and both stay waiting for the next start().
        EXPECT_THROW(som.start(), std::runtime_error);
        EXPECT_EQ(log, (Trace{"+a"}));

        som.start(); // resumes at the failed handler; "a" is not started again
        som.stop();
        som.stop(); // nothing left
    }
    EXPECT_EQ(log, (Trace{"+a", "+b", "+c", "-c", "~c", "-b", "~b", "-a", "~a"}));
}

TEST(SOM, StopAfterFailedStartStopsOnlyWhatStarted)
{
    Trace log;
    {
        SOM som;
        som.add(new Recorder(log, "a", 0, 0));
        auto* failing = new Recorder(log, "b", 10, 10);
        failing->failStarts = 1;
        som.add(failing);
        EXPECT_THROW(som.start(), std::runtime_error);
        som.stop();
        EXPECT_EQ(log, (Trace{"+a", "-a", "~a"}));
    }
    // The registry still owned the handler that never started.
    EXPECT_EQ(log, (Trace{"+a", "-a", "~a", "~b"}));
}

TEST(SOM, FailedStopDeletesThatHandlerAndLeavesTheRestStarted)
{
    Trace log;
    SOM som;
    som.add(new Recorder(log, "a", 0, 0));
    auto* failing = new Recorder(log, "b", 1, 1);
    failing->failStop = true;
    som.add(failing);
    som.add(new Recorder(log, "c", 2, 2));
    som.start();
    // "c" has the highest stop order and goes first; then "b" throws and ends the pass before "a".
    // "b" is deleted all the same, so the second stop() finds only "a".
    EXPECT_THROW(som.stop(), std::runtime_error);
    EXPECT_EQ(log, (Trace{"+a", "+b", "+c", "-c", "~c", "-b", "~b"}));
    som.stop();
    EXPECT_EQ(log.back(), "~a");
}

TEST(SOM, StopBeforeStartAndLateAdditions)
{
    Trace log;
    SOM som;
    som.add(new Recorder(log, "early", 5, 5));
    // Nothing has started yet, so "early" is neither stopped nor deleted and can still be started
    // below.
    som.stop();
    EXPECT_TRUE(log.empty());
    som.start();
    // Adding to a running registry starts nothing by itself; the next start() picks up "late"
    // alone. At the stop, order 5 goes before order 0.
    som.add(new Recorder(log, "late", 0, 0));
    EXPECT_EQ(log, (Trace{"+early"}));
    som.start();
    som.stop();
    EXPECT_EQ(log, (Trace{"+early", "+late", "-early", "~early", "-late", "~late"}));
}

struct Plugin
{
    static int live;
    Plugin() { ++live; }
    virtual ~Plugin() { --live; }
};
int Plugin::live = 0;

TEST(SOM, LibraryHandlers)
{
    // start() stores the new Plugin here and stop() deletes it and clears the pointer, so the slot
    // is declared before the registry and outlives it.
    Plugin* slot = nullptr;
    int starts = 0;
    SOM som;
    som.add(new Utils::StdSOMHandler<Plugin>(10, 10, &slot));
    som.add(new Utils::FunctionSOMHandler([&] { ++starts; }, 3, 3)); // no stop function
    // Both functions are empty, so this handler must pass through start and stop without calling
    // anything.
    som.add(new Utils::FunctionSOMHandler({}, {}, 4, 4));
    som.start();
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(Plugin::live, 1);
    EXPECT_EQ(starts, 1);
    som.stop();
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(Plugin::live, 0);

    Utils::StdSOMHandler<Plugin> direct(0, 0, &slot);
    direct.start();
    direct.stop();
    direct.stop(); // the slot is empty: nothing to delete
    EXPECT_EQ(Plugin::live, 0);
}

// The process-wide registry: created on first use, started and stopped once.
int g_staticStarts = 0;
// The returned value lets the registration run as an initializer, before the tests. The counter
// above has a constant initializer, so it is already set by then.
const int g_registered = SOM::addFunction([] { ++g_staticStarts; }, 7);

TEST(SOM, ProcessRegistryRunsStaticRegistrations)
{
    EXPECT_EQ(g_registered, 1);
    EXPECT_EQ(&SOM::instance(), &SOM::instance());
    SOM::instance().start();
    EXPECT_EQ(g_staticStarts, 1);
    SOM::instance().stop();
    SOM::instance().start(); // stopped handlers are gone
    EXPECT_EQ(g_staticStarts, 1);
}

} // namespace
