// The data path of ASIO::Connection over real loopback sockets: echo and
// sink, the read modes, pushed-back data, and the write side (gather writes,
// send flags, the send-queue limit).
#include "ASIO/OutputQueue.h"
#include "StreamFixture.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <numeric>

namespace StreamTest {
namespace {

using namespace std::chrono_literals;
using ASIO::OutputQueue;

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

size_t sum(const std::vector<size_t>& v)
{
    return std::accumulate(v.begin(), v.end(), size_t{0});
}

using ConnectionData = StreamFixture;

TEST_F(ConnectionData, EchoesEveryByteInOrder)
{
    auto& pair = open({.echo = true, .readSize = 1000});
    const std::string message = pattern(300000);
    ASSERT_TRUE(pair.peer->sendAll(message));
    EXPECT_EQ(pair.peer->recvExactly(message.size()), message);
    EXPECT_EQ(m_journal->received(), message);
    EXPECT_EQ(m_journal->entries().front(), "connected");
}

TEST_F(ConnectionData, SinkTakesAllThenReportsEndOfFileOnceAndCloses)
{
    auto& pair = open({.readSize = 4096});
    const std::string message = pattern(1 << 20);
    ASSERT_TRUE(pair.peer->sendAll(message));
    pair.peer->shutdownWrite();

    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(m_journal->received(), message);
    const std::vector<std::string> all = m_journal->entries();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], "error:1:2:End of file");
    EXPECT_EQ(all.back(), "closed");
    EXPECT_EQ(stateOf(*pair.stream), ASIO::IOStream::CLOSED);
}

struct ReadModeCase
{
    const char* name;
    uint32_t readMode;
    uint32_t firstRead;
    uint32_t readSize;
    std::vector<std::string> sends; // the peer's writes, each waited for
    std::vector<size_t> expectedReads;
};

void PrintTo(const ReadModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadModes : public StreamFixture, public testing::WithParamInterface<ReadModeCase>
{
};

TEST_P(ReadModes, CompleteAsTheModeSays)
{
    const ReadModeCase& c = GetParam();
    auto& pair = open({.readMode = c.readMode, .readSize = c.readSize, .firstRead = c.firstRead});
    std::string all;
    for (const std::string& piece : c.sends) {
        const size_t before = sum(m_journal->reads());
        ASSERT_TRUE(pair.peer->sendAll(piece));
        all += piece;
        // Wait until the bytes have been taken (a read mode 2 read may still
        // wait for more).
        if (c.readMode == 1) {
            ASSERT_TRUE(waitUntil([&] { return sum(m_journal->reads()) >= before + piece.size(); }));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return m_journal->reads().size() >= c.expectedReads.size(); }));
    EXPECT_EQ(m_journal->reads(), c.expectedReads);
    EXPECT_EQ(m_journal->received(), all);
}

INSTANTIATE_TEST_SUITE_P(
    Connection, ReadModes,
    testing::Values(
        // Mode 1: at most the requested length, whatever has arrived.
        ReadModeCase{"AnyAmount", 1, 4, 4, {"0123456789"}, {4, 4, 2}},
        // Mode 2: only whole requests, however the bytes trickle in.
        ReadModeCase{"WholeLength", 2, 8, 8, {"abc", "defghij", "klmnopqrstuvwx"}, {8, 8, 8}},
        // Mode 1 with length 0: completes empty once the socket is readable;
        // the bytes come with the next read.
        ReadModeCase{"ReadableOnly", 1, 0, 16, {"xyz"}, {0, 3}}),
    [](const testing::TestParamInfo<ReadModeCase>& info) { return std::string(info.param.name); });

// Pushed-back bytes are served before new input, without the socket.
TEST_F(ConnectionData, PushedBackBytesComeFirst)
{
    auto* proto = new RecordingProtocol(m_journal, {.readSize = 4, .startReading = false});
    auto& pair = open(proto);
    onLoop([&] {
        pair.stream->returnData("0123", 4);
        pair.stream->returnData("456789", 6); // appended to what is there
        proto->readNext(4);
    });
    ASSERT_TRUE(waitUntil([&] { return m_journal->reads().size() >= 3; }));
    ASSERT_TRUE(pair.peer->sendAll("XY"));
    ASSERT_TRUE(waitUntil([&] { return m_journal->received().size() >= 12; }));
    EXPECT_EQ(m_journal->received(), "0123456789XY");
    // 4 and 4 from memory, then the last 2 (read mode 1 takes the shorter
    // rest at once), then the socket.
    EXPECT_EQ(m_journal->reads(), (std::vector<size_t>{4, 4, 2, 2}));
}

// An exact read that the pushed-back bytes only begin completes with the
// whole requested span once the rest has come from the socket.
TEST_F(ConnectionData, ExactReadJoinsPushedBackAndSocketBytes)
{
    auto* proto = new RecordingProtocol(m_journal, {.readMode = 2, .readSize = 8, .startReading = false});
    auto& pair = open(proto);
    onLoop([&] {
        pair.stream->returnData("abc", 3);
        proto->readNext(8);
    });
    ASSERT_TRUE(pair.peer->sendAll("defgh"));
    ASSERT_TRUE(waitUntil([&] { return !m_journal->reads().empty(); }));
    EXPECT_EQ(m_journal->reads().front(), 8u);
    EXPECT_EQ(m_journal->received(), "abcdefgh");
}

TEST_F(ConnectionData, ReadingStopsUntilTheProtocolAsksAgain)
{
    auto* proto = new RecordingProtocol(m_journal, {.readSize = 64, .pause = true});
    auto& pair = open(proto);
    ASSERT_TRUE(pair.peer->sendAll("first"));
    ASSERT_TRUE(waitUntil([&] { return m_journal->received() == "first"; }));
    ASSERT_TRUE(pair.peer->sendAll("second"));
    // No read is pending: the bytes wait at the stream's socket, and stay
    // there while the loop turns (a pending read would take them at its
    // next readiness).
    auto waiting = [&] {
        uint64_t bytes = 0;
        for (const support::ListedSocket& s : support::socketsOnPort("tcp", pair.peer->remotePort()))
            bytes += s.receiveQueue;
        return bytes;
    };
    ASSERT_TRUE(waitUntil([&] { return waiting() == 6; }));
    for (int turn = 0; turn < 3; ++turn)
        onLoop([] {});
    EXPECT_EQ(waiting(), 6u);
    EXPECT_EQ(m_journal->received(), "first");
    onLoop([&] { proto->readNext(64); });
    ASSERT_TRUE(waitUntil([&] { return m_journal->received() == "firstsecond"; }));
}

TEST_F(ConnectionData, OutputQueuedBeforeConnectGoesFirstInOneWrite)
{
    auto stream = boost::make_shared<ASIO::Connection>(m_loop.io(), new RecordingProtocol(m_journal, {}),
                                                       "Connection");
    auto& pair = open(stream, false);
    onLoop([&] {
        pair.stream->sendData("one,", 4, 0);
        pair.stream->sendData("two,", 4, 0);
        std::string three = "three";
        pair.stream->sendString(three);
        pair.stream->onSocketConnected();
        pair.stream->sendData("|later", 6, 0); // queued behind the first write
    });
    EXPECT_EQ(pair.peer->recvExactly(19), "one,two,three|later");
    ASSERT_TRUE(waitUntil([&] { return m_journal->count("drained") > 0; }));
    // The three early buffers made one gather write, the late one a second.
    EXPECT_EQ(onLoop([&] { return pair.stream->outputQueue().batches(); }), 2u);
}

TEST_F(ConnectionData, BuffersQueuedDuringAWriteFormOneBatch)
{
    auto& pair = open();
    const std::string big = pattern(1 << 20);
    struct Queued
    {
        uint32_t buffers;
        size_t writing; // buffers in the write in progress
    };
    // Counted in the loop step that queued them, before any completion can
    // run (completions never run inline), whatever the socket buffers take.
    const Queued queued = onLoop([&] {
        pair.stream->sendData(big.data(), static_cast<uint32_t>(big.size()), 0);
        // The big write is in progress: all of these wait for it and then
        // go out together.
        for (int i = 0; i < 50; ++i)
            pair.stream->sendData("0123456789", 10, 0);
        return Queued{pair.stream->getOutputBuffers(), pair.stream->outputQueue().sending().size()};
    });
    EXPECT_EQ(queued.buffers, 51u);
    EXPECT_EQ(queued.writing, 1u);
    const std::string got = pair.peer->recvExactly(big.size() + 500);
    ASSERT_EQ(got.size(), big.size() + 500);
    EXPECT_TRUE(got.compare(0, big.size(), big) == 0);
    ASSERT_TRUE(waitUntil([&] { return m_journal->count("drained") > 0; }));
    EXPECT_EQ(onLoop([&] { return pair.stream->outputQueue().batches(); }), 2u);
    EXPECT_EQ(onLoop([&] { return pair.stream->getOutputBytes(); }), 0u);
    EXPECT_EQ(m_journal->count("drained"), 1u);
}

TEST_F(ConnectionData, SendStringMovesTheTextAndIgnoresEmptyOnes)
{
    auto& pair = open();
    std::string empty;
    std::string text = "moved text";
    onLoop([&] {
        pair.stream->sendString(empty);
        pair.stream->sendString(text);
    });
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(pair.peer->recvExactly(10), "moved text");
}

TEST_F(ConnectionData, CloseAfterFlagClosesOnceItsWriteCompleted)
{
    auto& pair = open();
    onLoop([&] {
        pair.stream->sendData("last words", 10, OutputQueue::CloseAfter);
        pair.stream->sendData("never sent", 10, 0); // queued after that write began
    });
    bool eof = false;
    EXPECT_EQ(pair.peer->recvUntilClosed(&eof), "last words");
    EXPECT_TRUE(eof);
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(m_journal->count("error"), 0u);
    EXPECT_EQ(m_journal->count("closed"), 1u);
}

// Records the TCP_NODELAY switches the stream makes.
class NoDelayProbe : public ASIO::Connection
{
public:
    using ASIO::Connection::Connection;
    void setNoDelay(bool on) override
    {
        switches.push_back(on);
        ASIO::Connection::setNoDelay(on);
    }
    std::vector<bool> switches; // loop thread only
};

TEST_F(ConnectionData, NoDelayFlagSwitchesNagleOffForItsWriteOnly)
{
    auto probe = boost::make_shared<NoDelayProbe>(m_loop.io(), new RecordingProtocol(m_journal, {}), "Connection");
    auto& pair = open(probe, true);
    onLoop([&] { pair.stream->sendData("plain", 5, 0); });
    EXPECT_EQ(pair.peer->recvExactly(5), "plain");
    ASSERT_TRUE(waitUntil([&] { return m_journal->count("drained") == 1; }));
    EXPECT_TRUE(onLoop([&] { return probe->switches.empty(); }));

    bool onDuringWrite = false;
    onLoop([&] {
        pair.stream->sendData("urgent", 6, OutputQueue::NoDelay);
        onDuringWrite = support::noDelayOf(*pair.stream);
    });
    EXPECT_EQ(pair.peer->recvExactly(6), "urgent");
    ASSERT_TRUE(waitUntil([&] { return m_journal->count("drained") == 2; }));
    EXPECT_TRUE(onDuringWrite);
    EXPECT_EQ(onLoop([&] { return probe->switches; }), (std::vector<bool>{true, false}));
    EXPECT_FALSE(onLoop([&] { return support::noDelayOf(*pair.stream); }));
}

struct LimitCase
{
    const char* name;
    uint32_t limit;
    std::vector<uint32_t> sizes; // sent in one loop step
    uint32_t acceptedBuffers;    // queued before the overflow (all when none)
    bool overflows;
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class SendQueueLimit : public StreamFixture, public testing::WithParamInterface<LimitCase>
{
};

TEST_P(SendQueueLimit, RefusesOutputOnceTheQueuedBytesReachTheLimit)
{
    const LimitCase& c = GetParam();
    support::LogCapture log(Log::FLT);
    auto& pair = open();
    struct Seen
    {
        unsigned buffers;
        uint32_t state;
    };
    const Seen seen = onLoop([&] {
        pair.stream->setSendQueueLimit(c.limit);
        for (uint32_t size : c.sizes) {
            const std::string bytes(size, 'x');
            pair.stream->sendData(bytes.data(), size, 0);
        }
        return Seen{pair.stream->getOutputBuffers(), pair.stream->getState()};
    });
    EXPECT_EQ(seen.buffers, c.acceptedBuffers);
    if (c.overflows) {
        // The overflow posts a close: the stream takes nothing more and then
        // closes, without an error report.
        EXPECT_EQ(seen.state, ASIO::IOStream::CLOSING);
        ASSERT_TRUE(waitClosed());
        EXPECT_EQ(m_journal->count("error"), 0u);
        const std::vector<std::string> overflow = log.matching("send queue overflow");
        ASSERT_EQ(overflow.size(), 1u);
        uint32_t queued = 0;
        for (uint32_t i = 0; i < c.acceptedBuffers; ++i)
            queued += c.sizes[i];
        EXPECT_NE(overflow[0].find("(have " + std::to_string(queued) + " limit " + std::to_string(c.limit) + ")"),
                  std::string::npos)
            << overflow[0];
    } else {
        EXPECT_EQ(seen.state, ASIO::IOStream::CONNECTED);
        uint32_t total = 0;
        for (uint32_t size : c.sizes)
            total += size;
        EXPECT_EQ(pair.peer->recvExactly(total).size(), total);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Connection, SendQueueLimit,
    testing::Values(LimitCase{"NoLimit", 0, std::vector<uint32_t>(200, 1000), 200, false},
                    LimitCase{"ReachedExactly", 1000, {1000, 1}, 1, true},
                    LimitCase{"CrossingBufferStillTaken", 1000, {600, 600, 1}, 2, true},
                    LimitCase{"BelowLimit", 1000, {400, 500, 99}, 3, false}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace StreamTest
