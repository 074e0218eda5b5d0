// The life cycle of a stream over real loopback sockets: errors reported
// once and then the close, the IO time-out, flushing and posted closes, late
// completions after a close, endpoints, and the protocol's attachment.
#include "ASIO/ConnectionSocket.h"
#include "ASIO/Error.h"
#include "ASIO/IErrorFilter.h"
#include "StreamFixture.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace StreamTest {
namespace {

using namespace std::chrono_literals;

using ConnectionLife = StreamFixture;

// The one error and the close come last, in this order, exactly once.
void expectOneErrorThenClose(const Journal& journal, const std::string& error)
{
    const std::vector<std::string> all = journal.entries();
    EXPECT_EQ(journal.count("error"), 1u);
    EXPECT_EQ(journal.count("closed"), 1u);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].substr(0, error.size()), error);
    EXPECT_EQ(all.back(), "closed");
}

TEST_F(ConnectionLife, ResetDuringReadAndWriteIsReportedOnce)
{
    auto& pair = open();
    pair.peer->setRecvBuf(4096);
    // Enough to fill both socket buffers: the write stays pending while the
    // read is pending too, and the reset fails both.
    const std::string big(8 << 20, 'z');
    onLoop([&] { pair.stream->sendData(big.data(), static_cast<uint32_t>(big.size()), 0); });
    ASSERT_TRUE(waitUntil([&] { return !pair.peer->recvExactly(1, 1s).empty(); }));
    pair.peer->resetAndClose();

    ASSERT_TRUE(waitClosed());
    // The other completion has arrived too once both have let go of the
    // stream; it must not be reported.
    ASSERT_TRUE(waitUntil([&] { return onLoop([&] { return pair.stream.use_count() == 1; }); }));
    const std::string first = m_journal->entries("error").at(0);
    EXPECT_TRUE(first.rfind("error:1:", 0) == 0 || first.rfind("error:2:", 0) == 0) << first;
    expectOneErrorThenClose(*m_journal, "error:");
    // The queued output went with the close.
    EXPECT_EQ(onLoop([&] { return pair.stream->getOutputBytes(); }), 0u);
}

TEST_F(ConnectionLife, ExceptionFromTheProtocolIsAReadErrorWithCodeMinusOne)
{
    auto& pair = open({.throwOnData = true});
    ASSERT_TRUE(pair.peer->sendAll("x"));
    ASSERT_TRUE(waitClosed());
    expectOneErrorThenClose(*m_journal, "error:1:-1:boom");
    bool eof = false;
    pair.peer->recvUntilClosed(&eof);
    EXPECT_TRUE(eof);
}

TEST_F(ConnectionLife, ErrorsAfterTheCloseAreNotReported)
{
    auto* proto = new RecordingProtocol(m_journal, {});
    auto& pair = open(proto);
    onLoop([&] {
        proto->reportError("bad frame %d", 7);
        proto->reportError(ASIO::IOStream::WRITE, ASIO::Error("again", 1));
        pair.stream->onIOError(ASIO::IOStream::READ, ASIO::Error("late", 2));
        pair.stream->close();
    });
    expectOneErrorThenClose(*m_journal, "error:1:0:bad frame 7");
}

// Accepts every error and counts what it sees.
struct CountingFilter : ASIO::IErrorFilter
{
    explicit CountingFilter(std::atomic<int>& filtered, std::atomic<int>& released)
        : m_filtered(filtered), m_released(released)
    {
    }
    bool filter(ASIO::IOStream*, unsigned, const ASIO::Error&) override
    {
        ++m_filtered;
        return true;
    }
    void release() override
    {
        ++m_released;
        delete this;
    }
    std::atomic<int>& m_filtered;
    std::atomic<int>& m_released;
};

// The default report is one FLT line naming the stream and the command; an
// error filter that takes the error silences it, and the stream closes all
// the same.
TEST_F(ConnectionLife, ErrorIsPrintedOnceUnlessTheFilterTakesIt)
{
    for (const bool withFilter : {false, true}) {
        SCOPED_TRACE(withFilter ? "with filter" : "without filter");
        support::LogCapture log(Log::FLT);
        std::atomic<int> filtered{0};
        std::atomic<int> released{0};
        auto journal = std::make_shared<Journal>();
        auto* proto = new RecordingProtocol(journal, {});
        if (withFilter)
            proto->errorFilter = new CountingFilter(filtered, released);
        auto& pair = open(proto);
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<void*>(pair.stream.get()));
        pair.peer->shutdownWrite();
        ASSERT_TRUE(waitUntil([&] { return journal->count("closed") > 0; }));
        expectOneErrorThenClose(*journal, "error:1:2:");

        const std::vector<std::string> printed = log.matching(" error on ");
        if (withFilter) {
            EXPECT_EQ(filtered.load(), 1);
            EXPECT_TRUE(printed.empty());
        } else {
            EXPECT_EQ(printed, (std::vector<std::string>{std::string("FLT Connection[") + address +
                                                         "] error on READ - End of file"}));
        }
        // Dropping the stream (once its aborted read has run) destroys the
        // protocol and with it the filter.
        pair.closeOn(m_loop);
        ASSERT_TRUE(waitUntil([&] { return journal->released.load(); }));
        EXPECT_EQ(released.load(), withFilter ? 1 : 0);
    }
}

TEST_F(ConnectionLife, IOTimeOutAsksThreeTimesThenFails)
{
    auto& pair = open();
    onLoop([&] { pair.stream->setIOTimeOut(1, 4); }); // a tick every 250 ms
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(m_journal->entries("idle"), (std::vector<std::string>{"idle:3/3", "idle:2/2", "idle:1/1"}));
    expectOneErrorThenClose(*m_journal, "error:1:110:IO Timeout");
}

TEST_F(ConnectionLife, IOTimeOutKeptAliveByTheProtocol)
{
    m_journal->idleAnswer = true;
    auto& pair = open();
    onLoop([&] { pair.stream->setIOTimeOut(1, 4); });
    // Twice as many ticks as one period holds: the protocol kept it alive.
    ASSERT_TRUE(waitUntil([&] { return m_journal->count("idle") >= 8; }));
    EXPECT_EQ(m_journal->count("closed"), 0u);
    for (const std::string& e : m_journal->entries("idle"))
        EXPECT_EQ(e, "idle:3/3");
    m_journal->idleAnswer = false;
    ASSERT_TRUE(waitClosed());
    expectOneErrorThenClose(*m_journal, "error:1:110:IO Timeout");
}

// Held reading: the read pending when the hold began still completes, the
// next one waits with the peer's bytes left in the socket, the IO time-out
// does not count that silence, and reading goes on once the hold ends.
TEST_F(ConnectionLife, HeldReadingWaitsWithoutTimingOut)
{
    auto& pair = open();
    onLoop([&] {
        pair.stream->holdReading(true);
        pair.stream->setIOTimeOut(1, 4); // a tick every 250 ms
    });
    ASSERT_TRUE(pair.peer->sendAll("first"));
    ASSERT_TRUE(waitUntil([&] { return m_journal->received() == "first"; }));
    ASSERT_TRUE(pair.peer->sendAll("second"));
    // Twice as many ticks as one period: a read time-out would have come.
    ASSERT_TRUE(waitUntil([&] { return m_journal->count("idle") >= 8; }));
    EXPECT_EQ(m_journal->received(), "first");
    EXPECT_EQ(m_journal->count("closed"), 0u);
    onLoop([&] { pair.stream->holdReading(false); });
    ASSERT_TRUE(waitUntil([&] { return m_journal->received() == "firstsecond"; }));
    // Without the hold, the silence counts again.
    ASSERT_TRUE(waitClosed());
    expectOneErrorThenClose(*m_journal, "error:1:110:IO Timeout");
}

// Feeds itself one byte (pushed back, so no peer timing is involved) when
// the second tick comes.
class FeedOnIdle : public RecordingProtocol
{
public:
    using RecordingProtocol::RecordingProtocol;
    bool onIdle(unsigned readLeft, unsigned writeLeft) override
    {
        const bool answer = RecordingProtocol::onIdle(readLeft, writeLeft);
        if (readLeft == 2 && !m_fed) {
            m_fed = true;
            stream->returnData("x", 1);
            readNext(1);
        }
        return answer;
    }

private:
    bool m_fed = false;
};

TEST_F(ConnectionLife, IOTimeOutStartsOverAfterARead)
{
    auto& pair = open(new FeedOnIdle(m_journal, {.startReading = false, .pause = true}));
    onLoop([&] { pair.stream->setIOTimeOut(1, 4); });
    ASSERT_TRUE(waitClosed());
    std::vector<std::string> readLeft;
    for (const std::string& e : m_journal->entries("idle"))
        readLeft.push_back(e.substr(5, e.find('/') - 5));
    EXPECT_EQ(readLeft, (std::vector<std::string>{"3", "2", "3", "2", "1"}));
    EXPECT_EQ(m_journal->received(), "x");
    expectOneErrorThenClose(*m_journal, "error:1:110:IO Timeout");
}

TEST_F(ConnectionLife, FlushAndCloseWritesEverythingFirst)
{
    auto& pair = open();
    const std::string big(2 << 20, 'f');
    uint32_t stateAfter = 0;
    onLoop([&] {
        pair.stream->sendData(big.data(), static_cast<uint32_t>(big.size()), 0);
        pair.stream->flushAndClose();
        stateAfter = pair.stream->getState();
        pair.stream->sendData("refused", 7, 0); // no output while flushing
    });
    EXPECT_EQ(stateAfter, ASIO::IOStream::FLUSHING);
    bool eof = false;
    EXPECT_EQ(pair.peer->recvUntilClosed(&eof).size(), big.size());
    EXPECT_TRUE(eof);
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(m_journal->count("error"), 0u);
    EXPECT_EQ(m_journal->count("drained"), 0u);
}

TEST_F(ConnectionLife, FlushAndCloseWithNothingQueuedClosesAtOnce)
{
    auto& pair = open();
    const size_t closedInside = onLoop([&] {
        pair.stream->flushAndClose();
        return m_journal->count("closed");
    });
    EXPECT_EQ(closedInside, 1u);
}

TEST_F(ConnectionLife, PostedCloseMarkedClosingRefusesOutput)
{
    auto& pair = open();
    struct Seen
    {
        uint32_t state;
        unsigned buffers;
        size_t closed;
    };
    const Seen marked = onLoop([&] {
        pair.stream->postClose(true);
        pair.stream->sendData("dropped", 7, 0);
        return Seen{pair.stream->getState(), pair.stream->getOutputBuffers(), m_journal->count("closed")};
    });
    EXPECT_EQ(marked.state, ASIO::IOStream::CLOSING);
    EXPECT_EQ(marked.buffers, 0u);
    EXPECT_EQ(marked.closed, 0u); // the close runs later, from the loop
    ASSERT_TRUE(waitClosed());
    bool eof = false;
    EXPECT_EQ(pair.peer->recvUntilClosed(&eof), "");
    EXPECT_TRUE(eof);
}

TEST_F(ConnectionLife, PostedCloseUnmarkedStillTakesOutput)
{
    auto& pair = open();
    const unsigned buffers = onLoop([&] {
        pair.stream->postClose(false);
        pair.stream->sendData("taken", 5, 0);
        return pair.stream->getOutputBuffers();
    });
    EXPECT_EQ(buffers, 1u);
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(onLoop([&] { return pair.stream->getOutputBuffers(); }), 0u);
}

// A connect completing after the stream was closed (a client connection's
// late completion) must not revive it: no onConnected, no queued output sent.
TEST_F(ConnectionLife, LateConnectAfterCloseSendsNothing)
{
    auto stream = boost::make_shared<ASIO::Connection>(m_loop.io(), new RecordingProtocol(m_journal, {}),
                                                       "Connection");
    auto& pair = open(stream, false);
    onLoop([&] {
        pair.stream->sendData("queued while connecting", 23, 0);
        pair.stream->close();
        pair.stream->onSocketConnected();
        pair.stream->sendData("after", 5, 0);
    });
    bool eof = false;
    EXPECT_EQ(pair.peer->recvUntilClosed(&eof), "");
    EXPECT_TRUE(eof);
    EXPECT_EQ(m_journal->entries(), (std::vector<std::string>{"closed"}));
    EXPECT_EQ(onLoop([&] { return pair.stream->getOutputBuffers(); }), 0u);
    EXPECT_EQ(stateOf(*pair.stream), ASIO::IOStream::CLOSED);
}

TEST_F(ConnectionLife, ConnectedAndClosedAreToldOnce)
{
    auto& pair = open();
    onLoop([&] {
        pair.stream->onConnected();
        pair.stream->close();
        pair.stream->close();
    });
    EXPECT_EQ(m_journal->entries(), (std::vector<std::string>{"connected", "closed"}));
}

TEST_F(ConnectionLife, EndpointsAndSocketOptions)
{
    auto& pair = open();
    const std::string peerSide = "127.0.0.1:" + std::to_string(m_listener.port());
    onLoop([&] {
        ASIO::Connection& c = *pair.stream;
        EXPECT_EQ(c.getRemoteAddress(), peerSide);
        EXPECT_EQ(c.getLocalAddress(), "127.0.0.1:" + std::to_string(c.getLocalPort()));
        EXPECT_EQ(c.getRemoteIPv4(), 0x7F000001u);
        EXPECT_EQ(c.getRemotePort(), m_listener.port());
        EXPECT_EQ(c.getLocalIPv4(), 0x7F000001u);
        EXPECT_FALSE(c.isLocalIPv6());
        EXPECT_ANY_THROW(c.getRemoteIPv6());
        // Kernels differ in what they make of the sizes; only the direction
        // of a change is certain.
        c.setSysSNDBuf(16 * 1024);
        const unsigned smallSend = c.getSysSNDBuf();
        c.setSysSNDBuf(256 * 1024);
        EXPECT_GT(c.getSysSNDBuf(), smallSend);
        c.setSysRCVBuf(16 * 1024);
        const unsigned smallReceive = c.getSysRCVBuf();
        c.setSysRCVBuf(256 * 1024);
        EXPECT_GT(c.getSysRCVBuf(), smallReceive);
        c.close();
        EXPECT_THROW(c.getRemoteAddress(), boost::system::system_error);
        EXPECT_NO_THROW(c.setNoDelay(true)); // only logged on a closed socket
    });
}

TEST_F(ConnectionLife, DetachedProtocolIsReleasedByItsOwnerNotTheStream)
{
    auto* proto = new RecordingProtocol(m_journal, {});
    auto& pair = open(proto);
    const bool releasedInside = onLoop([&] {
        // The owner's order: clear, detach, post the release, close.
        pair.stream->protocol = nullptr;
        proto->onStreamDetached(pair.stream.get());
        Protocols::IProtocol::postRelease(proto, pair.stream->getIOContext());
        pair.stream->close();
        return m_journal->released.load();
    });
    EXPECT_FALSE(releasedInside); // posted, not inline
    ASSERT_TRUE(waitUntil([&] { return m_journal->released.load(); }));
    // Closed after the detach: the protocol heard nothing of it.
    EXPECT_EQ(m_journal->entries(), (std::vector<std::string>{"connected"}));
}

// Taking a protocol off a stream that never connected (a refused connect) is
// a normal end and logs no panic; a detach from a stream other than the one
// the protocol is attached to is a fault and does, leaving it attached.
TEST_F(ConnectionLife, DetachPanicsOnlyForAStreamOtherThanTheAttachedOne)
{
    auto log = std::make_unique<support::LogCapture>(Log::PNC);
    auto* never = new RecordingProtocol(m_journal, {});
    auto unconnected = boost::make_shared<ASIO::Connection>(m_loop.io(), never, "Connection");
    onLoop([&] {
        unconnected->protocol = nullptr;
        never->onStreamDetached(unconnected.get());
        Protocols::IProtocol::postRelease(never, unconnected->getIOContext());
        unconnected->close();
        unconnected.reset();
    });
    ASSERT_TRUE(waitUntil([&] { return m_journal->released.load(); }));
    EXPECT_EQ(log->lines(), std::vector<std::string>{});

    log.reset(); // one capture at a time
    log = std::make_unique<support::LogCapture>(Log::PNC);
    auto* proto = new RecordingProtocol(std::make_shared<Journal>(), {});
    auto& pair = open(proto);
    auto other = boost::make_shared<ASIO::Connection>(m_loop.io(), nullptr, "Connection");
    const bool stillAttached = onLoop([&] {
        proto->onStreamDetached(other.get());
        return proto->stream == pair.stream.get();
    });
    EXPECT_TRUE(stillAttached);
    const std::vector<std::string> panics = log->lines();
    ASSERT_EQ(panics.size(), 1u) << log->text();
    EXPECT_EQ(panics[0].rfind("PNC ", 0), 0u) << panics[0];
    onLoop([&] {
        other->close();
        other.reset();
    });
}

TEST_F(ConnectionLife, StreamReleasesItsAttachedProtocol)
{
    auto& pair = open();
    pair.closeOn(m_loop);
    // The aborted read holds the stream until it has run.
    EXPECT_TRUE(waitUntil([&] { return m_journal->released.load(); }));
}

} // namespace
} // namespace StreamTest
