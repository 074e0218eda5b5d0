// The built program while the reader of its standard output takes nothing:
// the status service answers and reports what waits, nothing is lost once
// the reader resumes, and a stop signal ends the run within its deadline
// whether the reader resumes or not.
#include "RobotProcess.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <string>

using robottest::linesWith;
using robottest::RobotProcess;
using testing::HasSubstr;
using testing::Not;

namespace {

const std::string kAlarm = "{\"headers\":{\"Event\":\"Alarm\"}}";
// Far more alarm lines than the pipe takes (some 2000), fewer than the
// bound from which commands are held back.
constexpr size_t kAlarms = 6000;

// Sends the alarms, then waits until the interpreter has read them all.
void sendAlarms(RobotProcess& robot)
{
    std::string lines;
    for (size_t i = 0; i < kAlarms; ++i)
        lines += "send-alarm 0\n";
    robot.write(lines + "echo sent\n");
    ASSERT_TRUE(robot.waitForErr("--- ECHO : sent")) << robot.err();
}

// The value of a "name value" line of the metrics text, -1 without one.
long long metric(const std::string& text, const std::string& name)
{
    const std::vector<std::string> lines = linesWith(text, name + " ");
    return lines.empty() ? -1 : std::stoll(lines.front().substr(name.size()));
}

TEST(StalledOutput, StatusServiceAnswersAndTellsWhatWaitsSinceWhen)
{
    const long long started = std::time(nullptr);
    RobotProcess robot({"-s", "0", "-"}, {}, robottest::Stdout::Held);
    const uint16_t port = robottest::boundHttpPort(robot);
    ASSERT_NE(port, 0) << robot.err();
    sendAlarms(robot);

    std::string metrics;
    ASSERT_TRUE(support::waitUntil([&] {
        const auto answer = robottest::httpGet(port, "/metrics");
        metrics = answer.statusLine == "HTTP/1.1 200 OK" ? answer.body : "";
        return metric(metrics, "stdout_queued") > 0 && metric(metrics, "stdout_queued") + 2500 >= long(kAlarms);
    })) << metrics;
    EXPECT_GE(metric(metrics, "stdout_queued_bytes"), metric(metrics, "stdout_queued") * long(kAlarm.size() + 1));
    EXPECT_GE(metric(metrics, "stdout_waiting_since"), started);
    EXPECT_LE(metric(metrics, "stdout_waiting_since"), std::time(nullptr));
    EXPECT_THAT(metrics, HasSubstr("calls_active")); // the counters are still there

    robot.releaseOutput();
    ASSERT_TRUE(support::waitUntil([&] { return linesWith(robot.out(), kAlarm).size() == kAlarms; }));
    metrics = robottest::httpGet(port, "/metrics").body;
    EXPECT_EQ(metric(metrics, "stdout_queued"), 0) << metrics;
    EXPECT_EQ(metric(metrics, "stdout_waiting_since"), 0) << metrics;
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0);
    EXPECT_EQ(linesWith(robot.out(), "").size(), kAlarms) << "every line whole, nothing else";
}

struct StopCase
{
    const char* name;
    int signal;
    bool readerResumes;
    bool quitFirst; // QUIT has begun the stop, with no deadline of its own
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class StalledOutputStop : public testing::TestWithParam<StopCase>
{
};

// The stop's deadline (4 s by default) ends the run within 5 s of the
// signal: what the reader took by then is whole, the rest is counted in one
// line and the exit code says so. A reader that resumes in time gets
// everything. A signal that comes after QUIT is the first: the stop is the
// same.
TEST_P(StalledOutputStop, SignalEndsTheRunWithinFiveSeconds)
{
    const StopCase& c = GetParam();
    // A reader that resumes meets a longer deadline, so that the machine's
    // load cannot make the drain miss it; for a reader that stays away the
    // deadline is 1 s, so that a loaded machine's slow exit (the sanitizers'
    // leak scan) still fits the 5 s.
    // The status service is there to tell when QUIT's stop has begun: it
    // stops first.
    const std::string line = std::string(c.readerResumes ? "PELLQUIST_STOP_MS=60000" : "PELLQUIST_STOP_MS=1000") +
                             " exec \"$0\" -s 0 -";
    RobotProcess robot(robottest::Shell{}, line, {}, robottest::Stdout::Held);
    sendAlarms(robot);
    if (c.quitFirst) {
        robot.write("quit\n");
        ASSERT_TRUE(robot.waitForErr("Stop HTTP server"));
    }
    robot.signal(c.signal);
    if (!c.quitFirst) {
        ASSERT_TRUE(robot.waitForErr(c.signal == SIGINT ? "Got SIGINT" : "Got SIGTERM"));
    }
    if (c.readerResumes)
        robot.releaseOutput();
    // The program's own end, its last log line, within the 5 s; what the
    // sanitizers do at exit comes after it (the leak scan took seconds more
    // on two busy cores) and is waited for without that bound.
    EXPECT_TRUE(robot.waitForErr("] Finished", std::chrono::seconds(5))) << robot.err();
    robot.releaseOutput();
    // Events given up make the exit code 2.
    EXPECT_EQ(robot.wait(), c.readerResumes ? 0 : 2);
    const std::vector<std::string> dropped = linesWith(robot.err(), "events were not written");
    const size_t written = linesWith(robot.out(), kAlarm).size();
    EXPECT_EQ(linesWith(robot.out(), "").size(), written) << "no line cut short";
    if (c.readerResumes) {
        EXPECT_EQ(written, kAlarms);
        EXPECT_THAT(dropped, testing::IsEmpty());
    } else {
        ASSERT_EQ(dropped.size(), 1u) << robot.err();
        EXPECT_THAT(dropped[0], HasSubstr(": " + std::to_string(kAlarms - written) + " events were not written"));
        EXPECT_LT(written, kAlarms);
    }
    EXPECT_THAT(robot.err(), HasSubstr("] Finished"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledOutputStop,
                         testing::Values(StopCase{"SIGTERM_ReaderStaysAway", SIGTERM, false, false},
                                         StopCase{"SIGINT_ReaderStaysAway", SIGINT, false, false},
                                         StopCase{"SIGTERM_ReaderResumes", SIGTERM, true, false},
                                         StopCase{"QuitThenSIGTERM_ReaderStaysAway", SIGTERM, false, true}),
                         [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The reader of standard output goes away while the robot runs (it read
// one line): the robot runs on, each later event is lost and counted in
// the status service's metrics, the failure is logged once, and the end
// counts the events lost and exits with 2.
TEST(StalledOutput, ReaderThatGoesAwayMidRunIsCountedLoggedOnceAndEndsWithTwo)
{
    RobotProcess robot(robottest::Shell{},
                       "{ \"$0\" -s 0 -; echo \"robot exit code $?\" >&2; } | { head -n 1; exec 0<&-; echo 'reader gone' >&2; }");
    const uint16_t port = robottest::boundHttpPort(robot);
    ASSERT_NE(port, 0) << robot.err();
    robot.write("send-alarm 0\n");
    ASSERT_TRUE(robot.waitForOut(kAlarm)) << robot.err();
    ASSERT_TRUE(robot.waitForErr("reader gone")) << robot.err();
    constexpr long long kLost = 200;
    std::string lines;
    for (long long i = 0; i < kLost; ++i)
        lines += "send-alarm 0\n";
    robot.write(lines);
    std::string metrics;
    ASSERT_TRUE(support::waitUntil([&] {
        metrics = robottest::httpGet(port, "/metrics").body;
        return metric(metrics, "stdout_lost") == kLost;
    })) << metrics << robot.err();
    EXPECT_EQ(metric(metrics, "stdout_queued"), 0) << metrics;
    robot.write("quit\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();
    const std::string err = robot.err();
    EXPECT_EQ(linesWith(err, "Couldn't write to STDOUT").size(), 1u) << err;
    EXPECT_EQ(linesWith(err, "Standard output failed: " + std::to_string(kLost) + " events were not written").size(),
              1u)
        << err;
    EXPECT_THAT(linesWith(err, "robot exit code"), testing::ElementsAre("robot exit code 2")) << err;
}

} // namespace
