// The command-line protocol: built-in commands, error replies, the prompt,
// asynchronous commands with their queue of waiting lines, and "quit".
#include "ASIO/OutputQueue.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/CmdlProtocol.h"
#include "support/FeedStream.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/LoopbackConnection.h"
#include "support/LoopbackPeer.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using support::FeedStream;

// A few commands of its own: "echo" replies with its arguments joined by
// "|", "later" answers asynchronously, "boom" and "odd" throw.
class Interpreter : public Protocols::CmdlProtocol
{
public:
    Interpreter() : CmdlProtocol(256) {}

    std::atomic<int> laterCount{0};

protected:
    void runCommand(const Utils::EString& command, const Utils::EVector<Utils::EString>& args) override
    {
        if (command == "echo") {
            std::string reply;
            for (const Utils::EString& a : args)
                reply += (reply.empty() ? "" : "|") + a.toString();
            sendText(reply + "\r\n");
        } else if (command == "later") {
            ++laterCount;
            setAsyncCommand();
        } else if (command == "boom") {
            Exception::raise("boom %d", 1);
        } else if (command == "odd") {
            throw 42;
        } else {
            CmdlProtocol::runCommand(command, args);
        }
    }
};

class CmdlProtocolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_protocol = new Interpreter;
        m_stream = boost::make_shared<FeedStream>(m_io, m_protocol);
        ASSERT_TRUE(support::runOn(m_io, [this] {
            m_stream->onConnected();
            EXPECT_EQ(m_stream->takeOutput(), "cmd> ");
        }));
    }
    // The stream's reads complete on its loop, as a socket's would.
    std::string type(const std::string& text)
    {
        std::string output;
        EXPECT_TRUE(support::runOn(m_io, [&] {
            EXPECT_TRUE(m_stream->deliver(text));
            output = m_stream->takeOutput();
        }));
        return output;
    }
    std::string complete(const std::string& reply)
    {
        Protocols::CmdlProtocol::completeAsyncCommand(m_stream.get(), reply);
        m_io.restart(); // a step run on the loop may have left it stopped
        m_io.poll();
        m_io.restart();
        return m_stream->takeOutput();
    }

    boost::asio::io_context m_io;
    boost::shared_ptr<FeedStream> m_stream;
    Interpreter* m_protocol = nullptr; // owned by the stream
};

struct ReplyCase
{
    const char* name;
    const char* line;
    const char* reply; // everything sent back, prompt included
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class Replies : public CmdlProtocolTest, public testing::WithParamInterface<ReplyCase>
{
};

TEST_P(Replies, AnswerThenPrompt)
{
    EXPECT_EQ(type(GetParam().line), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Replies,
    testing::Values(
        ReplyCase{"Help", "help\r\n", "Supported commands: \r\n  help - show this message.\r\n  quit - close connection.\r\ncmd> "},
        ReplyCase{"CommandsAreCaseSensitive", "Help\r\n", "ERROR: Unknown command 'Help'. Try 'help'\r\ncmd> "},
        ReplyCase{"EmptyLineOnlyPrompts", "\r\n", "cmd> "},
        ReplyCase{"BlankLineOnlyPrompts", " \t \n", "cmd> "},
        ReplyCase{"WordsSplitWithQuotes", "echo a \"b c\"\td\r\n", "a|b c|d\r\ncmd> "},
        ReplyCase{"LibraryException", "boom\r\n", "ERROR: boom 1\r\ncmd> "},
        ReplyCase{"OtherException", "odd x\r\n", "ERROR: UNKNOWN\r\ncmd> "},
        ReplyCase{"TwoLinesInOneRead", "echo 1\r\necho 2\n", "1\r\ncmd> 2\r\ncmd> "}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(CmdlProtocolTest, FailingCommandsAreLoggedWithTheirLine)
{
    support::LogCapture log(Log::PNC | Log::FLT);
    type("boom  now\r\n");
    type("odd\r\n");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"FLT Command [boom  now] failed: boom 1",
                                                      "PNC Command [odd] failed: UNKNOWN"}));
}

TEST_F(CmdlProtocolTest, LinesWaitWhileACommandIsPendingAndRunAfterItsReply)
{
    EXPECT_EQ(type("later\r\n"), ""); // no prompt while pending
    EXPECT_EQ(type("echo 1\r\necho 2\r\n"), "");
    // The reply first, then both waiting lines, then one prompt.
    EXPECT_EQ(complete("done\r\n"), "done\r\n1\r\n2\r\ncmd> ");
    EXPECT_EQ(type("echo 3\r\n"), "3\r\ncmd> ");
}

TEST_F(CmdlProtocolTest, WaitingLineThatIsAsynchronousAgainStopsTheQueue)
{
    type("later\r\n");
    type("echo 1\r\nlater\r\necho 2\r\n");
    EXPECT_EQ(complete("first\r\n"), "first\r\n1\r\n");
    EXPECT_EQ(m_protocol->laterCount, 2);
    EXPECT_EQ(complete(""), "2\r\ncmd> "); // an empty reply sends nothing of its own
}

TEST_F(CmdlProtocolTest, CompletionForAClosedStreamSendsNothing)
{
    type("later\r\n");
    type("echo 1\r\n");
    ASSERT_TRUE(support::runOn(m_io, [this] { m_stream->close(); }));
    EXPECT_EQ(complete("too late\r\n"), ""); // and the reply buffer is released (leak check)
    EXPECT_EQ(m_protocol->laterCount, 1);
}

TEST_F(CmdlProtocolTest, QuitSaysByeClosesAfterItAndRunsNothingMore)
{
    EXPECT_EQ(type("quit\r\necho after\r\n"), "BYE!\r\n");
    EXPECT_EQ(m_stream->sentFlags() & ASIO::OutputQueue::CloseAfter, ASIO::OutputQueue::CloseAfter);
}

// Over a real connection: the peer sees the farewell and the close, and the
// close that follows "quit" is not logged as an error.
TEST(CmdlProtocolConnection, QuitClosesTheConnectionQuietly)
{
    support::LoopThread loop;
    support::LoopbackListener listener;
    support::LogCapture log(Log::PNC | Log::FLT | Log::WRN);
    auto pair = support::connectPair(loop, listener, new Interpreter);
    ASSERT_TRUE(pair.peer->sendAll("echo hi\r\nquit\r\n"));
    bool eof = false;
    EXPECT_EQ(pair.peer->recvUntilClosed(&eof), "cmd> hi\r\ncmd> BYE!\r\n");
    EXPECT_TRUE(eof);
    pair.closeOn(loop);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// The reply of an asynchronous command comes from another thread.
TEST(CmdlProtocolConnection, AsyncReplyFromAnotherThread)
{
    support::LoopThread loop;
    support::LoopbackListener listener;
    auto* protocol = new Interpreter;
    auto pair = support::connectPair(loop, listener, protocol);
    EXPECT_EQ(pair.peer->recvExactly(5), "cmd> ");
    ASSERT_TRUE(pair.peer->sendAll("later\r\necho queued\r\n"));
    ASSERT_TRUE(support::waitUntil([&] { return protocol->laterCount == 1; }));
    ASIO::IOStream* stream = pair.stream.get();
    std::thread worker([stream] { Protocols::CmdlProtocol::completeAsyncCommand(stream, "result\r\n"); });
    worker.join();
    const std::string expected = "result\r\nqueued\r\ncmd> ";
    EXPECT_EQ(pair.peer->recvExactly(expected.size()), expected);
    pair.closeOn(loop);
}

TEST(CmdlProtocolConnection, OverlongLineClosesTheConnection)
{
    support::LoopThread loop;
    support::LoopbackListener listener;
    support::LogCapture log(Log::FLT);
    auto pair = support::connectPair(loop, listener, new Interpreter);
    ASSERT_TRUE(pair.peer->sendAll(std::string(300, 'x')));
    bool eof = false;
    EXPECT_EQ(pair.peer->recvUntilClosed(&eof), "cmd> ");
    EXPECT_TRUE(eof);
    pair.closeOn(loop);
    EXPECT_EQ(log.matching("command to large (max size is: 256 bytes)").size(), 1u);
}

} // namespace
