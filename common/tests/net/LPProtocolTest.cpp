// Length-prefixed packets over an in-memory stream: framing under any split
// of the input, the length limits, who owns a delivered packet, and what
// happens when the line fails at any point.

#include "ASIO/Error.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/LPPacket.h"
#include "Protocols/LPProtocol.h"
#include "Utils/IBuffer.h"
#include "support/LogCapture.h"
#include "support/MemoryStream.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Protocols::LPPacket;
using support::MemoryStream;

// What the protocol saw; outlives the protocol, which its stream owns.
struct Record
{
    std::vector<std::string> packets; // whole packets, header included
    std::vector<std::string> events;  // "error:<command>:<message>", "closed"
    std::vector<LPPacket*> kept;      // packets the protocol took over
    // Set by the TestLP destructor, which is how a test proves that the stream has given up its
    // protocol.
    bool destroyed = false;
};

// Writes what it sees into a Record held by reference, so the Record must outlive it. The mode
// picks what onPacket does with the packet and the connection after noting the bytes.
class TestLP : public Protocols::LPProtocol
{
public:
    // Release and Keep differ in who frees the packet. Close, Detach and Throw end the connection
    // from inside the notification, while the protocol is still in the middle of its read
    // handling.
    enum class OnPacket { Release, Keep, Close, Detach, Throw };

    TestLP(Record& record, uint32_t headerSize, OnPacket mode = OnPacket::Release, uint32_t maxLength = 0)
        : LPProtocol(headerSize), m_record(record), m_mode(mode)
    {
        // Zero leaves the limit that the base constructor set, so a test passes a value just when
        // it wants to move the limit.
        if (maxLength)
            m_maxPacketLength = maxLength;
    }
    ~TestLP() override { m_record.destroyed = true; }

    // The result decides ownership: true leaves the packet for the protocol to release, false
    // means that this class has taken it and must see to its release.
    bool onPacket(LPPacket* packet) override
    {
        // The bytes are copied before the mode acts, so the record stays valid once the packet is
        // released.
        m_record.packets.emplace_back(packet->data(), packet->size());
        switch (m_mode) {
        case OnPacket::Release:
            return true;
        case OnPacket::Keep:
            // From here the packet belongs to the record, and the fixture's TearDown releases it.
            m_record.kept.push_back(packet);
            return false;
        case OnPacket::Close:
            // Closing does not take the packet over, so true is still returned and the protocol
            // releases it.
            close(stream);
            return true;
        case OnPacket::Detach: {
            // The owner's detach sequence, from inside the notification.
            ASIO::IOStream* s = stream;
            // The stream lets go of the protocol first, so that it no longer refers to an object
            // whose release is about to be posted.
            s->protocol = nullptr;
            onStreamDetached(s);
            // The release is posted rather than done here because this call still runs inside the
            // protocol. Deleting it now would leave the callers up the stack working on a dead
            // object.
            postRelease(this, s->getIOContext());
            return true;
        }
        case OnPacket::Throw:
            Exception::raise("boom");
        }
        return true;
    }
    LPPacket* createPacket(const char* header) override
    {
        // Returning null stands for a subclass that declines to supply a packet for the header
        // just read.
        return noPackets ? nullptr : LPProtocol::createPacket(header);
    }
    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override
    {
        // Noted before the base handler runs, so that a "closed" which that handler sets off lands
        // after the error. The tests compare the events in this order.
        m_record.events.push_back(std::string("error:") + s->getCommandName(command) + ":" + error.message());
        LPProtocol::onError(s, command, error);
    }
    void onConnectionClosed(ASIO::IOStream* s) override
    {
        LPProtocol::onConnectionClosed(s);
        m_record.events.push_back("closed");
    }

    bool noPackets = false;

private:
    Record& m_record;
    OnPacket m_mode;
};

// Copies the four bytes as they lie in memory, so on a little-endian host le32(3) gives 03 00 00
// 00.
std::string le32(uint32_t n)
{
    std::string out(4, '\0');
    std::memcpy(out.data(), &n, 4);
    return out;
}

// A packet whose header announces its whole length; the rest of the header
// is filled with a byte of its own so that misplaced bytes show.
std::string packet(uint32_t headerSize, const std::string& body)
{
    // The announced length counts the header too: packet(8, "one") starts with 0b 00 00 00 (11),
    // then four 'h' bytes, then the body. headerSize must be at least 4, or the filler length
    // would wrap round.
    return le32(uint32_t(headerSize + body.size())) + std::string(headerSize - 4, 'h') + body;
}

// Steps through the alphabet by 7, so neighbouring letters differ and the text repeats after 26
// bytes. The seed shifts the start: pattern(3, 1) is "bip". A lost, doubled or swapped byte
// therefore shows up in a comparison.
std::string pattern(size_t n, unsigned seed)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = char('a' + (i * 7 + seed) % 26);
    return out;
}

// Holds the loop, the record and one stream, and compares the global buffer count before and after
// the test, so that every test using it is also a leak test.
class LPProtocolTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Closing and running the loop come before the count is compared, because the stream and
        // its protocol may still hold a packet and posted releases need the loop to run.
        MemoryStream::closeAndRun(io, stream);
        for (LPPacket* p : record.kept)
            p->release();
        EXPECT_EQ(Utils::buffersCount.load(), m_buffersAtStart) << "a packet was leaked or released twice";
    }

    // Returns with the stream connected and the loop run once, so the first header read is already
    // waiting. The stream owns the protocol, so the returned pointer must not be used after the
    // stream has let go of it.
    TestLP* open(uint32_t headerSize, TestLP::OnPacket mode = TestLP::OnPacket::Release, uint32_t maxLength = 0)
    {
        auto* protocol = new TestLP(record, headerSize, mode, maxLength);
        stream = MemoryStream::create(io, protocol);
        stream->connect();
        MemoryStream::run(io);
        return protocol;
    }

    // Feeds bytes in pieces that end at the given cuts, letting the loop run
    // after each piece.
    void feedPieces(const std::string& bytes, const std::vector<size_t>& cuts)
    {
        size_t from = 0;
        // The cuts are offsets from the start of bytes and must ascend. For "abcdef" with cuts 2
        // and 5 the pieces are "ab", "cde" and "f".
        for (size_t cut : cuts) {
            stream->feed(bytes.substr(from, cut - from));
            MemoryStream::run(io);
            from = cut;
        }
        // Feeds what follows the last cut. With no cuts this is the whole input in one piece.
        stream->feed(bytes.substr(from));
        MemoryStream::run(io);
    }

    // Declared first so that it is destroyed last: the stream must go before the loop it runs on,
    // and before the record its protocol writes to.
    boost::asio::io_context io;
    Record record;
    MemoryStream::Ptr stream;

private:
    // Taken while the fixture is constructed, before the test body can create a packet.
    const int32_t m_buffersAtStart = Utils::buffersCount.load();
};

// Framing -------------------------------------------------------------------

enum class Split { Whole, EveryByte, Random };

struct FramingCase
{
    const char* name;
    uint32_t headerSize;
    Split split;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of its raw bytes.
void PrintTo(const FramingCase& c, std::ostream* os)
{
    *os << c.name;
}

class LPFramingTest : public LPProtocolTest, public testing::WithParamInterface<FramingCase>
{
};

TEST_P(LPFramingTest, DeliversEveryPacketWholeWhateverTheSplit)
{
    const FramingCase& c = GetParam();
    std::vector<std::string> expected;
    std::string wire;
    // Empty bodies come first and again between larger ones, so a header has to be followed
    // directly by another header. The 5000-byte body is long enough to span several pieces.
    for (size_t bodySize : {size_t(0), size_t(1), size_t(100), size_t(0), size_t(5000), size_t(3)}) {
        // The number of packets so far serves as the seed, so bodies of different packets start
        // with different letters.
        expected.push_back(packet(c.headerSize, pattern(bodySize, unsigned(expected.size()))));
        wire += expected.back();
    }
    // Random splits run with seeds 0 to 19. The seeds are fixed and traced, so a failing split can
    // be repeated.
    const unsigned rounds = c.split == Split::Random ? 20 : 1;
    for (unsigned seed = 0; seed < rounds; ++seed) {
        SCOPED_TRACE(seed);
        // Assigned in place, so the new protocol gets a reference to the same object, now empty.
        record = Record();
        open(c.headerSize);
        std::vector<size_t> cuts;
        if (c.split == Split::EveryByte)
            for (size_t i = 1; i < wire.size(); ++i)
                cuts.push_back(i);
        if (c.split == Split::Random) {
            std::mt19937 random(seed);
            for (size_t at = 0;;) {
                // Each step is 1 to 700 bytes, so no piece is empty and the 5000-byte body is cut
                // several times. An offset at or past the end stops the loop, since feedPieces
                // sends the rest itself.
                at += 1 + random() % 700;
                if (at >= wire.size())
                    break;
                cuts.push_back(at);
            }
        }
        feedPieces(wire, cuts);

        EXPECT_EQ(record.packets, expected);
        // Checked before the close below, which would add "closed".
        EXPECT_TRUE(record.events.empty());
        EXPECT_EQ(stream->pendingReadLength(), c.headerSize) << "the next read is the next header";
        ASSERT_TRUE(support::runOn(io, [&] { stream->close(); }));
        stream.reset();
    }
}

// With 4 bytes the header is nothing but the length field; with 16 it also carries 12 filler bytes
// that must come through unchanged.
INSTANTIATE_TEST_SUITE_P(Splits, LPFramingTest,
                         testing::Values(FramingCase{"Header4Whole", 4, Split::Whole},
                                         FramingCase{"Header4EveryByte", 4, Split::EveryByte},
                                         FramingCase{"Header4Random", 4, Split::Random},
                                         FramingCase{"Header16Whole", 16, Split::Whole},
                                         FramingCase{"Header16EveryByte", 16, Split::EveryByte},
                                         FramingCase{"Header16Random", 16, Split::Random}),
                         [](const testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

// Length limits ---------------------------------------------------------------

struct LimitCase
{
    const char* name;
    uint32_t headerSize;
    uint32_t maxLength; // 0: the default
    // Kept as raw bytes rather than a number, so that a case can spell out the byte order it
    // expects on the wire.
    std::string lengthField;
    const char* error; // null: the packet is accepted
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class LPLimitTest : public LPProtocolTest, public testing::WithParamInterface<LimitCase>
{
};

TEST_P(LPLimitTest, ChecksTheAnnouncedLength)
{
    const LimitCase& c = GetParam();
    // Set up before the stream is opened and limited to FLT, so the last check can count the fatal
    // lines about the refused length.
    support::LogCapture log(Log::FLT);
    open(c.headerSize, TestLP::OnPacket::Release, c.maxLength);
    uint32_t length;
    std::memcpy(&length, c.lengthField.data(), 4);
    const std::string header = c.lengthField + std::string(c.headerSize - 4, 'h');
    // The header goes in alone. A bad length must be refused on the strength of the header,
    // without waiting for a body.
    stream->feed(header);
    MemoryStream::run(io);

    if (!c.error) {
        // The length includes the header, so the body is the difference: 524284 bytes for a length
        // of 524288 with a 4-byte header, and none for a length of 16 with a 16-byte header.
        const std::string body = pattern(length - c.headerSize, 1);
        stream->feed(body);
        MemoryStream::run(io);
        ASSERT_EQ(record.packets.size(), 1u);
        EXPECT_EQ(record.packets[0], header + body);
        EXPECT_TRUE(record.events.empty());
        // A packet without a body takes one read, the header's.
        EXPECT_EQ(stream->readCompletions(), length == c.headerSize ? 1u : 2u);
        EXPECT_EQ(stream->pendingReadLength(), c.headerSize);
        return;
    }
    EXPECT_TRUE(record.packets.empty());
    // A refused length is reported as a read error first, and the connection is closed after it.
    const std::vector<std::string> events{std::string("error:READ:") + c.error, "closed"};
    EXPECT_EQ(record.events, events);
    EXPECT_EQ(stream->getState(), ASIO::IOStream::CLOSED);
    EXPECT_FALSE(stream->readPending());
    EXPECT_EQ(log.matching(std::string("] error on READ - ") + c.error).size(), 1u);
}

// Both limits are inclusive: the cases sit on each limit and one step beyond. With a 4-byte header
// 524288 passes while 524289 and 3 are refused. The largest 32-bit value checks that the
// comparison does not wrap.
INSTANTIATE_TEST_SUITE_P(
    Lengths, LPLimitTest,
    testing::Values(
        // The length field is little-endian: 10 00 00 00 is 16.
        LimitCase{"HeaderOnly", 16, 0, std::string("\x10\x00\x00\x00", 4), nullptr},
        LimitCase{"AtDefaultMaximum", 4, 0, le32(524288), nullptr},
        LimitCase{"AboveDefaultMaximum", 4, 0, le32(524289),
                  "LPProtocol::onDataReceived() - Package too large (524289 bytes)"},
        LimitCase{"LargestField", 4, 0, le32(0xFFFFFFFF),
                  "LPProtocol::onDataReceived() - Package too large (4294967295 bytes)"},
        LimitCase{"BelowHeader", 4, 0, le32(3),
                  "LPProtocol::onDataReceived() - Package size (3 bytes) less then packet header size (4 bytes)"},
        LimitCase{"ZeroLength", 16, 0, le32(0),
                  "LPProtocol::onDataReceived() - Package size (0 bytes) less then packet header size (16 bytes)"},
        LimitCase{"OneBelowHeader", 16, 0, le32(15),
                  "LPProtocol::onDataReceived() - Package size (15 bytes) less then packet header size (16 bytes)"},
        LimitCase{"AtRaisedMaximum", 16, 0x200000, le32(0x200000), nullptr},
        LimitCase{"AboveRaisedMaximum", 16, 0x200000, le32(0x200001),
                  "LPProtocol::onDataReceived() - Package too large (2097153 bytes)"}),
    [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST_F(LPProtocolTest, RefusesAHeaderWithoutRoomForTheLength)
{
    // The throw comes from the constructor, as a header of 3 bytes could not hold the 4-byte
    // length; 4 is the smallest size accepted.
    EXPECT_THROW(TestLP(record, 3), Exception);
    EXPECT_NO_THROW(TestLP(record, 4));
}

// Ownership and stopping -------------------------------------------------------

TEST_F(LPProtocolTest, PacketsAreReleasedUnlessTheSubclassKeepsThem)
{
    open(8, TestLP::OnPacket::Keep);
    // Read after opening, so that the difference below counts just the packets.
    const int32_t before = Utils::buffersCount.load();
    // Three packets arrive in one feed, one without a body, and each must still get a buffer of
    // its own.
    stream->feed(packet(8, "one") + packet(8, "") + packet(8, "three"));
    MemoryStream::run(io);
    ASSERT_EQ(record.kept.size(), 3u);
    EXPECT_EQ(Utils::buffersCount.load(), before + 3) << "kept packets stay alive";
    EXPECT_EQ(std::string(record.kept[2]->data() + 8, record.kept[2]->size() - 8), "three");
    // TearDown releases them; the protocol must not (ASan would see it twice).
    ASSERT_TRUE(support::runOn(io, [&] { stream->close(); }));
    stream.reset();
    MemoryStream::run(io);
    EXPECT_TRUE(record.destroyed);
    EXPECT_EQ(std::string(record.kept[0]->data() + 8, 3), "one") << "kept packets outlive the protocol";
}

TEST_F(LPProtocolTest, ClosingInOnPacketStopsReading)
{
    open(4, TestLP::OnPacket::Close);
    const std::string second = packet(4, "second");
    stream->feed(packet(4, "first") + second);
    MemoryStream::run(io);
    EXPECT_EQ(record.packets.size(), 1u);
    EXPECT_EQ(record.events, std::vector<std::string>{"closed"});
    // The 10 bytes of the second packet must still lie in the stream: 4 of header and 6 of
    // "second".
    EXPECT_EQ(stream->inputLeft(), second.size()) << "no header was asked for after the close";
}

TEST_F(LPProtocolTest, DetachingInOnPacketStopsReading)
{
    open(4, TestLP::OnPacket::Detach);
    stream->feed(packet(4, "first"));
    MemoryStream::run(io);
    EXPECT_EQ(record.packets.size(), 1u);
    EXPECT_TRUE(record.destroyed) << "the posted release ran";
    // A read still pending would land in the released protocol's header.
    EXPECT_FALSE(stream->readPending());
    // The stream outlives its protocol here, so further input must arrive without reaching the
    // released object.
    stream->feed(packet(4, "second"));
    MemoryStream::run(io);
    EXPECT_EQ(record.packets.size(), 1u);
}

TEST_F(LPProtocolTest, CreatePacketGivingNothingStopsQuietly)
{
    TestLP* protocol = open(4);
    // Set after open, when the header read is already waiting, so the refusal strikes at the first
    // packet.
    protocol->noPackets = true;
    stream->feed(packet(4, "body"));
    MemoryStream::run(io);
    EXPECT_TRUE(record.packets.empty());
    // Neither an error nor a close is reported: reading just stops, and the stream stays as it is
    // until TearDown closes it.
    EXPECT_TRUE(record.events.empty());
    EXPECT_FALSE(stream->readPending());
}

TEST_F(LPProtocolTest, ExceptionFromOnPacketClosesAsReadErrorWithoutLeak)
{
    open(4, TestLP::OnPacket::Throw);
    // The second packet is there to show that reading does not go on after the exception.
    stream->feed(packet(4, "body") + packet(4, "more"));
    MemoryStream::run(io);
    EXPECT_EQ(record.packets.size(), 1u);
    const std::vector<std::string> events{"error:READ:boom", "closed"};
    EXPECT_EQ(record.events, events);
    // TearDown checks that the packet in hand was released with the protocol.
}

// Failures at every point -------------------------------------------------------

TEST_F(LPProtocolTest, ReadFailureAtAnyPointEndsCleanly)
{
    const std::vector<std::string> packets{packet(6, ""), packet(6, "ten bytes!"), packet(6, pattern(300, 2))};
    std::string wire;
    for (const std::string& p : packets)
        wire += p;
    // Completed reads of each packet: its header, then its body if it has one;
    // read 5 is the header after the last packet, read 6 meets the end.
    const std::vector<unsigned> lastRead{0, 2, 4};
    // Values 0 to 5 hit a header or body read, including the header read that waits after the last
    // packet. At 6 no injected failure takes effect and the connection ends with the end of the
    // input.
    for (unsigned failAt = 0; failAt <= 6; ++failAt) {
        SCOPED_TRACE(failAt);
        record = Record();
        open(6);
        stream->failReadAt(failAt);
        std::vector<size_t> cuts;
        for (size_t i = 1; i < wire.size(); ++i)
            cuts.push_back(i);
        feedPieces(wire, cuts);
        stream->feedEnd();
        MemoryStream::run(io);

        size_t delivered = 0;
        // A packet counts as delivered if its last read came before the failing one. With failAt 3
        // the last reads 0 and 2 have passed but 4 has not, so two packets are expected; with
        // failAt 2 just the first.
        while (delivered < packets.size() && lastRead[delivered] < failAt)
            ++delivered;
        EXPECT_EQ(record.packets, std::vector<std::string>(packets.begin(), packets.begin() + long(delivered)));
        const std::string error = failAt <= 5 ? "error:READ:injected read failure" : "error:READ:End of file";
        const std::vector<std::string> events{error, "closed"};
        EXPECT_EQ(record.events, events);
        stream.reset();
        MemoryStream::run(io);
        EXPECT_TRUE(record.destroyed);
    }
}

// Sending ---------------------------------------------------------------------------

TEST_F(LPProtocolTest, SentPacketsArriveAsPacketsAtThePeer)
{
    Record far;
    auto* near = new TestLP(record, 8);
    // Each stream takes ownership of its protocol, so near is usable only as long as a is held.
    auto [a, b] = MemoryStream::createPair(io, near, new TestLP(far, 8));
    a->connect();
    b->connect();
    MemoryStream::run(io);

    const std::string one = packet(8, "handed over");
    auto* handed = new LPPacket(uint32_t(one.size()));
    // The packet is filled with the complete wire form, header included, 19 bytes here; the peer
    // must receive exactly these bytes.
    handed->copyFrom(one.data(), uint32_t(one.size()));
    const std::string two = packet(8, pattern(2000, 3));
    Utils::Buffer copied(two.size(), two.data());
    ASSERT_TRUE(support::runOn(io, [&] {
        // The two overloads differ in ownership: the pointer is handed over to the protocol, while
        // the buffer passed next remains the caller's.
        near->send(handed);
        near->send(copied);
    }));
    EXPECT_EQ(copied.size(), two.size()) << "the caller keeps its buffer";
    MemoryStream::run(io);

    EXPECT_EQ(far.packets, (std::vector<std::string>{one, two}));
    // The init-capture is needed because C++17 does not let a lambda capture a structured binding
    // directly. It also holds a reference to the stream during the call.
    ASSERT_TRUE(support::runOn(io, [stream = a] { stream->close(); }));
    MemoryStream::run(io);
    EXPECT_EQ(far.events, (std::vector<std::string>{"error:READ:End of file", "closed"}));
    // Both streams are dropped and the loop run before the test returns, because the peer's
    // protocol refers to far, a local.
    a.reset();
    b.reset();
    MemoryStream::run(io);
}

TEST_F(LPProtocolTest, WriteFailureAtAnyPointReachesBothEnds)
{
    // Three packets are sent, so 0 to 2 fail one of their writes and 3 lets all of them through.
    for (unsigned failAt = 0; failAt <= 3; ++failAt) {
        SCOPED_TRACE(failAt);
        Record nearRecord, farRecord;
        auto* near = new TestLP(nearRecord, 4);
        auto [a, b] = MemoryStream::createPair(io, near, new TestLP(farRecord, 4));
        a->failWriteAt(failAt);
        a->connect();
        b->connect();
        MemoryStream::run(io);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(support::runOn(io, [&] { near->send(new LPPacket(4, le32(4).data(), 4)); }));
            // Running the loop after every send gives each packet a write of its own, so that
            // failAt counts packets as well as writes.
            MemoryStream::run(io);
        }
        // Packets written before the failure still arrive: with failAt 1 the peer gets one, and
        // the sends after the failure add nothing.
        EXPECT_EQ(farRecord.packets.size(), std::min(failAt, 3u));
        if (failAt < 3) {
            EXPECT_EQ(nearRecord.events, (std::vector<std::string>{"error:WRITE:injected write failure", "closed"}));
            EXPECT_EQ(farRecord.events, (std::vector<std::string>{"error:READ:End of file", "closed"}));
        } else {
            EXPECT_TRUE(nearRecord.events.empty());
        }
        ASSERT_TRUE(support::runOn(io, [stream = a] { stream->close(); }));
        a.reset();
        b.reset();
        MemoryStream::run(io);
    }
}

TEST_F(LPProtocolTest, SendingWithoutAStreamDropsTheBuffer)
{
    // Lives on the stack because no stream takes it over. Both forms of send must cope with having
    // nowhere to write, and the packet handed over by pointer must still be released.
    TestLP detached(record, 4);
    detached.send(new LPPacket(16));
    detached.send(Utils::Buffer(8));
    // TearDown finds the buffer count back where it started.
}

} // namespace
