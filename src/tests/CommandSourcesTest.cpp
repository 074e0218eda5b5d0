// Command sources in their order (FIFO, files with "-" for standard input,
// interactive reading) and the stop signals, run as a user runs the program.
#include "RobotProcess.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

using robottest::linesWith;
using robottest::RobotProcess;
using robottest::runRobot;
using support::TempDir;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

namespace {

std::vector<std::string> echoes(const std::string& err)
{
    std::vector<std::string> out;
    for (const std::string& line : linesWith(err, "--- ECHO : "))
        out.push_back(line.substr(line.find("--- ECHO : ") + 11));
    return out;
}

// Writes text into the FIFO as one writer: open, write, close.
void writeFifo(const std::string& path, const std::string& text)
{
    auto writer = std::async(std::launch::async, [&] {
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0)
            return false;
        const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        return ok;
    });
    ASSERT_EQ(writer.wait_for(robottest::kWaitLimit), std::future_status::ready);
    ASSERT_TRUE(writer.get());
}

TEST(CommandSources, FilesAndStandardInputInTheirOrder)
{
    TempDir dir;
    const std::string a = dir.write("a.cmd", "echo A1\necho A2\n");
    const std::string b = dir.write("b.cmd", "echo B1");
    const auto result = runRobot({a, "-", b}, "echo S1\n");
    EXPECT_EQ(result.code, 0);
    EXPECT_THAT(echoes(result.err), ElementsAre("A1", "A2", "S1", "B1"));
    EXPECT_THAT(result.err, HasSubstr("Processing flow files list (3)"));
    EXPECT_EQ(linesWith(result.err, "Got EOF").size(), 3u);
    EXPECT_THAT(result.err, HasSubstr("] Finished"));
}

TEST(CommandSources, NoSourceStartsAndStops)
{
    const auto result = runRobot({});
    EXPECT_EQ(result.code, 0);
    const char* const order[] = {"NetThread ready", "UIThread ready", "WSServer ready", "] Finished"};
    size_t at = 0;
    for (const char* step : order) {
        const size_t found = result.err.find(step, at);
        ASSERT_NE(found, std::string::npos) << step;
        at = found;
    }
    EXPECT_THAT(result.err, Not(HasSubstr("Processing flow files list")));
}

TEST(CommandSources, SourceThatCannotBeOpenedOrReadEndsWithCodeOne)
{
    TempDir dir;
    const std::string a = dir.write("a.cmd", "echo A1\n");
    const std::string b = dir.write("b.cmd", "echo B1\n");
    const std::string missing = dir.path() + "/missing.cmd";
    const std::string noFile = missing + " : No such file or directory";
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> echoes;
        std::string report;
    };
    const Case cases[] = {
        {{a, missing, b}, {"A1"}, noFile},
        {{"-f", missing, a}, {}, noFile},
        // The FIFO is read again after each writer: anything else would be
        // replayed or read at its end for ever.
        {{"-f", a}, {}, a + " : Not a FIFO"},
        {{"-f", "/dev/null"}, {}, "/dev/null : Not a FIFO"},
        {{"-f", dir.path()}, {}, dir.path() + " : Not a FIFO"},
        {{a, dir.path(), b}, {"A1"}, dir.path() + " : Is a directory"},
    };
    for (const Case& c : cases) {
        const auto result = runRobot(c.args);
        EXPECT_EQ(result.code, 1);
        EXPECT_THAT(result.err, HasSubstr("UIThread ready")); // the start ran fully
        EXPECT_THAT(result.err, HasSubstr("[PNC] [main.cpp"));
        EXPECT_THAT(result.err, HasSubstr(c.report));
        EXPECT_EQ(echoes(result.err), c.echoes);
        EXPECT_THAT(result.err, Not(HasSubstr("Finished"))); // no stop sequence
    }
}

// A closed standard descriptor must not be taken by one the program opens
// (a loop's wake-up descriptor would be read as commands, or written with
// events): /dev/null stands in for it.
TEST(CommandSources, ClosedStandardDescriptorsAreStoodInFor)
{
    struct Case
    {
        const char* redirect;
        const char* out;
        std::vector<std::string> inErr;
    };
    const Case cases[] = {
        {"<&-", "", {"Got EOF", "] Finished"}},
        {">&-", "", {"--- ECHO : x", "] Finished"}},
        {"2>&-", "{\"headers\":{\"Event\":\"Alarm\"}}\n", {}},
    };
    for (const Case& c : cases) {
        RobotProcess robot(robottest::Shell{}, std::string("exec \"$0\" - ") + c.redirect);
        robot.write("send-alarm 0\necho x\n");
        robot.closeInput();
        EXPECT_EQ(robot.wait(), 0) << c.redirect;
        EXPECT_EQ(robot.out(), c.out) << c.redirect;
        for (const std::string& text : c.inErr)
            EXPECT_THAT(robot.err(), HasSubstr(text)) << c.redirect;
        EXPECT_THAT(robot.err(), Not(HasSubstr("Unknown command"))) << c.redirect;
        EXPECT_THAT(robot.err(), Not(HasSubstr("Couldn't write"))) << c.redirect;
    }
}

// How far a process has read a file: the position of its descriptor on it,
// -1 when it has none open on it.
long long readPosition(int pid, const std::string& path)
{
    const std::filesystem::path target = std::filesystem::canonical(path);
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error) != target)
            continue;
        std::ifstream info(proc + "/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);)
            if (line.rfind("pos:", 0) == 0)
                return std::stoll(line.substr(4));
    }
    return -1;
}

// A consumer of the events that stalls: the interpreter stops reading once
// the UI loop holds its bound of posted commands, instead of queueing the
// whole file in memory; once the consumer drains, every event arrives.
TEST(CommandSources, StalledEventConsumerHoldsTheReadingBackAndLosesNothing)
{
    // Many times what the UI loop and the pipe hold when the reading stops.
    constexpr size_t kCommands = 40000;
    const std::string alarm = "{\"headers\":{\"Event\":\"Alarm\"}}";
    TempDir dir;
    std::string commands;
    for (size_t i = 0; i < kCommands; ++i)
        commands += "send-alarm 0\n";
    const std::string file = dir.write("alarms.cmd", commands);
    const std::string events = dir.path("events");
    ASSERT_EQ(mkfifo(events.c_str(), 0600), 0);
    // The test is the consumer: it opens the FIFO first and reads nothing yet.
    const int consumer = open(events.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(consumer, 0);
    RobotProcess robot(robottest::Shell{}, "exec \"$0\" -q \"$1\" > \"$2\"", {file, events});

    // Reading has stopped when the position holds still for a while.
    long long position = -1;
    EXPECT_TRUE(support::waitUntil([&] {
        const long long before = readPosition(robot.pid(), file);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        position = readPosition(robot.pid(), file);
        return before >= 0 && position == before;
    }));
    EXPECT_GE(position, 0);
    EXPECT_LT(position, static_cast<long long>(commands.size() / 4));

    fcntl(consumer, F_SETFL, 0);
    std::string received;
    char buffer[65536];
    for (pollfd p{consumer, POLLIN, 0}; poll(&p, 1, 20000) > 0;) {
        const ssize_t n = read(consumer, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<size_t>(n));
    }
    close(consumer);
    EXPECT_EQ(robot.wait(), 0);
    EXPECT_EQ(linesWith(received, "").size(), kCommands);
    EXPECT_EQ(linesWith(received, alarm).size(), kCommands);
    EXPECT_EQ(robot.err(), "");
}

TEST(CommandSources, FifoIsReopenedForEachWriterUntilQuit)
{
    TempDir dir;
    const std::string fifo = dir.path() + "/commands";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = dir.write("after.cmd", "echo file\n");
    RobotProcess robot({"-f", fifo, file, "-i"});
    writeFifo(fifo, "echo one\n");
    ASSERT_TRUE(robot.waitForErr("--- ECHO : one"));
    ASSERT_TRUE(robot.waitForErr("Got EOF"));
    writeFifo(fifo, "echo two\nquit\necho never\n");
    EXPECT_EQ(robot.wait(), 0);
    EXPECT_THAT(echoes(robot.err()), ElementsAre("one", "two"));
    EXPECT_EQ(robot.out(), ""); // no interactive reading after a stop
    EXPECT_THAT(robot.err(), HasSubstr("Got SigINT"));
    EXPECT_THAT(robot.err(), HasSubstr("] Finished"));
}

TEST(CommandSources, FifoKeepsWhatWritersSendBackToBack)
{
    // Each writer comes as soon as the one before has gone, often while the
    // robot is still taking the last one's end: nothing may be lost.
    TempDir dir;
    const std::string fifo = dir.path() + "/commands";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RobotProcess robot({"-f", fifo});
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i) {
        expected.push_back(std::to_string(i));
        writeFifo(fifo, "echo " + expected.back() + "\n");
    }
    writeFifo(fifo, "quit\n");
    EXPECT_EQ(robot.wait(), 0);
    EXPECT_EQ(echoes(robot.err()), expected);
}

TEST(CommandSources, QuitSkipsTheRestAndTheInteractiveReading)
{
    TempDir dir;
    const std::string a = dir.write("a.cmd", "echo a\nquit\necho b\n");
    const std::string b = dir.write("b.cmd", "echo c\n");
    const auto result = runRobot({a, b, "-i"}, "echo d\n");
    EXPECT_EQ(result.code, 0);
    EXPECT_THAT(echoes(result.err), ElementsAre("a"));
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr("] Finished"));
}

TEST(CommandSources, InteractiveReadingShowsThePromptBeforeEveryLine)
{
    const auto result = runRobot({"-i"}, "echo x\n\necho y\n");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "\nROBOT>\nROBOT>\nROBOT>\nROBOT>");
    EXPECT_THAT(echoes(result.err), ElementsAre("x", "y"));
}

TEST(CommandSources, InteractiveReadingAfterStandardInputEndedReadsNothing)
{
    const auto result = runRobot({"-", "-i"}, "echo x\n");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(echoes(result.err), ElementsAre("x"));
    EXPECT_EQ(linesWith(result.err, "Got EOF").size(), 2u);
}

class StopSignal : public testing::TestWithParam<int>
{
};

// One stop signal is noticed when the pending read returns: the line it
// brings is not run and the stop sequence follows.
TEST_P(StopSignal, OnceStopsInOrder)
{
    RobotProcess robot({"-i"});
    ASSERT_TRUE(robot.waitForOut("ROBOT>"));
    robot.signal(GetParam());
    robot.write("echo late\n");
    EXPECT_EQ(robot.wait(), 0);
    EXPECT_THAT(robot.err(), Not(HasSubstr("--- ECHO : late")));
    EXPECT_THAT(robot.err(), HasSubstr("Got SigINT"));
    EXPECT_THAT(robot.err(), EndsWith("] Finished\n"));
}

// The second one ends the program at once, also while a command runs.
TEST_P(StopSignal, TwiceEndsAtOnceWithCodeZero)
{
    RobotProcess robot({"-"});
    robot.write("wait 60\n");
    ASSERT_TRUE(robot.waitForErr("Waiting for 60000000 USec"));
    // Signals of one kind that are both pending at once merge into one: send
    // again until the program has taken a second one.
    robot.signal(GetParam());
    for (int i = 0; i < 200 && !robot.endsWithin(std::chrono::milliseconds(50)); ++i)
        robot.signal(GetParam());
    EXPECT_EQ(robot.wait(), 0);
    EXPECT_THAT(robot.err(), Not(HasSubstr("Finished")));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// A signal sent to the process must reach the main thread: the loop threads
// block both stop signals, the main thread does not.
TEST(StopSignals, OnlyTheMainThreadTakesThem)
{
    RobotProcess robot({"-i"});
    ASSERT_TRUE(robot.waitForOut("ROBOT>"));
    const std::string tasks = "/proc/" + std::to_string(robot.pid()) + "/task";
    const uint64_t stopBits = (1u << (SIGINT - 1)) | (1u << (SIGTERM - 1));
    std::map<std::string, uint64_t> blocked;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream status(task.path() / "status");
        std::string name;
        uint64_t mask = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:\t", 0) == 0)
                name = line.substr(6);
            if (line.rfind("SigBlk:\t", 0) == 0)
                mask = std::stoull(line.substr(8), nullptr, 16);
        }
        if (task.path().filename() == std::to_string(robot.pid()))
            name = "main";
        blocked[name] = mask & stopBits;
    }
    ASSERT_TRUE(blocked.count("NET") && blocked.count("UI") && blocked.count("main"));
    EXPECT_EQ(blocked["NET"], stopBits);
    EXPECT_EQ(blocked["UI"], stopBits);
    EXPECT_EQ(blocked["main"], 0u);
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0);
}

} // namespace
