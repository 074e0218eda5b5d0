// The logger: masks, repeat suppression, init, shutdown and the log call.
#include "Exception.h"
#include "Log/FileHandler.h"
#include "Log/Log.h"
#include "Log/Logger.h"
#include "support/LogCapture.h"
#include "support/LoggerFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::brief;
using support::StringHandler;

// Inside this namespace the plain name means the fixture, so the tests write Log::Logger for the
// real class.
class Logger : public support::LoggerFixture
{
};

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Logger, WithoutHandlerWarningsGoToStandardOutput)
{
    // The mask used while no handler is attached: 7 includes WRN, which is 4, but not INF, which
    // is 8.
    EXPECT_EQ(m_logger->totalMask(), 7u);
    EXPECT_TRUE(Log::enabled(Log::WRN));
    EXPECT_FALSE(Log::enabled(Log::INF));

    testing::internal::CaptureStdout();
    LOG(Log::WRN, "to stdout %d", 1);
    LOG(Log::INF, "hidden %d", 2);
    // Calls log() directly, past the check in the macro, so log() has to filter by level itself.
    m_logger->log(Log::INF, "x.cpp", 1, "hidden too");
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("] [WRN] ["), std::string::npos) << out;
    EXPECT_NE(out.find("to stdout 1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
}

TEST_F(Logger, TotalMaskFollowsHandlers)
{
    StringHandler silent(0);
    StringHandler info(Log::INF | Log::EVT);
    StringHandler warn(Log::WRN | Log::INF);

    add(silent); // the first handler replaces the initial mask
    EXPECT_EQ(m_logger->totalMask(), 0u);
    EXPECT_FALSE(Log::enabled(Log::PNC));
    add(info);
    EXPECT_EQ(m_logger->totalMask(), uint32_t(Log::INF | Log::EVT));
    add(warn);
    EXPECT_EQ(m_logger->totalMask(), uint32_t(Log::WRN | Log::INF | Log::EVT));

    // Each line goes to the handlers whose masks take its level.
    m_logger->log(Log::WRN, "x.cpp", 1, "w");
    m_logger->log(Log::EVT, "x.cpp", 2, "e");
    m_logger->log(Log::INF, "x.cpp", 3, "i");
    // No handler takes PNC, so this line must not show up in any of the counts below.
    m_logger->log(Log::PNC, "x.cpp", 4, "p");
    EXPECT_EQ(silent.lines(), std::vector<std::string>{});
    EXPECT_EQ(info.lines().size(), 2u);
    EXPECT_EQ(brief(info.lines().at(0)), "EVT x.cpp:2 e");
    EXPECT_EQ(brief(info.lines().at(1)), "INF x.cpp:3 i");
    EXPECT_EQ(warn.lines().size(), 2u);
    EXPECT_EQ(brief(warn.lines().at(0)), "WRN x.cpp:1 w");

    // INF must stay in the total because warn still takes it. The total has to be rebuilt from the
    // handlers that remain; clearing the bits of the removed one would lose INF.
    Log::Logger::removeHandler(&info);
    EXPECT_EQ(m_logger->totalMask(), uint32_t(Log::WRN | Log::INF));
    Log::Logger::removeHandler(&info); // not in the list any more: no change
    EXPECT_EQ(m_logger->totalMask(), uint32_t(Log::WRN | Log::INF));
    Log::Logger::removeHandler(&silent);
    Log::Logger::removeHandler(&warn);
    // With the last handler gone the initial mask is back, so warnings are enabled again.
    EXPECT_EQ(m_logger->totalMask(), 7u);
    // Removing a handler does not release it: these objects live on the test's stack and stay the
    // test's own.
    EXPECT_FALSE(info.released() || silent.released() || warn.released());
}

TEST_F(Logger, LogMacroFormatsOnlyWhenEnabled)
{
    StringHandler handler(Log::WRN);
    add(handler);
    int evaluated = 0;
    // The increment shows whether the macro evaluates its arguments. For a disabled level it must
    // not, so callers can pass costly expressions.
    LOG(Log::INF, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 0);

    // Long enough to show that the formatted text is not cut at a small fixed size.
    const std::string longText(3000, 'x');
    LOG(Log::WRN, "%d %s", ++evaluated, longText.c_str());
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(handler.lines().size(), 1u);
    const std::string rest = support::afterThread(handler.lines()[0]);
    // Tag, source field and brackets take 6 + 15 + 2 = 23 characters. The pattern allows a
    // shortened file name, because the more digits the line number has, the less room is left for
    // it.
    EXPECT_TRUE(std::regex_match(rest.substr(0, 23), std::regex(R"(WRN\] \[LoggerTest[.a-z]*:\d+\] )"))) << rest.substr(0, 23);
    EXPECT_EQ(rest.substr(23), "1 " + longText);
}

// A "$" in the expected lines stands for the number of copies and is replaced before comparing.
struct RepeatCase
{
    int copies;
    std::vector<std::string> expected;
};

// GoogleTest finds this function through the type of its argument, so it must stay in the same
// namespace as RepeatCase.
void PrintTo(const RepeatCase& c, std::ostream* os)
{
    *os << c.copies << " copies";
}

// Turns repeat suppression on from a known point: whatever earlier log calls
// of the process left pending is flushed before a marker line, and only the
// lines after the marker are returned later by linesAfterMarker().
class RepeatScope
{
public:
    // The handler must already be attached and take INF, or the marker is not recorded. The test
    // name makes the marker differ from the last message of an earlier test; an equal one would
    // count as a repeat and not be written.
    RepeatScope(Log::Logger* logger, const StringHandler& handler)
        : m_handler(handler), m_marker(std::string("marker ") + testing::UnitTest::GetInstance()->current_test_info()->name())
    {
        logger->setSuppressRepeats(true);
        logger->log(Log::INF, "marker.cpp", 1, m_marker);
    }
    std::vector<std::string> linesAfterMarker() const
    {
        std::vector<std::string> lines = m_handler.lines();
        // Compares only the end of the line, since the time stamp and the thread field in front of
        // the text vary.
        auto it = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.size() > m_marker.size() && l.ends_with("] " + m_marker); });
        // If the marker is not found, this text appears in the comparison instead of an
        // unexplained empty list.
        return it == lines.end() ? std::vector<std::string>{"marker missing"} : std::vector<std::string>(it + 1, lines.end());
    }

private:
    // Only a reference, so the handler must be declared before the scope and outlive it.
    const StringHandler& m_handler;
    std::string m_marker;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LoggerRepeats : public support::LoggerFixture, public testing::WithParamInterface<RepeatCase>
{
};

// M at INF from line 1, copies of M from lines 1001, 1002..., then N at WRN
// from line 2.
TEST_P(LoggerRepeats, SummarisesRuns)
{
    // Takes every level, so that no line or summary is lost to the handler's mask.
    StringHandler handler(~0u);
    add(handler);
    const RepeatScope scope(m_logger, handler);
    const RepeatCase& c = GetParam();
    // The count in the text makes the messages differ between cases, so a run cannot carry on from
    // one case into the next.
    const std::string m = "M" + std::to_string(c.copies);
    const std::string n = "N" + std::to_string(c.copies);
    m_logger->log(Log::INF, "r.cpp", 1, m);
    for (int i = 1; i <= c.copies; ++i)
        m_logger->log(Log::INF, "r.cpp", 1000 + i, m);
    m_logger->log(Log::WRN, "r.cpp", 2, n);

    std::vector<std::string> got;
    for (const std::string& line : scope.linesAfterMarker())
        got.push_back(brief(line));
    std::vector<std::string> expected;
    for (const std::string& line : c.expected)
        expected.push_back(std::regex_replace(line, std::regex("\\$"), std::to_string(c.copies)));
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggerRepeats,
                         testing::Values(
                             RepeatCase{0, {"INF r.cpp:1 M$", "WRN r.cpp:2 N$"}},
                             RepeatCase{1,
                                        {"INF r.cpp:1 M$", "INF r.cpp:2 The previous message repeated 1 times",
                                         "WRN r.cpp:2 N$"}},
                             RepeatCase{100,
                                        {"INF r.cpp:1 M$", "INF r.cpp:1100 The previous message repeated 100 times",
                                         "WRN r.cpp:2 N$"}},
                             RepeatCase{250,
                                        {"INF r.cpp:1 M$", "INF r.cpp:1100 The previous message repeated 100 times",
                                         "INF r.cpp:1200 The previous message repeated 200 times",
                                         "INF r.cpp:2 The previous message repeated 250 times", "WRN r.cpp:2 N$"}}),
                         [](const testing::TestParamInfo<RepeatCase>& info) {
                             // Test name suffixes may hold only letters, digits and underscores,
                             // and must be unique within the suite.
                             return std::to_string(info.param.copies) + "Copies";
                         });

TEST_F(Logger, RepeatNeedsSameLevelAndBytes)
{
    StringHandler handler(~0u);
    add(handler);
    const RepeatScope scope(m_logger, handler);
    m_logger->log(Log::INF, "r.cpp", 1, "same");
    m_logger->log(Log::WRN, "r.cpp", 2, "same");        // other level: not a repeat
    // The explicit length keeps the bytes after the NUL; a plain literal would be taken as "a"
    // alone.
    m_logger->log(Log::WRN, "r.cpp", 3, Utils::EString("a\0b", 3));
    m_logger->log(Log::WRN, "r.cpp", 4, Utils::EString("a\0c", 3)); // differs after a NUL
    m_logger->log(Log::WRN, "r.cpp", 5, Utils::EString("a\0c", 2)); // a prefix
    m_logger->log(Log::WRN, "r.cpp", 6, "end");
    // Each of the six messages differs from the one before it in level, bytes or length, so all
    // are written and no summary is added.
    EXPECT_EQ(scope.linesAfterMarker().size(), 6u);

    // The last message was also "end", so both calls below would be repeats. With suppression off
    // they are written in full, which makes 6 + 2 = 8 lines.
    m_logger->setSuppressRepeats(false);
    m_logger->log(Log::WRN, "r.cpp", 7, "end");
    m_logger->log(Log::WRN, "r.cpp", 8, "end");
    EXPECT_EQ(scope.linesAfterMarker().size(), 8u);
}

TEST_F(Logger, InitMask)
{
    struct Case
    {
        uint32_t level;
        uint32_t mask;
    };
    // The mask takes the highest bit of the level and all bits below it, so 16 and 17 both give
    // 31. Level 0 counts as 1, so the lowest level stays on.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 3}, {7, 7}, {16, 31}, {17, 31}, {0x10000, 0x1FFFF}, {~0u, ~0u}};
    StringHandler old(Log::INF);
    add(old);
    for (const Case& c : cases) {
        m_logger->init(c.level, nullptr);
        std::lock_guard<std::mutex> lock(m_logger->mutex());
        // Each init() replaces the handler of the round before, so the count stays at one instead
        // of growing.
        ASSERT_EQ(m_logger->handlers().size(), 1u);
        const Log::Handler* handler = m_logger->handlers()[0];
        EXPECT_EQ(handler->name(), "stdout");
        EXPECT_EQ(handler->mask(), c.mask) << c.level;
        EXPECT_EQ(m_logger->totalMask(), c.mask);
    }
    // init let go of the handlers it found; the last one it made is removed here.
    EXPECT_TRUE(old.released());
    // Makes a last handler whose pointer the test can fetch. It is taken out of the logger before
    // it is deleted, so the logger never holds a pointer to freed memory.
    m_logger->init(1, nullptr);
    Log::Handler* made = m_logger->handlers().at(0);
    Log::Logger::removeHandler(made);
    delete made;
}

TEST_F(Logger, InitWithFile)
{
    // The process id keeps test runs going on at the same time out of each other's files.
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("loginit-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "a.log").string();

    m_logger->init(8, path.c_str());
    Log::Handler* made = nullptr;
    {
        // The lock covers only the look at the list and is dropped before the log call below.
        std::lock_guard<std::mutex> lock(m_logger->mutex());
        ASSERT_EQ(m_logger->handlers().size(), 1u);
        made = m_logger->handlers()[0];
    }
    EXPECT_EQ(made->name(), "FILE: ");
    EXPECT_EQ(made->mask(), 15u);
    m_logger->log(Log::INF, "f.cpp", 3, "into the file");
    // The file is read while the handler is still open, so the line can only be there if it was
    // flushed.
    EXPECT_EQ(support::afterThread(readFile(path)), "INF] [f.cpp        :3] into the file\n"); // flushed at once
    Log::Logger::removeHandler(made);
    delete made;

    // A file that cannot be opened leaves the logger without handlers.
    const std::string bad = (dir / "missing" / "b.log").string();
    testing::internal::CaptureStdout();
    // init() does not let the error out: it prints the reason to standard output and returns, and
    // the logger falls back to its initial mask.
    m_logger->init(8, bad.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed init logger: Can't open log file '" + bad + "'\r\n");
    EXPECT_TRUE(m_logger->handlers().empty());
    EXPECT_EQ(m_logger->totalMask(), 7u);
    std::filesystem::remove_all(dir);
}

TEST_F(Logger, RaiseLogged)
{
    StringHandler handler(Log::PNC);
    add(handler);
    EXPECT_EQ(support::raisedText([] { Exception::raiseLogged("bad value %d", 5); }), "bad value 5");
    ASSERT_EQ(handler.lines().size(), 1u);
    // The source field shows the place of the log call inside Exception, not the caller of
    // raiseLogged(), so the number here has to follow when that line moves.
    EXPECT_EQ(support::afterThread(handler.lines()[0]), "PNC] [Exception   :64] bad value 5");

    handler.setMask(Log::WRN); // PNC masked out: only the throw
    {
        std::lock_guard<std::mutex> lock(m_logger->mutex());
        // Called after the handler's mask has changed and with the mutex held, so the total mask
        // takes in the new value.
        m_logger->updateMask();
    }
    EXPECT_THROW(Exception::raiseLogged("again"), Exception);
    EXPECT_EQ(handler.lines().size(), 1u);
}

TEST_F(Logger, LinesOfThreadsDoNotInterleave)
{
    StringHandler handler(Log::INF);
    add(handler);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number is captured by value, because the loop changes its variable while the threads
        // run.
        threads.emplace_back([t] {
            const std::string name = "T" + std::to_string(t);
            Log::Logger::setThreadName(name.c_str());
            for (int i = 0; i < kLines; ++i)
                LOG(Log::INF, "thread %d line %d", t, i);
        });
    }
    for (std::thread& t : threads)
        t.join();

    // "T" and one digit after six blanks fill the 8 characters of the thread field, so this
    // pattern works for at most ten threads.
    const std::regex layout(R"(^\[[-0-9: .]{23}\] \[      T(\d)\] \[INF\] \[LoggerTest[.a-z]*:\d+\] thread (\d) line (\d+)$)");
    // The next line number expected from each thread. Threads may mix in any order, but the lines
    // of one thread must arrive in the order it logged them.
    int next[kThreads] = {};
    for (const std::string& line : handler.lines()) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
        const int t = std::stoi(m[1]);
        // The number in the thread field must match the one in the message, or parts of two lines
        // were mixed.
        ASSERT_EQ(std::stoi(m[2]), t);
        EXPECT_EQ(std::stoi(m[3]), next[t]++) << line;
    }
    // The order check cannot notice lines missing at the end of a thread's output; the final count
    // does.
    for (int n : next)
        EXPECT_EQ(n, kLines);
}

// Shutdown ends logging for the process, so it runs in a child process.
int shutdownChild()
{
    // The count becomes the exit status of the child. Failures are printed to standard error
    // because the parent sees only the output and the status.
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    Log::Logger* logger = Log::Logger::instance();
    StringHandler handler(~0u);
    Log::Logger::addHandler(&handler);
    LOG(Log::INF, "before");
    Log::Logger::shutdown();

    // The test's handler only notes the release, so the object stays valid and its lines can still
    // be read below.
    check(handler.released(), "handlers are released");
    check(Log::current() == nullptr, "no current logger");
    check(Log::Logger::instance() == nullptr, "instance is null");
    check(!Log::enabled(Log::PNC), "log calls disabled");
    // These calls must return quietly when there is no logger left, since code elsewhere may still
    // log while the process ends.
    LOG(Log::PNC, "after");
    Log::logText(Log::PNC, "x.cpp", 1, "after");
    Log::Logger::setThreadName("LATE");
    StringHandler late(~0u);
    Log::Logger::addHandler(&late);
    check(!late.released(), "a handler added late stays the caller's");
    try {
        // Without a logger the exception must still be thrown with its formatted text; only the
        // log line is dropped.
        Exception::raiseLogged("thrown %s", "anyway");
        check(false, "raiseLogged throws");
    } catch (const Exception& e) {
        check(std::string(e.what()) == "thrown anyway", "raiseLogged text");
    }
    const std::vector<std::string> lines = handler.lines();
    // The size is tested first, so lines[0] is not read from an empty list.
    check(lines.size() == 1 && lines[0].find("before") != std::string::npos, "only the line before shutdown");
    (void)logger;
    return failures;
}

TEST(LoggerShutdown, EndsLoggingForGood)
{
    // In this style the child starts the test program anew and runs only this test, so it does not
    // inherit the state of a process that has already run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(shutdownChild()), testing::ExitedWithCode(0), "");
}

} // namespace
