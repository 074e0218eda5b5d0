// The program's command line and logging set-up, run as a user runs it.
#include "ProgramOptions.h"
#include "RobotProcess.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using robottest::linesWith;
using robottest::runRobot;
using support::TempDir;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

const char* const kHelp =
    "Usage: pellquist [options] [file|-]...\n"
    "\n"
    "Allowed options:\n"
    "  -h [ --help ]                  print help\n"
    "  -d [ --debug ] [=arg(=1)] (=0) debug mode\n"
    "  -i [ --interactive ]           interactive mode\n"
    "  -e [ --echo ]                  echo mode\n"
    "  -q [ --quiet ]                 quiet mode\n"
    "  -f [ --fifo ] arg              read commands from fifo file\n"
    "  -l [ --logdir ] arg            logs directory path\n"
    "  -s [ --http-service ] arg      listen HTTP port\n"
    "  -v [ --version ]               print version\n"
    "  --input-files arg              read commands from files list\n"
    "\n";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CommandLine, HelpAndVersionPrintTheirTextAndEndWithZero)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"-h"}, kHelp},
        {{"--help"}, kHelp},
        {{"-v", "-h"}, kHelp}, // help wins
        {{"-v"}, "PELLQUIST version: 1.26(RELEASE)\n"},
        {{"--version", "-d", "3", "file"}, "PELLQUIST version: 1.26(RELEASE)\n"},
    };
    for (const Case& c : cases) {
        const auto result = runRobot(c.args);
        EXPECT_EQ(result.code, 0) << c.args[0];
        EXPECT_EQ(result.out, c.out) << c.args[0];
        EXPECT_EQ(result.err, "") << c.args[0]; // before any logging is set up
    }
}

TEST(CommandLine, BadCommandLineIsReportedOnStandardErrorWithCodeOne)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"-x"}, {"--debug=abc"}, {"-f"}, {"--http-service", "port"}, {"-s", "70000"}, {"-s", "-1"},
    };
    for (const auto& args : cases) {
        const auto result = runRobot(args);
        EXPECT_EQ(result.code, 1) << args[0];
        EXPECT_EQ(result.out, "") << args[0];
        EXPECT_THAT(result.err, StartsWith("Error parsing command line: ")) << args[0];
        EXPECT_EQ(result.err.back(), '\n');
        EXPECT_EQ(linesWith(result.err, "").size(), 1u) << result.err;
    }
}

TEST(CommandLine, DebugLevelGivesTheLogMask)
{
    const std::pair<int, uint32_t> cases[] = {
        {-5, 31}, {0, 31}, {1, 0x1FFFF}, {2, 0x3FFFF}, {3, 0x7FFFF}, {7, 0x7FFFF},
    };
    for (const auto& [debug, mask] : cases)
        EXPECT_EQ(ProgramOptions::logMask(debug), mask) << debug;
}

// What reaches standard error at each debug level: INF always, DBG from 1 on
// (the processors' start line), the object-trace level from 2 on.
TEST(CommandLine, DebugOptionSelectsTheLevelsOnStandardError)
{
    struct Case
    {
        std::vector<std::string> args;
        bool dbg;
        bool trace;
    };
    const Case cases[] = {
        {{}, false, false},
        {{"--debug=0"}, false, false},
        {{"--debug=-2"}, false, false},
        {{"-d"}, true, false},
        {{"-d2"}, true, true},
        {{"--debug=7"}, true, true},
    };
    for (const Case& c : cases) {
        const auto result = runRobot(c.args);
        const std::string name = c.args.empty() ? "none" : c.args[0];
        EXPECT_EQ(result.code, 0) << name;
        EXPECT_THAT(result.err, HasSubstr("[INF] ")) << name;
        EXPECT_THAT(result.err, HasSubstr("Finished")) << name;
        EXPECT_EQ(result.err.find("[DBG] ") != std::string::npos, c.dbg) << name;
        EXPECT_EQ(result.err.find("UIThread::UIThread()") != std::string::npos, c.trace) << name;
        EXPECT_EQ(result.out, "") << name;
    }
}

TEST(CommandLine, QuietWithoutLogDirectoryLogsNowhere)
{
    const auto result = runRobot({"-q", "-d2", "-"}, "bogus-command\necho hi\n");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, ""); // a logger without handlers would print here
}

TEST(CommandLine, LogDirectoryGetsAllLinesAndErrorLinesAppended)
{
    TempDir dir;
    const std::string input = "bogus-command\necho hi\n";
    for (int run = 0; run < 2; ++run) {
        const auto result = runRobot({"-q", "-l", dir.path(), "-"}, input);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
    }
    const std::string all = readFile(dir.path() + "/pellquist-all.log");
    const std::string errors = readFile(dir.path() + "/pellquist-error.log");
    EXPECT_EQ(linesWith(all, "[INF] [main.cpp").size() >= 2u, true);
    EXPECT_EQ(linesWith(all, "] Finished").size(), 2u); // appended, not replaced
    EXPECT_EQ(linesWith(all, "--- ECHO : hi").size(), 2u);
    EXPECT_EQ(linesWith(errors, "Unknown command in flow : bogus-command").size(), 2u);
    for (const std::string& line : linesWith(errors, ""))
        EXPECT_THAT(line, testing::AnyOf(HasSubstr("[PNC]"), HasSubstr("[FLT]"))) << line;
}

TEST(CommandLine, LogDirectoryBesideTheConsole)
{
    TempDir dir;
    const auto result = runRobot({"-l", dir.path(), "-d"}, "");
    EXPECT_EQ(result.code, 0);
    EXPECT_THAT(result.err, HasSubstr("] Finished"));
    const std::string all = readFile(dir.path() + "/pellquist-all.log");
    EXPECT_THAT(all, HasSubstr("] Finished"));
    EXPECT_THAT(all, HasSubstr("[DBG] ")); // the file has the console's mask
    EXPECT_EQ(readFile(dir.path() + "/pellquist-error.log"), "");
}

TEST(CommandLine, UnwritableLogDirectoryEndsWithCodeOne)
{
    const auto result = runRobot({"-l", "/nonexistent-pellquist-dir"});
    EXPECT_EQ(result.code, 1);
    EXPECT_THAT(result.err, HasSubstr("Can't open log file '/nonexistent-pellquist-dir/pellquist-all.log'"));
    EXPECT_EQ(result.out, "");
}

} // namespace
