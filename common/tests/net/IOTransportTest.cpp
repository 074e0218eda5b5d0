// The stacked transport base over an in-memory stream: data up and writes
// down through the stack, settings passed down, errors and closes travelling
// in both directions in order, and the teardown of the stack.

#include "ASIO/Error.h"
#include "ASIO/IOTransport.h"
#include "Log/Log.h"
#include "Protocols/LPPacket.h"
#include "Protocols/LPProtocol.h"
#include "Utils/IBuffer.h"
#include "support/LogCapture.h"
#include "support/MemoryStream.h"
#include "support/RunUntil.h"
#include "support/PassThroughTransport.h"
#include "support/TestSupport.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using support::MemoryStream;
using support::PassThroughTransport;

// The upper protocol: records what it is told, naming the stream that told
// it, so that the tests see which layer reached it.
class Upper : public Protocols::IProtocol
{
public:
    // The vector is held by reference and written to even by the destructor, so it must outlive
    // this object. The flag is optional and may be null.
    explicit Upper(std::vector<std::string>& events, std::atomic<bool>* destroyed = nullptr)
        : m_events(events), m_destroyed(destroyed)
    {
    }
    ~Upper() override
    {
        m_events.push_back("upper destroyed");
        if (m_destroyed)
            *m_destroyed = true;
    }

    void onConnected(ASIO::IOStream* s) override
    {
        IProtocol::onConnected(s);
        m_events.push_back(std::string("connected:") + s->getName());
        s->readMode = 1;
        // The buffer is a member because the read completes after this method has returned.
        s->requestData(m_buffer, sizeof m_buffer);
    }
    bool onDataReceived(ASIO::IOStream*, char*& buffer, size_t& length) override
    {
        // The bytes are copied out first, since the same buffer is then handed back for the next
        // read. The length arrives as the number of bytes received and must be set back to the
        // full 1024, or later reads would be limited to the size of the last one.
        received.append(buffer, length);
        buffer = m_buffer;
        length = sizeof m_buffer;
        return true;
    }
    void onAllBuffersWriten(ASIO::IOStream* s) override { m_events.push_back(std::string("drained:") + s->getName()); }
    bool onIdle(unsigned readLeft, unsigned writeLeft) override
    {
        m_events.push_back("idle:" + std::to_string(readLeft) + "/" + std::to_string(writeLeft));
        return true;
    }
    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override
    {
        // Gives entries such as "error:PassThrough:READ:End of file". The command name is asked of
        // the reporting stream, so it also passes through the stack's name lookup.
        m_events.push_back(std::string("error:") + s->getName() + ":" + s->getCommandName(command) + ":" +
                           error.message());
    }
    void onConnectionClosed(ASIO::IOStream* s) override { m_events.push_back(std::string("closed:") + s->getName()); }

    std::string received;

private:
    std::vector<std::string>& m_events;
    std::atomic<bool>* m_destroyed;
    char m_buffer[1024];
};

class IOTransportTest : public testing::Test
{
protected:
    // Runs after every test, including those that never opened a stack or have already reset
    // lower. Such a test must have destroyed its transport itself by now, or the first check
    // fails.
    void TearDown() override
    {
        MemoryStream::closeAndRun(io, lower);
        EXPECT_TRUE(transportDestroyed) << "the stack came down with its lower stream";
        // Compares with the count taken when the fixture was built, so a buffer still held by a
        // queue after the teardown fails the test.
        EXPECT_EQ(Utils::buffersCount.load(), m_buffersAtStart);
    }

    // upper on a pass-through transport on a memory stream, connected.
    void open(Protocols::IProtocol* upper, bool opening = false)
    {
        // Neither object is deleted by the tests that use open: the memory stream holds the
        // transport, and the transport destroys its upper protocol. The raw pointers dangle once
        // the lower stream is gone.
        transport = new PassThroughTransport(io, upper, opening, &transportDestroyed);
        lower = MemoryStream::create(io, transport);
        lower->connect();
        // Runs the io so that the connection is complete on return. An upper protocol has then had
        // its onConnected, unless opening is true: in that case it is told only after
        // finishOpening.
        MemoryStream::run(io);
    }
    Upper* openRecording(bool opening = false)
    {
        auto* upper = new Upper(events);
        open(upper, opening);
        return upper;
    }

    // The order of these members matters. They are destroyed in reverse, so lower goes first,
    // while the io, the event list and the flag that a dying stack still writes to are alive.
    boost::asio::io_context io;
    std::vector<std::string> events;
    std::atomic<bool> transportDestroyed{false};
    PassThroughTransport* transport = nullptr;
    MemoryStream::Ptr lower;

private:
    const int32_t m_buffersAtStart = Utils::buffersCount.load();
};

// Packets with a 4-byte length header, for the protocol on top of the stack.
class Packets : public Protocols::LPProtocol
{
public:
    explicit Packets(std::vector<std::string>& packets) : LPProtocol(4), m_packets(packets) {}
    bool onPacket(Protocols::LPPacket* p) override
    {
        // Both data() and size() include the 4-byte header, so it is skipped in the one and
        // subtracted from the other.
        m_packets.emplace_back(p->data() + 4, p->size() - 4);
        return true;
    }

private:
    std::vector<std::string>& m_packets;
};

std::string packet(const std::string& body)
{
    // The length counts its own four bytes: packet("first") carries 9 and packet("") carries 4. It
    // is copied in the byte order of the machine.
    const uint32_t n = uint32_t(body.size() + 4);
    std::string out(4, '\0');
    std::memcpy(out.data(), &n, 4);
    return out + body;
}

TEST_F(IOTransportTest, PassesDataUpAndWritesDownThroughTheStack)
{
    std::vector<std::string> packets;
    auto* top = new Packets(packets);
    open(top);
    // Exact reads of the packet protocol are honoured above the transport
    // however the input is split below it.
    const std::string wire = packet("first") + packet("") + packet(std::string(3000, 'z'));
    // Running the io after each byte makes every byte arrive as a read of its own. The wire is 9 +
    // 4 + 3004 = 3017 bytes long, so headers and bodies alike are split at every possible place.
    for (char c : wire) {
        lower->feed(std::string(1, c));
        MemoryStream::run(io);
    }
    EXPECT_EQ(packets, (std::vector<std::string>{"first", "", std::string(3000, 'z')}));

    const std::string out = packet("reply");
    ASSERT_TRUE(support::runOn(io, [&] { top->send(Utils::Buffer(out.size(), out.data())); }));
    MemoryStream::run(io);
    // The bytes match exactly: the transport puts no framing of its own around them.
    EXPECT_EQ(lower->written(), out);
}

TEST_F(IOTransportTest, QueriesAndSettingsReachTheLowerStream)
{
    openRecording();
    EXPECT_EQ(lower->getTopStream(), transport) << "asked at the bottom, the top of the stack answers";
    EXPECT_EQ(transport->getTopStream(), transport);
    EXPECT_EQ(transport->getBaseStream(), lower.get());
    ASSERT_TRUE(support::runOn(io, [&] {
        EXPECT_EQ(transport->getRemoteAddress(), "memory:remote");
        EXPECT_EQ(transport->getLocalAddress(), "memory:local");
        transport->setNoDelay(true);
        EXPECT_TRUE(lower->noDelay());
        transport->setSysSNDBuf(1234);
        EXPECT_EQ(transport->getSysSNDBuf(), 1234u);
        transport->setSysRCVBuf(4321);
        EXPECT_EQ(transport->getSysRCVBuf(), 4321u);
        transport->setIOTimeOut(20, 4);
        EXPECT_EQ(lower->getIOTimeOutSec(), 20u);
        EXPECT_EQ(transport->getIOTimeOutSec(), 20u);
        // Set back before the io runs on, so that the rest of the test does not carry the 20 from
        // above.
        transport->setIOTimeOut(0, 4);

        std::string text = "queued";
        transport->sendString(text);
        // Sending only queues: the six bytes stay in one buffer until the io runs again, which is
        // why these three checks must come before the run below.
        EXPECT_FALSE(transport->isOutputEmpty());
        EXPECT_EQ(transport->getOutputBuffers(), 1u);
        EXPECT_EQ(transport->getOutputBytes(), 6u);
    }));
    MemoryStream::run(io);
    ASSERT_TRUE(support::runOn(io, [&] { EXPECT_TRUE(transport->isOutputEmpty()); }));
    EXPECT_EQ(events.back(), "drained:PassThrough") << "the drain is told with the transport as the stream";
}

TEST_F(IOTransportTest, CloseFromAboveClosesTheLowerStreamThenTellsTheUpperOnce)
{
    Upper* upper = openRecording();
    ASSERT_TRUE(support::runOn(io, [&] {
        upper->close(transport);
        // Closing is not finished when close returns. The lower stream has to close first, and
        // that takes the run below.
        EXPECT_EQ(transport->getState(), ASIO::IOStream::CLOSING);
    }));
    MemoryStream::run(io);
    EXPECT_EQ(lower->getState(), ASIO::IOStream::CLOSED);
    EXPECT_EQ(transport->getState(), ASIO::IOStream::CLOSED);
    // The transport must let go of the lower stream here. The lower stream holds the transport, so
    // if both references stayed, neither object would ever be destroyed.
    EXPECT_FALSE(transport->lower());
    EXPECT_EQ(events, (std::vector<std::string>{"connected:PassThrough", "closed:PassThrough"}));
    EXPECT_FALSE(transportDestroyed) << "the lower stream still holds it";
    // Dropping this last handle brings the whole stack down from the bottom: lower stream,
    // transport, then the upper protocol, whose destructor adds the last event.
    lower.reset();
    EXPECT_TRUE(transportDestroyed);
    EXPECT_EQ(events.back(), "upper destroyed");
}

struct BelowCase
{
    const char* name;
    // Receives both ends of the stack because a failure may start at the memory stream or in the
    // upper protocol.
    std::function<void(MemoryStream&, Upper&)> fail;
    // The expected tail of the error event, command name and message, as in "READ:End of file".
    const char* error;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const BelowCase& c, std::ostream* os)
{
    *os << c.name;
}

class IOTransportBelowTest : public IOTransportTest, public testing::WithParamInterface<BelowCase>
{
};

TEST_P(IOTransportBelowTest, FailureBelowReachesTheUpperAsErrorThenClose)
{
    Upper* upper = openRecording();
    ASSERT_TRUE(support::runOn(io, [&] { GetParam().fail(*lower, *upper); }));
    MemoryStream::run(io);
    // The whole list is compared, so a second error, a second close or a close before the error
    // fails as well.
    const std::vector<std::string> expected{"connected:PassThrough", std::string("error:PassThrough:") + GetParam().error,
                                            "closed:PassThrough"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(transport->getState(), ASIO::IOStream::CLOSED);
    EXPECT_FALSE(transport->lower());
    // As a protocol, the transport must also forget the stream below it, although the fixture
    // still keeps that stream alive.
    EXPECT_EQ(transport->stream, nullptr);
}

// The lambda at the end turns each case name into part of the test name, so the names must be
// unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, IOTransportBelowTest,
    testing::Values(BelowCase{"PeerCloses", [](MemoryStream& s, Upper&) { s.feedEnd(); }, "READ:End of file"},
                    BelowCase{"ReadFails", [](MemoryStream& s, Upper&) { s.failReadAt(0); s.feed("x"); },
                              "READ:injected read failure"},
                    BelowCase{"WriteFails",
                              [](MemoryStream& s, Upper& u) {
                                  // The failure is armed before the send, so that the very first
                                  // write hits it.
                                  s.failWriteAt(0);
                                  u.stream->sendData("x", 1, 0);
                              },
                              "WRITE:injected write failure"},
                    // A protocol error of the upper goes down and comes back up.
                    BelowCase{"UpperReportsError", [](MemoryStream&, Upper& u) { u.reportError("bad frame %d", 7); },
                              "READ:bad frame 7"}),
    [](const testing::TestParamInfo<BelowCase>& info) { return info.param.name; });

TEST_F(IOTransportTest, ReadFailureAtAnyPointKeepsWhatArrivedBefore)
{
    // One read per byte; read 6 waits after the last byte, read 7 meets the end.
    const std::string wire = "abcdef";
    // Eight rounds, 0 to 7. In round 3 the upper has received "abc" when the read fails. In round
    // 6 all six bytes are there and the injected failure takes the place of the end of file. In
    // round 7 the injected failure is never reached, so the end of file is reported.
    for (unsigned failAt = 0; failAt <= wire.size() + 1; ++failAt) {
        SCOPED_TRACE(failAt);
        // Also removes the "upper destroyed" entry that the previous round left behind, which
        // would spoil the exact comparison below.
        events.clear();
        transportDestroyed = false;
        Upper* upper = openRecording();
        // Armed once the stack is open but before any byte is fed, so that even read 0 can still
        // fail.
        lower->failReadAt(failAt);
        for (char c : wire) {
            lower->feed(std::string(1, c));
            MemoryStream::run(io);
        }
        lower->feedEnd();
        MemoryStream::run(io);
        EXPECT_EQ(upper->received, wire.substr(0, failAt));
        const std::string error = failAt <= wire.size() ? "READ:injected read failure" : "READ:End of file";
        EXPECT_EQ(events, (std::vector<std::string>{"connected:PassThrough", "error:PassThrough:" + error,
                                                    "closed:PassThrough"}));
        // The stack has to come down within the round, because the next one overwrites lower and
        // transport and reuses the same flag.
        lower.reset();
        MemoryStream::run(io);
        EXPECT_TRUE(transportDestroyed);
    }
}

TEST_F(IOTransportTest, FlushingTransportClosesOnceTheLowerOutputIsWritten)
{
    openRecording();
    std::string text = "last words";
    ASSERT_TRUE(support::runOn(io, [&] {
        transport->sendString(text);
        // Called while the text is still queued. The transport stays in FLUSHING until the lower
        // stream has written it; closing at once would lose it.
        transport->flushAndClose();
        EXPECT_EQ(transport->getState(), ASIO::IOStream::FLUSHING);
    }));
    MemoryStream::run(io);
    EXPECT_EQ(lower->written(), "last words");
    EXPECT_EQ(transport->getState(), ASIO::IOStream::CLOSED);
    EXPECT_EQ(lower->getState(), ASIO::IOStream::CLOSED);
    EXPECT_EQ(events.back(), "closed:PassThrough");
}

TEST_F(IOTransportTest, IdleTicksReachTheUpperOnlyOnceTheTransportIsConnected)
{
    // onIdle is called through the IProtocol base, the side of the transport that faces its lower
    // stream.
    auto* transportAsProtocol = static_cast<Protocols::IProtocol*>(nullptr);
    openRecording(/*opening=*/true);
    transportAsProtocol = transport;
    ASSERT_TRUE(support::runOn(io, [&] {
        // During the opening exchange the transport answers false itself and the upper protocol
        // hears nothing, not even that it is connected.
        EXPECT_FALSE(transportAsProtocol->onIdle(3, 3)) << "still in the opening exchange";
        EXPECT_TRUE(events.empty());
        // This is what produces the connected event. From here on ticks are passed up, and the
        // answer of the upper protocol is handed back.
        transport->finishOpening();
        EXPECT_TRUE(transportAsProtocol->onIdle(2, 3));
    }));
    EXPECT_EQ(events, (std::vector<std::string>{"connected:PassThrough", "idle:2/3"}));
}

TEST_F(IOTransportTest, CommandNamesComeFromTheUpperProtocolThroughEveryLayer)
{
    struct Named : Upper
    {
        using Upper::Upper;
        // Null means that the protocol has no name for the command, which leaves the answer to the
        // layers below.
        const char* getCommandName(unsigned command) override { return command == 7 ? "HANDSHAKE" : nullptr; }
    };
    open(new Named(events));
    // Asked at the bottom, the question travels up through the transport to the protocol. For 1
    // the protocol returns null and the built-in READ is used; 8 is known to nobody and becomes
    // UNKNOWN.
    EXPECT_STREQ(lower->getCommandName(7), "HANDSHAKE");
    EXPECT_STREQ(transport->getCommandName(1), "READ");
    EXPECT_STREQ(transport->getCommandName(8), "UNKNOWN");
}

TEST_F(IOTransportTest, WithoutALowerStreamSettingsAreRefusedAndLogged)
{
    support::LogCapture log(Log::PNC);
    // Never attached to a lower stream, so nothing else holds it, and the test must release it at
    // the end.
    auto* t = new PassThroughTransport(io, nullptr, false, &transportDestroyed);
    ASSERT_TRUE(support::runOn(io, [&] {
        t->setIOTimeOut(20, 4);
        t->setNoDelay(true);
        t->setSysSNDBuf(10);
        t->setSysRCVBuf(11);
        EXPECT_EQ(t->getIOTimeOutSec(), 0u);
        EXPECT_EQ(t->getSysSNDBuf(), 0u);
        EXPECT_EQ(t->getSysRCVBuf(), 0u);
        EXPECT_EQ(t->getRemoteAddress(), "LOST_IO_TRANSPORT");
        EXPECT_EQ(t->getLocalAddress(), "LOST_IO_TRANSPORT");
        // Without a stream the output does not count as empty, although zero bytes are waiting. A
        // caller cannot conclude from false that there is data to write.
        EXPECT_FALSE(t->isOutputEmpty());
        EXPECT_EQ(t->getOutputBytes(), 0u);
        EXPECT_EQ(t->getBaseStream(), t);
    }));
    // Seven lines, one for each refused setting or size query. The addresses, the output queries
    // and getBaseStream return their substitutes without adding a line at this level.
    const std::vector<std::string> expected{
        "PNC PassThrough::setIOTimeOut(20, 4) - stream not defined for this transport",
        "PNC PassThrough::setNoDelay() - stream not defined for this transport",
        "PNC PassThrough::setSysSNDBuf(10) - stream not defined for this transport",
        "PNC PassThrough::setSysRCVBuf(11) - stream not defined for this transport",
        "PNC PassThrough::getIOTimeOutSec() - stream not defined for this transport",
        "PNC PassThrough::getSysSNDBuf() - stream not defined for this transport",
        "PNC PassThrough::getSysRCVBuf() - stream not defined for this transport"};
    EXPECT_EQ(log.lines(), expected);
    t->release();
}

TEST_F(IOTransportTest, ReturnDataIsRefused)
{
    support::LogCapture log(Log::PNC);
    openRecording();
    const char bytes[] = "back";
    char pointer[32];
    // How %p prints an address depends on the platform, so the expected text is formatted at run
    // time.
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<const void*>(bytes));
    const std::string text = std::string("IOTransport::returnData(") + pointer + ", 4) - not supported";
    // The refusal is raised to the caller and also logged, with the same text. The length 4 leaves
    // out the terminating zero of the array.
    ASSERT_TRUE(support::runOn(io, [&] { EXPECT_EQ(support::raisedText([&] { transport->returnData(bytes, 4); }), text); }));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"PNC " + text});
}

TEST_F(IOTransportTest, ReleaseOfAnUnheldTransportDestroysItAndItsUpperProtocol)
{
    std::atomic<bool> upperDestroyed{false};
    auto* t = new PassThroughTransport(io, new Upper(events, &upperDestroyed), false, &transportDestroyed);
    // No lower stream was ever attached, so release is what destroys the transport, and the upper
    // protocol goes with it.
    t->release();
    EXPECT_TRUE(transportDestroyed);
    EXPECT_TRUE(upperDestroyed);
}

TEST_F(IOTransportTest, ErrorWithoutAnUpperProtocolIsReportedOnceNamingTheLowerStream)
{
    support::LogCapture log(Log::FLT);
    open(nullptr);
    lower->feedEnd();
    MemoryStream::run(io);
    // Although the error passes through two layers, only one of them may log it. This is an ASSERT
    // because the checks below read the first line, which must exist.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("MemoryStream["), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("] error on READ - End of file"), std::string::npos) << log.lines()[0];
    EXPECT_EQ(transport->getState(), ASIO::IOStream::CLOSED);
}

} // namespace
