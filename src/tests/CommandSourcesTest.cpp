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

// A source that cannot be opened ends the reading as the end of the input
// does: what came before it is done and the program stops in order, with
// code 1; the sources after it are not read. Standard input that cannot be
// read ("-" or -i) is such a source, not an empty one.
TEST(CommandSources, SourceThatCannotBeOpenedOrReadEndsWithCodeOne)
{
    TempDir dir;
    const std::string a = dir.write("a.cmd", "echo A1\n");
    const std::string b = dir.write("b.cmd", "echo B1\n");
    const std::string missing = dir.path() + "/missing.cmd";
    const std::string noFile = missing + " : No such file or directory";
    const std::string stdinClosed = "- (standard input) : Bad file descriptor";
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> echoes;
        std::string report;
        const char* redirect = ""; // of the program's standard input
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
        {{"-", b}, {}, "- (standard input) : Is a directory", "< /"},
        {{a, "-", b}, {"A1"}, stdinClosed, "<&-"},
        {{"-", b}, {}, stdinClosed, "0>/dev/null"}, // open for writing only
        {{a, "-i"}, {"A1"}, stdinClosed, "<&-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.redirect);
        RobotProcess robot(robottest::Shell{}, std::string("exec \"$0\" \"$@\" ") + c.redirect, c.args);
        robot.closeInput();
        EXPECT_EQ(robot.wait(), 1);
        const std::string err = robot.err();
        EXPECT_THAT(err, HasSubstr("UIThread ready")); // the start ran fully
        EXPECT_THAT(err, HasSubstr("[PNC] [main.cpp"));
        EXPECT_THAT(err, HasSubstr(c.report));
        EXPECT_EQ(echoes(err), c.echoes);
        EXPECT_THAT(err, Not(HasSubstr("Reading commands failed")));
        EXPECT_THAT(err, HasSubstr("] Finished")); // the stop sequence ran
    }
}

// A closed standard descriptor must not be taken by one the program opens
// (a loop's wake-up descriptor would be read as commands, or written with
// events): /dev/null stands in for it. A standard output closed so loses
// its events, counted, as a reader gone does.
TEST(CommandSources, ClosedStandardDescriptorsAreStoodInFor)
{
    struct Case
    {
        const char* redirect;
        const char* out;
        std::vector<std::string> inErr;
        int code = 0;
    };
    const Case cases[] = {
        // Closed, standard input is no command source: "-" cannot be read.
        {"<&-", "", {"- (standard input) : Bad file descriptor", "] Finished"}, 1},
        {">&-",
         "",
         {"--- ECHO : x", "Standard output is closed", "Couldn't write to STDOUT : Bad file descriptor",
          "Standard output failed: 1 events were not written", "] Finished"},
         2},
        {"2>&-", "{\"headers\":{\"Event\":\"Alarm\"}}\n", {}},
    };
    for (const Case& c : cases) {
        RobotProcess robot(robottest::Shell{}, std::string("exec \"$0\" - ") + c.redirect);
        robot.write("send-alarm 0\necho x\n");
        robot.closeInput();
        EXPECT_EQ(robot.wait(), c.code) << c.redirect;
        EXPECT_EQ(robot.out(), c.out) << c.redirect;
        for (const std::string& text : c.inErr)
            EXPECT_THAT(robot.err(), HasSubstr(text)) << c.redirect;
        EXPECT_THAT(robot.err(), Not(HasSubstr("Unknown command"))) << c.redirect;
        if (c.code == 0) {
            EXPECT_THAT(robot.err(), Not(HasSubstr("Couldn't write"))) << c.redirect;
        }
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
// standard output holds its bound of events (and the UI loop its bound of
// posted commands), instead of queueing the whole file in memory; once the
// consumer drains, every event arrives.
TEST(CommandSources, StalledEventConsumerHoldsTheReadingBackAndLosesNothing)
{
    // Many times what standard output's queue, the UI loop and the pipe hold
    // when the reading stops.
    constexpr size_t kCommands = 100000;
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
    for (pollfd p{consumer, POLLIN, 0}; poll(&p, 1, robottest::kWaitMs) > 0;) {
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
    // Only a stop ends the FIFO's reading, and it skips the other sources:
    // the log says so at the start.
    const std::vector<std::string> warnings = linesWith(robot.err(), "[WRN]");
    ASSERT_EQ(warnings.size(), 1u) << robot.err();
    EXPECT_THAT(warnings[0], HasSubstr("the command files and -i given with it are not read"));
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
    EXPECT_THAT(robot.err(), Not(HasSubstr("[WRN]"))); // the FIFO alone skips nothing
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

// The prompt goes to standard error: standard output carries events only.
TEST(CommandSources, InteractiveReadingShowsThePromptBeforeEveryLine)
{
    const auto result = runRobot({"-i"}, "echo x\n\nsend-alarm 0\necho y\n");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "{\"headers\":{\"Event\":\"Alarm\"}}\n");
    EXPECT_EQ(linesWith(result.err, "ROBOT>").size(), 5u);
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

// Every numeric argument is a whole decimal number in its range; anything
// else gets the command's wrong-arguments line and does nothing.
TEST(CommandSources, NumericArgumentsAreReadStrictly)
{
    const char* const bad[] = {"abc", "-1", "0x10", "12345678901234567890", "4294967296", "12a", "+5", "1.0", "''"};
    std::string input;
    for (const char* value : bad)
        input += std::string("send-alarm ") + value + "\n";
    input += "wait 1e-3x\nwait nan\npump-queue 7x\nsend-alarm 0\nsend-alarm 007\nsend-alarm 4294967295\nwait .001\n";
    const auto result = runRobot({"-"}, input);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(linesWith(result.err, "Wrong arguments : expected format is 'send-alarm <chanId>'").size(),
              std::size(bad));
    EXPECT_EQ(linesWith(result.err, "Wrong arguments : expected format is 'wait <seconds>'").size(), 2u);
    EXPECT_EQ(linesWith(result.err, "Wrong arguments : expected format is 'pump-queue <chanId>'").size(), 1u);
    EXPECT_EQ(linesWith(result.err, "Waiting for").size(), 1u);
    EXPECT_EQ(result.out, "{\"headers\":{\"Event\":\"Alarm\"}}\n"
                          "{\"headers\":{\"Event\":\"Alarm\",\"ChanID\":7}}\n"
                          "{\"headers\":{\"Event\":\"Alarm\",\"ChanID\":4294967295}}\n");
}

// Input that is taken differently from what it likely meant is warned of:
// a quote left open (its word runs to the end of the line) and a
// here-document whose end line never comes (it takes the rest, QUIT too).
TEST(CommandSources, OpenQuoteAndUnendedHereDocumentAreWarnedOf)
{
    const auto result = runRobot({"-"}, "echo 'a b\necho 'closed' \"c\"d\necho x <<END\nl1\nquit\n");
    EXPECT_EQ(result.code, 0);
    EXPECT_THAT(echoes(result.err), ElementsAre("a b", "closed c d", "x l1")); // then "quit" on the next line
    const std::vector<std::string> warnings = linesWith(result.err, "[WRN]");
    ASSERT_EQ(warnings.size(), 2u) << result.err;
    EXPECT_THAT(warnings[0], HasSubstr("A quote in a line of echo is not closed"));
    EXPECT_THAT(warnings[1], HasSubstr("The here-document of echo took the rest of the input: its end line 'END'"));
}

// Without all its arguments, which word is the token cannot be told: the
// echo shows the command word alone, and the secret never reaches the log.
TEST(CommandSources, ConnectWithoutAllItsArgumentsIsEchoedAsItsNameOnly)
{
    const auto result = runRobot({"-e", "-"}, "connect ws://127.0.0.1:9/chat SECRET-1\nRECONNECT SECRET-2\n");
    EXPECT_EQ(result.code, 0);
    EXPECT_THAT(linesWith(result.err, "-> "), ElementsAre(EndsWith("-> connect"), EndsWith("-> RECONNECT")));
    EXPECT_EQ(linesWith(result.err, "Wrong arguments").size(), 2u);
    EXPECT_THAT(result.err, Not(HasSubstr("SECRET")));
}

// Every signal whose default would end the program silently stops it in
// order, as SIGTERM does.
const int kStopSignals[] = {SIGTERM, SIGINT,    SIGHUP,  SIGUSR1, SIGUSR2,  SIGALRM,
                            SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};

std::string signalName(int number)
{
    return std::string("SIG") + sigabbrev_np(number);
}

// Where the log marks the stop the signal made.
std::string gotLine(int number)
{
    return "Got " + signalName(number);
}

class StopSignal : public testing::TestWithParam<int>
{
protected:
    std::string gotLine() const { return ::gotLine(GetParam()); }
};

// The first stop signal starts the stop at once, whatever the main thread
// waits for: input on an idle pipe or terminal, or a WAIT. The input stays
// open: nothing but the signal ends the run.
TEST_P(StopSignal, OnceStopsInOrderAtOnce)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string waiting; // in the log once the wait has begun
    };
    const Case cases[] = {
        {"interactive", {"-i"}, "", "ROBOT>"},
        {"idle standard input", {"-"}, "", "Reading STDIN"},
        {"wait 20", {"-"}, "wait 20\n", "Waiting for 20000000 USec"},
        {"wait 1e300", {"-"}, "wait 1e300\n", "Waiting for 2147483647 USec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RobotProcess robot(c.args);
        robot.write(c.input);
        ASSERT_TRUE(robot.waitForErr(c.waiting));
        robot.signal(GetParam());
        // The program's own end, its last log line, within 5 s; the
        // sanitizers' work at exit comes after it (seconds more with eight
        // programs ending at once on two cores) and has the patience.
        EXPECT_TRUE(robot.waitForErr("] Finished", std::chrono::seconds(5)));
        EXPECT_EQ(robot.wait(), 0);
        EXPECT_EQ(linesWith(robot.err(), gotLine()).size(), 1u) << robot.err();
        EXPECT_THAT(robot.err(), Not(HasSubstr("Got EOF")));
        EXPECT_THAT(robot.err(), EndsWith("] Finished\n"));
    }
}

// The second one ends the program at once with 128 + its number, also while
// the stop waits for a stalled standard output to take what it holds. It
// joins no thread: under ThreadSanitizer, one that ended a moment before
// (the UI loop the stop was joining) would be reported as leaked.
TEST_P(StopSignal, TwiceEndsAtOnceWith128AndItsNumber)
{
    RobotProcess robot(robottest::Shell{},
                       "PELLQUIST_STOP_MS=60000 TSAN_OPTIONS=\"${TSAN_OPTIONS:+$TSAN_OPTIONS:}report_thread_leaks=0\" "
                       "exec \"$0\" -",
                       {}, robottest::Stdout::Held);
    std::string alarms;
    for (int i = 0; i < 6000; ++i)
        alarms += "send-alarm 0\n";
    robot.write(alarms + "echo sent\n");
    ASSERT_TRUE(robot.waitForErr("--- ECHO : sent"));
    robot.signal(GetParam());
    ASSERT_TRUE(robot.waitForErr(gotLine()));
    robot.signal(GetParam());
    EXPECT_TRUE(robot.endsWithin(std::chrono::seconds(5)));
    EXPECT_EQ(robot.wait(), 128 + GetParam());
    EXPECT_THAT(robot.err(), Not(HasSubstr("Finished")));
}

// The signals a user, a terminal or a supervisor sends; the start's test
// below takes every stop signal, and the session's end (SessionEndTest)
// the others a user may send.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return signalName(info.param); });

// A signal sent to the process must reach the main thread: every other
// thread (the loops, standard output's writer, any other) blocks every stop
// signal, the main thread none.
TEST(StopSignals, OnlyTheMainThreadTakesThem)
{
    RobotProcess robot({"-i"});
    ASSERT_TRUE(robot.waitForErr("ROBOT>"));
    const std::string tasks = "/proc/" + std::to_string(robot.pid()) + "/task";
    uint64_t stopBits = 0;
    for (int number : kStopSignals)
        stopBits |= uint64_t(1) << (number - 1);
    // A thread names itself once it runs: read the tasks until all four
    // have their names.
    std::map<std::string, uint64_t> blocked;
    const auto readTasks = [&] {
        blocked.clear();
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
            // Threads of one name: what they all block.
            const auto [entry, first] = blocked.emplace(name, mask & stopBits);
            if (!first)
                entry->second &= mask;
        }
        return blocked.count("NET") && blocked.count("UI") && blocked.count("OUT") && blocked.count("main");
    };
    ASSERT_TRUE(support::waitUntil(readTasks)) << testing::PrintToString(blocked);
    for (const auto& [name, mask] : blocked)
        EXPECT_EQ(mask, name == "main" ? 0u : stopBits) << name;
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0);
}

// Opens the FIFO for reading once the writer has opened it; -1 when none
// came within the patience (a writer of the test's own then ends the wait).
int openOnceWritten(const std::string& path)
{
    auto reader = std::async(std::launch::async, [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (reader.wait_for(robottest::kWaitLimit) == std::future_status::ready)
        return reader.get();
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int fd = reader.get();
    ::close(writer);
    ::close(fd);
    return -1;
}

// A stop signal that comes while the program starts, before its handler is
// in place, still stops it in order: main holds the stop signals back from
// its first step on, and so does every thread it makes. Two moments of the
// start: its log file is a FIFO, which the program opens as it sets its log
// up and which opens once the test reads it, and the signal comes the
// moment it has; or the signal comes as the start is logged.
TEST(StopSignals, OneDuringTheStartStopsInOrder)
{
    struct Case
    {
        int number;
        bool atTheLogFile; // else at the start's log line
    };
    std::vector<Case> cases;
    for (int number : kStopSignals)
        cases.push_back({number, true});
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        cases.push_back({number, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(signalName(c.number) + (c.atTheLogFile ? " at the log file" : " at the start's line"));
        TempDir dir;
        const std::string logFile = dir.path() + "/pellquist-all.log";
        ASSERT_TRUE(!c.atTheLogFile || ::mkfifo(logFile.c_str(), 0600) == 0);
        RobotProcess robot(c.atTheLogFile ? std::vector<std::string>{"-l", dir.path(), "-"}
                                          : std::vector<std::string>{"-"});
        std::future<void> drained;
        int holder = -1;
        if (c.atTheLogFile) {
            const int reader = openOnceWritten(logFile);
            ASSERT_GE(reader, 0) << robot.err();
            robot.signal(c.number);
            // The program opens the file again after it has looked at it: a
            // writer of the test's own keeps its end away until the
            // program has ended, and the log is read until then.
            holder = ::open(logFile.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            drained = std::async(std::launch::async, [reader] {
                char buffer[4096];
                while (::read(reader, buffer, sizeof buffer) > 0) {
                }
                ::close(reader);
            });
        } else {
            ASSERT_TRUE(robot.waitForErr("Start PELLQUIST version"));
            robot.signal(c.number);
        }
        // Standard input stays open: only the signal ends the run.
        EXPECT_EQ(robot.wait(), 0);
        if (holder >= 0)
            ::close(holder);
        EXPECT_EQ(linesWith(robot.err(), gotLine(c.number)).size(), 1u) << robot.err();
        EXPECT_THAT(robot.err(), Not(HasSubstr("Got EOF")));
        EXPECT_THAT(robot.err(), EndsWith("] Finished\n"));
    }
}

// A signal ignored when the program starts (nohup ignores SIGHUP, so that
// the robot outlives its terminal) stays ignored; SIGTERM still stops it.
TEST(StopSignals, HangUpIgnoredAtTheStartStaysIgnored)
{
    RobotProcess robot(robottest::Shell{}, "exec nohup \"$0\" -");
    ASSERT_TRUE(robot.waitForErr("Reading STDIN"));
    robot.signal(SIGHUP);
    robot.write("echo after\n");
    ASSERT_TRUE(robot.waitForErr("--- ECHO : after"));
    robot.signal(SIGTERM);
    EXPECT_EQ(robot.wait(), 0);
    EXPECT_THAT(robot.err(), HasSubstr("Got SIGTERM"));
    EXPECT_THAT(robot.err(), Not(HasSubstr("Got SIGHUP")));
}

} // namespace
