// The message protocols on real loopback TCP connections: length-prefixed
// packets, the buffered stream and a stacked transport, each echoing what a
// plain socket peer sends in pieces, and each closing as the peer sees it.

#include "ASIO/Connection.h"
#include "ASIO/Error.h"
#include "Protocols/BufferedStream.h"
#include "Protocols/LPPacket.h"
#include "Protocols/LPProtocol.h"
#include "StreamFixture.h"
#include "support/PassThroughTransport.h"

#include <boost/make_shared.hpp>

#include <cstring>
#include <random>
#include <string>

namespace StreamTest {
namespace {

// The number goes out as the host's own bytes, which on a little-endian machine is low byte first:
// 8 becomes 08 00 00 00.
std::string le32(uint32_t n)
{
    std::string out(4, '\0');
    std::memcpy(out.data(), &n, 4);
    return out;
}

// The factor 13 shares no divisor with 256, so the bytes repeat only after 256 positions and a
// lost, doubled or shifted byte shows up in the comparison. With seed 9 the body begins 9, 22, 35.
std::string pattern(size_t n, unsigned seed)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = char((i * 13 + seed) % 256);
    return out;
}

// Sends bytes in pieces of random size, so that reads see arbitrary splits.
bool sendInPieces(support::PeerSocket& peer, const std::string& bytes, unsigned seed)
{
    // A fixed seed gives the same splits on every run, so a failure can be repeated.
    std::mt19937 random(seed);
    for (size_t at = 0; at < bytes.size();) {
        // Pieces are 1 to 3000 bytes long, the last one cut to what is left; a length field may
        // therefore arrive split over two reads.
        const size_t n = std::min<size_t>(bytes.size() - at, 1 + random() % 3000);
        if (!peer.sendAll(bytes.substr(at, n)))
            return false;
        at += n;
    }
    return true;
}

// Builds the line the tests compare whole, such as "error:PassThrough:READ:End of file"; the
// stream's name tells which layer of a stack reported the end.
void recordEnd(Journal& journal, ASIO::IOStream* s, unsigned command, const ASIO::Error& error)
{
    journal.add(std::string("error:") + s->getName() + ":" + s->getCommandName(command) + ":" + error.message());
}

// Sends every packet back as it came (the packet itself goes to the stream).
class PacketEcho : public Protocols::LPProtocol
{
public:
    explicit PacketEcho(std::shared_ptr<Journal> journal) : LPProtocol(8), m_journal(std::move(journal)) {}
    bool onPacket(Protocols::LPPacket* packet) override
    {
        // The size is noted first because send() hands the packet on, and nothing here touches it
        // afterwards.
        m_journal->add("packet:" + std::to_string(packet->size()));
        send(packet);
        return false;
    }
    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override
    {
        recordEnd(*m_journal, s, command, error);
    }
    void onConnectionClosed(ASIO::IOStream* s) override
    {
        // The entry follows the base class's own handling, so a test that sees "closed" knows that
        // this handling has returned.
        LPProtocol::onConnectionClosed(s);
        m_journal->add("closed");
    }

private:
    std::shared_ptr<Journal> m_journal;
};

// Units of a 2-byte length and a body; sends each body back.
class UnitEcho : public Protocols::BufferedStream
{
public:
    explicit UnitEcho(std::shared_ptr<Journal> journal) : BufferedStream(256, 0x10000), m_journal(std::move(journal))
    {
    }
    // Takes at most one unit per call and returns the bytes used up, or 0 while the unit is
    // incomplete. Before returning 0 it sets m_needBytes to the total wanted, counted from the
    // start of the unit and not from what has already come.
    int onNewData(const char* data, uint32_t length) override
    {
        if (length < 2) {
            m_needBytes = 2;
            return 0;
        }
        // The casts to uint8_t keep a byte above 0x7F from being sign-extended where char is
        // signed. A 300-byte body has length bytes 2C 01, which gives 2 + (0x2C + 0x100) = 302.
        const uint32_t size = 2 + (uint8_t(data[0]) | uint32_t(uint8_t(data[1])) << 8);
        if (length < size) {
            m_needBytes = size;
            return 0;
        }
        m_journal->add("unit:" + std::to_string(size - 2));
        stream->sendData(data + 2, size - 2, 0);
        // Back to the size of a length field: left at 40002 after the 40000-byte body, the need
        // would hold up the 3-byte unit behind it.
        m_needBytes = 2;
        return int(size);
    }
    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override
    {
        recordEnd(*m_journal, s, command, error);
    }
    void onConnectionClosed(ASIO::IOStream*) override { m_journal->add("closed"); }

private:
    std::shared_ptr<Journal> m_journal;
};

using ProtocolLoopback = StreamFixture;

TEST_F(ProtocolLoopback, PacketsEchoWholeAndAnOversizedLengthCloses)
{
    auto& pair = open(new PacketEcho(m_journal));
    std::string wire;
    // The length counts itself and the four "head" bytes as well as the body, hence body + 8: the
    // five packets announce 8, 100, 1024, 65536 and 15 bytes. A body of 0 is the smallest packet,
    // a header alone.
    for (size_t body : {0, 92, 1016, 65528, 7})
        wire += le32(uint32_t(body + 8)) + "head" + pattern(body, unsigned(body));
    ASSERT_TRUE(sendInPieces(*pair.peer, wire, 1));
    EXPECT_EQ(pair.peer->recvExactly(wire.size()), wire);
    EXPECT_EQ(m_journal->count("packet:"), 5u);

    // 0x80001 is 524289, one byte above 512 KB. Just four bytes follow it, so the refusal must
    // come from the announced length, not from the amount received.
    ASSERT_TRUE(pair.peer->sendAll(le32(0x80001) + "rest"));
    bool eof = false;
    EXPECT_EQ(pair.peer->recvUntilClosed(&eof), "");
    EXPECT_TRUE(eof);
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(m_journal->entries("error:"),
              std::vector<std::string>{"error:Connection:READ:LPProtocol::onDataReceived() - Package too large (524289 bytes)"});
}

TEST_F(ProtocolLoopback, BufferedUnitsEchoAndTheBufferGrowsForLargeOnes)
{
    auto& pair = open(new UnitEcho(m_journal));
    std::string wire, bodies;
    for (size_t size : {0, 5, 300, 40000, 1}) {
        const std::string body = pattern(size, unsigned(size));
        // The length is written low byte first, as onNewData() reads it: 40000 is 0x9C40 and goes
        // out as 40 9C. The echo has no lengths, so the expected answer is collected apart in
        // bodies.
        wire += std::string(1, char(size & 0xFF)) + std::string(1, char(size >> 8)) + body;
        bodies += body;
    }
    ASSERT_TRUE(sendInPieces(*pair.peer, wire, 2));
    EXPECT_EQ(pair.peer->recvExactly(bodies.size()), bodies);
    EXPECT_EQ(m_journal->count("unit:"), 5u);

    // Above the 64 KB maximum: the stream closes.
    ASSERT_TRUE(pair.peer->sendAll(std::string("\xff\xff", 2)));
    bool eof = false;
    pair.peer->recvUntilClosed(&eof);
    EXPECT_TRUE(eof);
    ASSERT_TRUE(waitClosed());
    // The two ff bytes announce a body of 65535; with the length field that makes 65537, one more
    // than the buffer may hold. No body was sent: the need alone ends the connection.
    EXPECT_EQ(m_journal->entries("error:"),
              std::vector<std::string>{"error:Connection:READ:BufferedStream::onDataReceived() - waiting for 65537 "
                                       "bytes, but max allowed buffer is 65536"});
}

TEST_F(ProtocolLoopback, StackedTransportCarriesBothWaysAndClosesFromBelow)
{
    std::atomic<bool> transportDestroyed{false};
    // The transport sits in the middle: it is the protocol of the Connection below it and the
    // stream of the PacketEcho above it.
    auto* transport = new support::PassThroughTransport(m_loop.io(), new PacketEcho(m_journal), false,
                                                         &transportDestroyed);
    auto& pair = open(boost::make_shared<ASIO::Connection>(m_loop.io(), transport, "Connection"), true);
    const std::string wire = le32(8 + 3000) + "head" + pattern(3000, 9) + le32(8) + "tail";
    ASSERT_TRUE(sendInPieces(*pair.peer, wire, 3));
    EXPECT_EQ(pair.peer->recvExactly(wire.size()), wire);

    pair.peer->shutdownWrite();
    ASSERT_TRUE(waitClosed());
    // The upper protocol hears of the end with the transport as its stream.
    EXPECT_EQ(m_journal->entries("error:"), std::vector<std::string>{"error:PassThrough:READ:End of file"});
    EXPECT_EQ(m_journal->entries().back(), "closed");
    // The raw transport pointer is used for the last time here; after closeOn() the test waits for
    // the transport's destruction.
    EXPECT_EQ(onLoop([&] { return transport->getState(); }), ASIO::IOStream::CLOSED);
    pair.closeOn(m_loop);
    EXPECT_TRUE(waitUntil([&] { return transportDestroyed.load(); }));
}

TEST_F(ProtocolLoopback, StackedTransportClosedFromAboveClosesTheSocket)
{
    auto* upper = new PacketEcho(m_journal);
    auto* transport = new support::PassThroughTransport(m_loop.io(), upper);
    auto& pair = open(boost::make_shared<ASIO::Connection>(m_loop.io(), transport, "Connection"), true);
    // The close is started on the loop's thread, where the streams do their work. An end asked for
    // by this side shows up as one "closed" and no error entry.
    onLoop([&] { upper->close(transport); });
    bool eof = false;
    pair.peer->recvUntilClosed(&eof);
    EXPECT_TRUE(eof);
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(m_journal->count("closed"), 1u);
    EXPECT_EQ(m_journal->count("error:"), 0u);
    EXPECT_EQ(stateOf(*pair.stream), ASIO::IOStream::CLOSED);
}

} // namespace
} // namespace StreamTest
