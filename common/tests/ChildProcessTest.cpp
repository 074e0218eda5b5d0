// The child processes of the tests (support::ChildProcess): where standard
// error goes, exit codes and signals, the signal state a program starts
// with, a standard output nobody reads, output read line by line, and the
// program's own environment variables, and waits that end with the
// program's output.
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sstream>
#include <string>

namespace {

using support::ChildProcess;

TEST(ChildProcess, StandardErrorGoesWhereAskedAndTheExitCodeIsReported)
{
    const struct
    {
        ChildProcess::Errors errors;
        const char* output;
        const char* errorText;
    } cases[] = {
        {ChildProcess::Errors::Merged, "out\nerr\n", ""},
        {ChildProcess::Errors::Apart, "out\n", "err\n"},
        {ChildProcess::Errors::Inherited, "out\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.errors));
        ChildProcess p({"sh", "-c", "echo out; echo err >&2; exit 3"}, {.errors = c.errors});
        EXPECT_EQ(p.wait(20000), 3);
        EXPECT_EQ(p.output(), c.output);
        EXPECT_EQ(p.errors(), c.errorText);
    }
}

TEST(ChildProcess, SignalsEndTheProgramAndAProgramThatOverstaysIsKilled)
{
    ChildProcess signalled({"sleep", "30"});
    signalled.signal(SIGTERM);
    EXPECT_EQ(signalled.wait(20000), 128 + SIGTERM);

    ChildProcess slow({"sleep", "30"});
    EXPECT_FALSE(slow.waitExit(50));
    EXPECT_EQ(slow.wait(50), -1);
    EXPECT_TRUE(slow.waitExit(0)); // killed and reaped
}

// The signal masks of a program as /proc shows them (hexadecimal words).
std::string signalMasks(const ChildProcess::Options& options)
{
    ChildProcess p({"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}, options);
    EXPECT_EQ(p.wait(20000), 0);
    return p.output();
}

bool maskHas(const std::string& masks, const std::string& name, int signalNumber)
{
    std::istringstream in(masks.substr(masks.find(name + ":") + name.size() + 1));
    unsigned long long bits = 0;
    in >> std::hex >> bits;
    return (bits >> (signalNumber - 1)) & 1;
}

TEST(ChildProcess, DefaultSignalsStartTheProgramAsAShellWould)
{
    // The test thread blocks a signal; the class itself ignores SIGPIPE.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    const std::string inherited = signalMasks({});
    const std::string fresh = signalMasks({.defaultSignals = true});
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    EXPECT_TRUE(maskHas(inherited, "SigBlk", SIGUSR1)) << inherited;
    EXPECT_TRUE(maskHas(inherited, "SigIgn", SIGPIPE)) << inherited;
    EXPECT_FALSE(maskHas(fresh, "SigBlk", SIGUSR1)) << fresh;
    EXPECT_FALSE(maskHas(fresh, "SigIgn", SIGPIPE)) << fresh;
}

TEST(ChildProcess, WritesToAClosedOutputFailOrEndTheProgram)
{
    const std::string script = "echo out; echo \"status $?\" >&2";
    ChildProcess quiet({"sh", "-c", script}, {.errors = ChildProcess::Errors::Apart, .closedOutput = true});
    EXPECT_EQ(quiet.wait(20000), 0);
    EXPECT_NE(quiet.errors().find("status 1"), std::string::npos) << quiet.errors(); // EPIPE, SIGPIPE ignored
    EXPECT_EQ(quiet.output(), "");

    ChildProcess fresh({"sh", "-c", script},
                       {.errors = ChildProcess::Errors::Apart, .defaultSignals = true, .closedOutput = true});
    EXPECT_EQ(fresh.wait(20000), 128 + SIGPIPE);
    EXPECT_EQ(fresh.errors(), "");
}

TEST(ChildProcess, LinesAreTakenOnceAndTheEndOfTheOutputIsSeen)
{
    ChildProcess cat({"cat"});
    ASSERT_TRUE(cat.write("one\ntwo\nthr"));
    EXPECT_EQ(cat.nextLine(20000), "one");
    EXPECT_EQ(cat.nextLine(20000), "two");
    EXPECT_EQ(cat.nextLine(50), std::nullopt); // "thr" is no line yet
    EXPECT_FALSE(cat.outputEnded());
    ASSERT_TRUE(cat.write("ee\n"));
    EXPECT_EQ(cat.nextLine(20000), "three");
    cat.closeInput();
    EXPECT_EQ(cat.nextLine(20000), std::nullopt);
    EXPECT_TRUE(cat.outputEnded());
    EXPECT_EQ(cat.wait(20000), 0);
    EXPECT_EQ(cat.output(), "one\ntwo\nthree\n");
}

// A program that has ended writes nothing more: a wait for text it never
// wrote fails once its output has ended, not when the limit runs out, also
// when something it left running keeps its pipes open (here a sleep that
// outlives the patience). A robot that died shows as a failure with its
// log, not as a suite that ran out of time.
TEST(ChildProcess, WaitsForTextEndWithTheProgramsOutput)
{
    const struct
    {
        const char* name;
        const char* script;
    } cases[] = {
        {"exits at once", "echo started; exit 1"},
        {"leaves a child on its pipes", "sleep 600 & echo $! >&2; echo started; exit 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess p({"sh", "-c", c.script}, {.errors = ChildProcess::Errors::Apart});
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(p.waitForOutput("never", support::kPatienceMs));
        EXPECT_FALSE(p.waitForErrors("never", support::kPatienceMs));
        // Back before the limit ran out: the waits ended with the output.
        EXPECT_LT(std::chrono::steady_clock::now() - started, support::kPatience);
        EXPECT_TRUE(p.outputEnded());
        EXPECT_EQ(p.output(), "started\n");
        EXPECT_EQ(p.wait(support::kPatienceMs), 1);
        // The sleep left behind (its id on standard error) goes with the test.
        if (const int left = std::atoi(p.errors().c_str()); left > 0)
            kill(left, SIGKILL);
    }
}

// The program's own variables replace the caller's of the same name and
// leave the others as they are; the caller's environment stays unchanged.
TEST(ChildProcess, TheProgramGetsItsOwnVariablesOnTopOfTheCallersEnvironment)
{
    setenv("CHILD_PROCESS_TEST_KEPT", "kept", 1);
    setenv("CHILD_PROCESS_TEST_REPLACED", "old", 1);
    ChildProcess p({"sh", "-c",
                    "echo \"$CHILD_PROCESS_TEST_KEPT $CHILD_PROCESS_TEST_REPLACED $CHILD_PROCESS_TEST_ADDED\""},
                   ChildProcess::Options{
                       .environment = {"CHILD_PROCESS_TEST_REPLACED=new", "CHILD_PROCESS_TEST_ADDED=a=b"}});
    EXPECT_EQ(p.wait(20000), 0);
    EXPECT_EQ(p.output(), "kept new a=b\n");
    EXPECT_STREQ(getenv("CHILD_PROCESS_TEST_REPLACED"), "old");
    EXPECT_EQ(getenv("CHILD_PROCESS_TEST_ADDED"), nullptr);
    unsetenv("CHILD_PROCESS_TEST_KEPT");
    unsetenv("CHILD_PROCESS_TEST_REPLACED");
}

} // namespace
