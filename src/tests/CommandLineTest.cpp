// The program's command line and logging set-up, run as a user runs it.
#include "App/ProgramOptions.h"
#include "RobotProcess.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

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

// What the parser makes of a command line (argv[0] is added): its code and
// what it printed on standard output and error.
struct Parsed
{
    int code;
    std::string out;
    std::string err;
    ProgramOptions options;
};

Parsed parseLine(const std::vector<std::string>& args)
{
    std::vector<const char*> argv{"pellquist"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    std::ostringstream out;
    std::ostringstream err;
    Parsed parsed{};
    parsed.code = parsed.options.parse(static_cast<int>(argv.size()), argv.data(), out, err);
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

// Every case through the parser; the program itself for the two cases that
// combine options, which shows that it prints and ends as its parser says
// before any logging is set up.
TEST(CommandLine, HelpAndVersionPrintTheirTextAndEndWithZero)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string out;
        bool program;
    };
    const Case cases[] = {
        {{"-h"}, kHelp, false},
        {{"--help"}, kHelp, false},
        {{"-v", "-h"}, kHelp, true}, // help wins
        {{"-v"}, "PELLQUIST version: 1.26(RELEASE)\n", false},
        {{"--version", "-d", "3", "file"}, "PELLQUIST version: 1.26(RELEASE)\n", true},
    };
    for (const Case& c : cases) {
        const Parsed parsed = parseLine(c.args);
        EXPECT_EQ(parsed.code, 0) << c.args[0];
        EXPECT_EQ(parsed.out, c.out) << c.args[0];
        EXPECT_EQ(parsed.err, "") << c.args[0];
        if (!c.program)
            continue;
        const auto result = runRobot(c.args);
        EXPECT_EQ(result.code, 0) << c.args[0];
        EXPECT_EQ(result.out, c.out) << c.args[0];
        EXPECT_EQ(result.err, "") << c.args[0]; // before any logging is set up
    }
}

// Every case through the parser, the first also through the program.
TEST(CommandLine, BadCommandLineIsReportedOnStandardErrorWithCodeOne)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"-x"}, {"--debug=abc"}, {"-f"}, {"--http-service", "port"}, {"-s", "70000"}, {"-s", "-1"},
    };
    const auto check = [](int code, const std::string& out, const std::string& err, const std::string& name) {
        EXPECT_EQ(code, 1) << name;
        EXPECT_EQ(out, "") << name;
        EXPECT_THAT(err, StartsWith("Error parsing command line: ")) << name;
        ASSERT_FALSE(err.empty()) << name;
        EXPECT_EQ(err.back(), '\n') << name;
        EXPECT_EQ(linesWith(err, "").size(), 1u) << err;
    };
    for (const auto& args : cases) {
        const Parsed parsed = parseLine(args);
        check(parsed.code, parsed.out, parsed.err, args[0]);
    }
    const auto result = runRobot(cases[0]);
    check(result.code, result.out, result.err, "program " + cases[0][0]);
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
// (the processors' start line), the object-trace level from 2 on. The
// program runs once per log mask; a level that gives the mask of a run
// (0 and below give that of no option) is checked through the parser.
TEST(CommandLine, DebugOptionSelectsTheLevelsOnStandardError)
{
    struct Case
    {
        std::vector<std::string> args;
        int level;
        bool dbg;
        bool trace;
        bool program;
    };
    const Case cases[] = {
        {{}, 0, false, false, true},
        {{"--debug=0"}, 0, false, false, false},
        {{"--debug=-2"}, -2, false, false, false},
        {{"-d"}, 1, true, false, true},
        {{"-d2"}, 2, true, true, true},
        {{"--debug=7"}, 7, true, true, true},
    };
    for (const Case& c : cases) {
        const std::string name = c.args.empty() ? "none" : c.args[0];
        const Parsed parsed = parseLine(c.args);
        EXPECT_EQ(parsed.code, -1) << name;
        EXPECT_EQ(parsed.options.debug, c.level) << name;
        if (!c.program) {
            EXPECT_EQ(ProgramOptions::logMask(c.level), ProgramOptions::logMask(0)) << name;
            continue;
        }
        const auto result = runRobot(c.args);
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
    // They hold every event: readable by the robot's user and group only
    // (as far as the umask lets them be).
    const mode_t umask = ::umask(0);
    ::umask(umask);
    for (const char* name : {"/pellquist-all.log", "/pellquist-error.log"}) {
        struct stat info{};
        ASSERT_EQ(::stat((dir.path() + name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0640u & ~umask) << name;
    }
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

// A start that fails says why on standard error in quiet mode too: a FIFO
// or command file that cannot be used, a status port taken.
TEST(CommandLine, QuietStartThatFailsSaysWhyOnStandardError)
{
    TempDir dir;
    const std::string missing = dir.path() + "/missing";
    const std::string regular = dir.path() + "/regular";
    std::ofstream(regular) << "echo hi\n";
    robottest::RobotProcess holder({"-i", "-s", "0"});
    const uint16_t port = robottest::boundHttpPort(holder);
    ASSERT_NE(port, 0) << holder.err();
    const struct {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{"-q", "-f", missing}, missing + " : No such file or directory"},
        {{"-q", "-f", regular}, regular + " : Not a FIFO"},
        {{"-q", missing}, missing + " : No such file or directory"},
        {{"-q", "-s", std::to_string(port), "-"}, "The HTTP status service cannot start on 127.0.0.1:" +
                                                       std::to_string(port) + ": Can't open TCP socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto result = runRobot(c.args, "echo never\n");
        EXPECT_EQ(result.code, 1);
        EXPECT_THAT(result.err, StartsWith("Error: " + c.why));
        EXPECT_EQ(linesWith(result.err, "").size(), 1u) << result.err;
        EXPECT_EQ(result.out, "");
    }
    holder.closeInput();
    EXPECT_EQ(holder.wait(), 0);
}

TEST(CommandLine, UnwritableLogDirectoryEndsWithCodeOne)
{
    const auto result = runRobot({"-l", "/nonexistent-pellquist-dir"});
    EXPECT_EQ(result.code, 1);
    EXPECT_THAT(result.err, HasSubstr("Can't open log file '/nonexistent-pellquist-dir/pellquist-all.log'"));
    EXPECT_EQ(result.out, "");
}

} // namespace
