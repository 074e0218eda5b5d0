// The debug console served by a TCP acceptor on loopback: a plain socket
// client types lines and reads the replies.
#include "ASIO/Connection.h"
#include "ASIO/IConnectionFactory.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Log/Logger.h"
#include "Protocols/AppDebug.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/LoopbackAcceptor.h"
#include "support/LoopbackConnection.h"
#include "support/LoopbackPeer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Protocols::AppDebug;

const char kPrompt[] = "cmd> ";

// Commands a library could add: "say" echoes its arguments, "slow" answers
// from another thread, "memstat" is taken over while replaceMemstat is set,
// and the self test fails while failSelfTest is set.
class TestPlugin : public AppDebug::IPlugin
{
public:
    bool failSelfTest = false;
    bool replaceMemstat = false;
    std::vector<std::thread> workers;

    bool appDbgRunCommand(ASIO::IOStream* s, const Utils::EString& command,
                          const Utils::EVector<Utils::EString>& args) override
    {
        if (command == "say") {
            std::string text;
            for (const Utils::EString& a : args)
                text += (text.empty() ? "" : " ") + a.toString();
            AppDebug::sendText(s, text + "\r\n");
            return true;
        }
        if (command == "slow") {
            AppDebug::setAsyncCommand(s);
            workers.emplace_back([s] { AppDebug::completeAsyncCommand(s, "slow done\r\n"); });
            return true;
        }
        if (command == "memstat" && replaceMemstat) {
            AppDebug::sendText(s, "plug-in memory report\r\n");
            return true;
        }
        return false;
    }
    bool appDbgSelfTest(ASIO::IOStream*, const Utils::EVector<Utils::EString>&) override { return !failSelfTest; }
    void appDbgPrintMemStat(ASIO::IOStream* s, const Utils::EVector<Utils::EString>&) override
    {
        std::string line = "  test plug-in objects: 3\r\n";
        AppDebug::sendString(s, line);
    }
};

// Makes a console for every accepted socket, as an application would.
class ConsoleFactory : public ASIO::IConnectionFactory
{
public:
    explicit ConsoleFactory(boost::asio::io_context& io) : m_io(io) {}
    ASIO::Connection* createConnection() override { return new ASIO::Connection(m_io, new AppDebug(4096), "AppDebug"); }

private:
    boost::asio::io_context& m_io;
};

// One console session seen from the client.
struct Session
{
    std::unique_ptr<support::PeerSocket> peer;

    // Everything up to and including the next occurrence of end at the start
    // of a line (help texts hold "<cmd> " too).
    std::string readUntil(const std::string& end = kPrompt)
    {
        std::string got;
        auto done = [&] {
            if (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0)
                return false;
            return got.size() == end.size() || got[got.size() - end.size() - 1] == '\n';
        };
        while (!done()) {
            const std::string byte = peer->recvExactly(1);
            if (byte.empty())
                return got + "<nothing more>";
            got += byte;
        }
        return got;
    }
    // Types a line and returns the reply up to the prompt (not included).
    std::string type(const std::string& line, const std::string& prompt = kPrompt)
    {
        EXPECT_TRUE(peer->sendAll(line + "\r\n"));
        std::string reply = readUntil(prompt);
        if (reply.size() >= prompt.size())
            reply.resize(reply.size() - prompt.size());
        return reply;
    }
};

class AppDebugTest : public testing::Test
{
protected:
    void SetUp() override { AppDebug::addPlugin(&m_plugin); }
    void TearDown() override
    {
        m_sessions.clear(); // the clients hang up; the consoles see end of file and close
        EXPECT_TRUE(support::waitUntil([] { return AppDebug::sessionsInUse() == 0; }));
        m_acceptor.close();
        for (std::thread& t : m_plugin.workers)
            t.join();
        AppDebug::removePlugin(&m_plugin);
    }
    // Waits on a session of its own until a repetition of one second
    // started now has ticked once: a tick of another session that was due
    // by then has been sent before (the consoles share one loop, whose
    // timers fire in the order of their expiry).
    void waitOneRepeatPeriod()
    {
        Session& clock = open();
        EXPECT_EQ(clock.type("repeat 1 say clock"), "clock\r\n");
        EXPECT_EQ(clock.readUntil(), "Repeat 'say' ...\r\nclock\r\ncmd> ");
        EXPECT_EQ(clock.type("stop"), "Repeat command stoped.\r\n");
    }
    Session& open()
    {
        m_sessions.push_back(Session{support::connectLoopback(m_acceptor.port())});
        EXPECT_NE(m_sessions.back().peer, nullptr);
        EXPECT_EQ(m_sessions.back().readUntil(), kPrompt);
        return m_sessions.back();
    }

    TestPlugin m_plugin;
    support::LoopThread m_loop;
    ConsoleFactory m_factory{m_loop.io()};
    support::LoopbackAcceptor m_acceptor{m_loop, m_factory};
    std::deque<Session> m_sessions;
};

TEST_F(AppDebugTest, HelpListsBuiltInsThenInterpreterThenPlugins)
{
    Session& s = open();
    EXPECT_EQ(s.type("help"),
              "Supported commands: \r\n"
              "  memstat - memory/objects usage info\r\n"
              "  repeat <sec> <cmd> - repeat command <cmd> each <sec> seconds\r\n"
              "  selftest - run a selftest\r\n"
              "  stop - stop current repeat command\r\n"
              "  set_api_mode - switch connection to API mode\r\n"
              "  mtrace <ON|OFF> [out_file] - turn ON or OFF malloc/free trace, and specify MALLOC_TRACE "
              "environment variable before ON\r\n"
              "  help - show this message.\r\n"
              "  quit - close connection.\r\n"
              "  log_list - show log handlers\r\n"
              "  log_setmask <id> <mask> - set mask for specific log handler\r\n");
}

struct ReplyCase
{
    const char* name;
    const char* line;
    const char* reply;
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleReplies : public AppDebugTest, public testing::WithParamInterface<ReplyCase>
{
};

TEST_P(ConsoleReplies, AnswerThenPrompt)
{
    Session& s = open();
    EXPECT_EQ(s.type(GetParam().line), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleReplies,
    testing::Values(
        ReplyCase{"RepeatZeroSeconds", "repeat 0 memstat", "ERROR: Seconds must be more then zero.\r\n"},
        ReplyCase{"RepeatBadSeconds", "repeat x memstat", "ERROR: Seconds must be more then zero.\r\n"},
        ReplyCase{"RepeatTooFewArguments", "repeat 5",
                  "ERROR: too few arguments for 'repeat' command. Use: repeat <seconds> <command>\r\n"},
        ReplyCase{"RepeatInRepeat", "repeat 5 repeat 1 memstat", "ERROR: You can't use 'repeat' into 'repeat'.\r\n"},
        ReplyCase{"StopWithoutRepeat", "stop", "ERROR: repeat command not found.\r\n"},
        ReplyCase{"MtraceWithoutArgument", "mtrace", "ERROR: Requested vector element 0 but size is 0\r\n"},
        ReplyCase{"PluginCommand", "say \"two words\" three", "two words three\r\n"},
        ReplyCase{"Unknown", "Memstat", "ERROR: Unknown command 'Memstat'. Try 'help'\r\n"},
        ReplyCase{"SelfTestPasses", "selftest", "SUCCESS\r\n"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(AppDebugTest, PluginsTakePartInSelfTestAndMemoryReport)
{
    Session& s = open();
    m_plugin.failSelfTest = true;
    EXPECT_EQ(s.type("selftest"), "FAILED\r\n");
    EXPECT_NE(s.type("memstat").find("  AppDebug sessions in use: 1\r\n  test plug-in objects: 3\r\n"),
              std::string::npos);
    m_plugin.replaceMemstat = true;
    EXPECT_EQ(s.type("memstat"), "plug-in memory report\r\n");
}

TEST_F(AppDebugTest, ApiModeEndsEveryReplyWithCompletedLine)
{
    Session& s = open();
    const std::string done = "COMMAND_COMPLETED\r\n";
    EXPECT_EQ(s.type("set_api_mode", done), "\r\n");
    const std::string report = s.type("memstat", done);
    const std::regex layout("  ASIO::TCPAcceptor in use: 1\r\n"
                            "  ASIO::Connections in use: \\d+\r\n"
                            "  Utils::IBuffers   in use: \\d+\r\n"
                            "  Utils::Buffers used size: \\d+\r\n"
                            "  AppDebug sessions in use: 1\r\n"
                            "  test plug-in objects: 3\r\n");
    EXPECT_TRUE(std::regex_match(report, layout)) << report;
    EXPECT_EQ(s.type("stop", done), "ERROR: repeat command not found.\r\n");
}

TEST_F(AppDebugTest, SessionsAreCounted)
{
    Session& first = open();
    Session& second = open();
    EXPECT_NE(first.type("memstat").find("  AppDebug sessions in use: 2\r\n"), std::string::npos);
    second.peer.reset();
    ASSERT_TRUE(support::waitUntil([] { return AppDebug::sessionsInUse() == 1; }));
    EXPECT_NE(first.type("memstat").find("  AppDebug sessions in use: 1\r\n"), std::string::npos);
}

TEST_F(AppDebugTest, AsyncPluginCommandQueuesLinesUntilItsReply)
{
    Session& s = open();
    ASSERT_TRUE(s.peer->sendAll("slow\r\nsay queued\r\n"));
    EXPECT_EQ(s.readUntil(), "slow done\r\nqueued\r\ncmd> ");
}

TEST_F(AppDebugTest, RepeatRunsAtOnceThenEachPeriodUntilStop)
{
    Session& s = open();
    // The first run has no "Repeat" line of its own.
    EXPECT_EQ(s.type("repeat 1 say tick"), "tick\r\n");
    EXPECT_EQ(s.readUntil(), "Repeat 'say' ...\r\ntick\r\ncmd> ");
    EXPECT_EQ(s.type("stop"), "Repeat command stoped.\r\n");
    // A tick still due would come ahead of the answer to the next line.
    waitOneRepeatPeriod();
    EXPECT_EQ(s.type("stop"), "ERROR: repeat command not found.\r\n");
}

// The repetition must run the words it was started with, also after later
// lines have overwritten the line buffer they came from: here a "repeat"
// line that fails its checks (which leaves the repetition running) lands in
// the same place of the buffer.
TEST_F(AppDebugTest, RepeatKeepsItsOwnCopyOfTheCommand)
{
    Session& s = open();
    EXPECT_EQ(s.type("repeat 1 say hello world"), "hello world\r\n");
    EXPECT_EQ(s.type("repeat 0 XXXXXXXXXXXXXXXXX YYYYYYYYYYYYYYYYYYYY"), "ERROR: Seconds must be more then zero.\r\n");
    EXPECT_EQ(s.readUntil(), "Repeat 'say' ...\r\nhello world\r\ncmd> ");
    EXPECT_EQ(s.type("stop"), "Repeat command stoped.\r\n");
}

TEST_F(AppDebugTest, AnyOtherLineEndsTheRepetitionAtTheNextTick)
{
    support::LogCapture log(Log::DBG);
    Session& s = open();
    EXPECT_EQ(s.type("repeat 1 say tick"), "tick\r\n");
    EXPECT_EQ(s.type("say other"), "other\r\n");
    // The next tick cancels instead of running: its log line, and nothing
    // sent ahead of the answer to the next line.
    ASSERT_TRUE(support::waitUntil([&] { return log.matching("Cancel repeat command ...").size() == 1; }));
    EXPECT_EQ(s.type("stop"), "ERROR: repeat command not found.\r\n");
    EXPECT_EQ(log.matching("Cancel repeat command ...").size(), 1u);
}

TEST_F(AppDebugTest, MallocTraceWritesOnlyToTheFixedFileInTheLogDirectory)
{
    Session& s = open();
    AppDebug::setTraceDirectory("");
    EXPECT_EQ(s.type("mtrace ON"), "ERROR: Malloc Trace needs a log directory\r\n");

    const std::string dir = std::filesystem::temp_directory_path().string();
    AppDebug::setTraceDirectory(dir);
    const std::string file = dir + "/malloc-trace.log";
    EXPECT_STREQ(std::getenv("MALLOC_TRACE"), file.c_str());
    // A path typed by the console user is not used.
    EXPECT_EQ(s.type("mtrace ON /tmp/chosen-by-user"), "Malloc Trace is ON, log file [" + file + "]\r\n");
    EXPECT_STREQ(std::getenv("MALLOC_TRACE"), file.c_str());
    EXPECT_EQ(s.type("mtrace OFF"), "Malloc Trace is OFF\r\n");
    AppDebug::setTraceDirectory("");
}

// The logger's plug-in: two handlers of known ids and masks.
class LogPluginTest : public AppDebugTest
{
protected:
    void SetUp() override
    {
        AppDebugTest::SetUp();
        ASSERT_NE(Log::Logger::instance(), nullptr);
        Log::Logger::addHandler(&m_first);
        Log::Logger::addHandler(&m_second);
    }
    void TearDown() override
    {
        AppDebugTest::TearDown();
        Log::Logger::removeHandler(&m_second);
        Log::Logger::removeHandler(&m_first);
    }
    support::StringHandler m_first{0x7, "first"};
    support::StringHandler m_second{0x1F, "second"};
};

TEST_F(LogPluginTest, ListsAndChangesHandlerMasks)
{
    Session& s = open();
    const std::string first = std::to_string(m_first.id());
    const std::string second = std::to_string(m_second.id());
    EXPECT_EQ(s.type("log_list"), "Log handler " + first + " mask 00000007 [first]\r\n" + "Log handler " + second +
                                      " mask 0000001F [second]\r\nTotal mask 0000001F\r\n");
    EXPECT_EQ(s.type("log_setmask " + second + " 3"), "Total mask changed from 0000001F to 00000007\r\n");
    EXPECT_EQ(m_second.mask(), 3u);
    EXPECT_EQ(s.type("log_setmask " + second + " 0x10"), "Total mask changed from 00000007 to 00000007\r\n");
    EXPECT_EQ(m_second.mask(), 0u); // the x ends the hexadecimal digits
    EXPECT_EQ(s.type("log_setmask 999999 FF"), "Total mask changed from 00000007 to 00000007\r\n");
    EXPECT_EQ(s.type("log_setmask " + second + " 10"), "Total mask changed from 00000007 to 00000017\r\n");
    EXPECT_TRUE(Log::enabled(Log::EVT)); // takes effect for the next log call
    EXPECT_EQ(s.type("log_setmask " + second), "ERROR: Requested vector element 1 but size is 1\r\n");
    EXPECT_EQ(s.type("log_setmask"), "ERROR: Requested vector element 0 but size is 0\r\n");
    EXPECT_EQ(s.type("LOG_LIST"), "ERROR: Unknown command 'LOG_LIST'. Try 'help'\r\n");
}

} // namespace
