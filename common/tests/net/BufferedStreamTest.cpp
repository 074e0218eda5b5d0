// The buffered stream over an in-memory stream: units parsed out of any
// split of the input, the growth of the read buffer and its limits, stopping,
// detaching and handing the stream to another protocol.

#include "ASIO/Error.h"
#include "Log/Log.h"
#include "Protocols/BufferedStream.h"
#include "Utils/IBuffer.h"
#include "support/LogCapture.h"
#include "support/MemoryStream.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

namespace {

using support::MemoryStream;

// Drives a BufferedStream subclass over an in-memory stream and checks what it parsed, what it
// reported and how its buffer was left. A test gives the protocol a parser and two buffer sizes,
// feeds bytes while running the io_context, then compares the results with a Record. The Record
// lives outside the protocol, because units, events and the destructor count must stay readable
// after the protocol is gone. Teardown closes the stream and expects the global buffer count to be
// back at its starting value.
struct Record
{
    std::vector<std::string> units;
    std::vector<std::string> events; // "error:<command>:<message>", "closed"
    int released = 0;
};

// Units of one length byte n followed by n bytes; the parser can be replaced
// per test.
class UnitProtocol : public Protocols::BufferedStream
{
public:
    using Parse = std::function<int(UnitProtocol&, const char*, uint32_t)>;

    UnitProtocol(Record& record, uint32_t initialSize, uint32_t maxSize, Parse parse = framedUnits)
        : BufferedStream(initialSize, maxSize), record(record), m_parse(std::move(parse))
    {
    }
    ~UnitProtocol() override { ++record.released; }

    // Returns the number of bytes consumed, or 0 when the unit is incomplete. In that case
    // m_needBytes holds the full size counted from the unit's first byte, not the missing
    // remainder: with 3, 'a' in hand, size is 4, so it asks for 4 and returns 0; once "abc" is
    // complete it returns 4.
    static int framedUnits(UnitProtocol& self, const char* data, uint32_t length)
    {
        if (length < 1) {
            self.m_needBytes = 1;
            return 0;
        }
        // The cast matters where char is signed: a length byte of 200 would read as -56, and the
        // sum would wrap to a huge unsigned size.
        const uint32_t size = 1 + uint8_t(data[0]);
        if (length < size) {
            self.m_needBytes = size;
            return 0;
        }
        self.record.units.emplace_back(data + 1, size - 1);
        // Back to one byte, so that the size wanted for the finished unit does not carry over to
        // the next.
        self.m_needBytes = 1;
        return int(size);
    }

    int onNewData(const char* data, uint32_t length) override { return m_parse(*this, data, length); }
    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override
    {
        // Recorded before the base handler runs, so the error stands ahead of a "closed" that its
        // handling leads to.
        record.events.push_back(std::string("error:") + s->getCommandName(command) + ":" + error.message());
        BufferedStream::onError(s, command, error);
    }
    void onConnectionClosed(ASIO::IOStream*) override { record.events.push_back("closed"); }

    using BufferedStream::m_needBytes;
    // A reference, so the Record must outlive the protocol, whose destructor still writes to it.
    Record& record;

private:
    Parse m_parse;
};

// The body may have at most 255 bytes; with 256 the length byte would wrap to 0.
std::string unit(const std::string& body)
{
    return std::string(1, char(body.size())) + body;
}

// Repeatable text that differs by seed: seed 0 starts "afk", seed 1 "bgl". Since 5 and 26 share no
// factor, all letters occur before it repeats, so lost or shifted bytes show up.
std::string pattern(size_t n, unsigned seed)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = char('a' + (i * 5 + seed) % 26);
    return out;
}

class BufferedStreamTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Must come before the count, as an open stream still holds buffers. Some tests have
        // already reset the pointer by now.
        MemoryStream::closeAndRun(io, stream);
        EXPECT_EQ(Utils::buffersCount.load(), m_buffersAtStart);
    }

    // Connects and runs the loop, so the first read is already waiting when a test feeds. The
    // returned pointer does not own the protocol; tests use it to inspect the buffer and never
    // delete it.
    UnitProtocol* open(uint32_t initialSize, uint32_t maxSize, UnitProtocol::Parse parse = UnitProtocol::framedUnits)
    {
        auto* protocol = new UnitProtocol(record, initialSize, maxSize, std::move(parse));
        stream = MemoryStream::create(io, protocol);
        stream->connect();
        MemoryStream::run(io);
        return protocol;
    }

    void feed(const std::string& bytes)
    {
        stream->feed(bytes);
        MemoryStream::run(io);
    }

    boost::asio::io_context io;
    Record record;
    MemoryStream::Ptr stream;

private:
    // Taken when the fixture is constructed, before a test creates its stream, so the difference
    // in TearDown is what the test left behind.
    const int32_t m_buffersAtStart = Utils::buffersCount.load();
};

TEST_F(BufferedStreamTest, ParsesUnitsWhateverTheSplit)
{
    std::vector<std::string> expected;
    std::string wire;
    // Covers both ends of the length byte: 0 is a unit of one byte, 255 one of 256 bytes, which
    // cannot fit the initial 16 and forces growth below the limit of 300.
    for (size_t size : {0, 1, 20, 255, 3, 200, 0, 100}) {
        expected.push_back(pattern(size, unsigned(expected.size())));
        wire += unit(expected.back());
    }
    // Seed 0: every byte a piece of its own; then random pieces.
    for (unsigned seed = 0; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        record = Record();
        UnitProtocol* protocol = open(16, 300);
        std::mt19937 random(seed);
        for (size_t at = 0; at < wire.size();) {
            // Random pieces run from 1 to 400 bytes, so one can be larger than the whole buffer
            // and has to be taken in several reads. substr cuts the last piece at the end of the
            // wire.
            const size_t n = seed == 0 ? 1 : 1 + random() % 400;
            feed(wire.substr(at, n));
            at += n;
        }
        EXPECT_EQ(record.units, expected);
        EXPECT_TRUE(record.events.empty());
        EXPECT_EQ(protocol->bufferedBytes(), 0u);
        EXPECT_GE(protocol->bufferCapacity(), 256u) << "grown for the largest unit";
        EXPECT_LE(protocol->bufferCapacity(), 300u);
        ASSERT_TRUE(support::runOn(io, [&] { stream->close(); }));
        stream.reset();
    }
}

TEST_F(BufferedStreamTest, HeldBytesMoveToTheFrontAndTheNextReadLandsBehindThem)
{
    // Initial size and maximum are equal, so room can come only from moving the held bytes, not
    // from growing.
    UnitProtocol* protocol = open(64, 64);
    feed(unit("abcdef"));
    EXPECT_EQ(protocol->bufferedBytes(), 0u);
    EXPECT_EQ(stream->pendingReadLength(), 64u) << "a whole unit frees the whole buffer";

    const std::string second = unit("0123456789");
    // Nine bytes arrive: four for "ghi" and five of the eleven of the second unit. Left at offset
    // 4, the held five would leave a tail of 55 bytes; moved to the front they leave 59.
    feed(unit("ghi") + second.substr(0, 5));
    EXPECT_EQ(record.units, (std::vector<std::string>{"abcdef", "ghi"}));
    EXPECT_EQ(protocol->bufferedBytes(), 5u);
    EXPECT_EQ(stream->pendingReadLength(), 64u - 5u);
    feed(second.substr(5));
    EXPECT_EQ(record.units.back(), "0123456789");
    EXPECT_EQ(protocol->bufferCapacity(), 64u) << "small units cause no growth";
}

TEST_F(BufferedStreamTest, FullBufferGrowsByAQuarterUntilTheMaximum)
{
    support::LogCapture log(Log::DBG);
    // A parser that never finds a whole unit.
    UnitProtocol* protocol = open(4096, 8192, [](UnitProtocol&, const char*, uint32_t) { return 0; });
    std::vector<uint32_t> capacities;
    while (stream->getState() == ASIO::IOStream::CONNECTED) {
        capacities.push_back(protocol->bufferCapacity());
        // Fills the free tail exactly, so a pass ends either in one growth or in the refusal that
        // closes the stream and ends the loop.
        feed(std::string(stream->pendingReadLength(), 'x'));
    }
    // The last growth passes the maximum by up to a quarter; full again, the
    // buffer is refused.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{4096, 5120, 6400, 8000, 10000}));
    // Five capacities mean four growths: 4096 + 1024 = 5120, and so on up to 8000 + 2000 = 10000.
    EXPECT_EQ(log.matching("Increase buffer on 25% ...").size(), 4u);
    const std::vector<std::string> events{
        "error:READ:BSProtocol::onDataReceived() - read buffer is full (10000 bytes) (wait for 0 bytes)", "closed"};
    EXPECT_EQ(record.events, events);
    EXPECT_EQ(protocol->bufferedBytes(), 10000u) << "the held bytes stay";
}

TEST_F(BufferedStreamTest, AnnouncedUnitGrowsTheBufferAtOnceWithinTheMaximum)
{
    support::LogCapture log(Log::DBG);
    UnitProtocol* protocol = open(4096, 8192, [](UnitProtocol& self, const char*, uint32_t length) {
        // 5000 is chosen below 5120, the result of a quarter's growth from 4096, so the capacity
        // shows which of the two ways was taken.
        self.m_needBytes = length < 4 ? 4 : 5000;
        return 0;
    });
    feed("abcd");
    EXPECT_EQ(log.matching("Increase buffer to 5000 bytes").size(), 1u);
    EXPECT_EQ(protocol->bufferCapacity(), 5000u);
    EXPECT_EQ(stream->pendingReadLength(), 5000u - 4u) << "the whole free tail";
}

TEST_F(BufferedStreamTest, UnitAboveTheMaximumIsAReadError)
{
    open(4096, 8192, [](UnitProtocol& self, const char*, uint32_t) {
        // An announced size is held against the maximum itself: 9000 is refused on the first byte,
        // although growth by quarters can reach 10000.
        self.m_needBytes = 9000;
        return 0;
    });
    feed("x");
    const std::vector<std::string> events{
        "error:READ:BufferedStream::onDataReceived() - waiting for 9000 bytes, but max allowed buffer is 8192", "closed"};
    EXPECT_EQ(record.events, events);
}

struct BadAnswer
{
    // Also becomes the test's name suffix, so it may contain only characters GoogleTest accepts
    // there.
    const char* name;
    int answer;
    // A part of the expected message, searched for anywhere in the recorded event.
    const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadAnswer; otherwise failures would print the raw bytes.
void PrintTo(const BadAnswer& c, std::ostream* os)
{
    *os << c.name;
}

class BufferedStreamAnswerTest : public BufferedStreamTest, public testing::WithParamInterface<BadAnswer>
{
};

TEST_P(BufferedStreamAnswerTest, AnswerOutOfRangeIsAReadError)
{
    const int answer = GetParam().answer;
    open(64, 64, [answer](UnitProtocol&, const char*, uint32_t) { return answer; });
    // Four bytes, so that the answer 5 is just one too many.
    feed("four");
    ASSERT_EQ(record.events.size(), 2u);
    EXPECT_EQ(record.events[0].rfind("error:READ:", 0), 0u);
    EXPECT_NE(record.events[0].find(GetParam().error), std::string::npos) << record.events[0];
    EXPECT_EQ(record.events[1], "closed");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BufferedStreamAnswerTest,
    testing::Values(BadAnswer{"MoreThanGiven", 5, "BSProtocol::onDataReceived() - process more bytes then read (5 of 4)"},
                    BadAnswer{"Negative", -1, "BufferedStream::onDataReceived() - onNewData returned -1"},
                    BadAnswer{"SwitchWithoutNewProtocol", Protocols::BufferedStream::kSwitched,
                              "protocol switch on stream"}),
    [](const testing::TestParamInfo<BadAnswer>& info) { return info.param.name; });

TEST_F(BufferedStreamTest, StopReadingLeavesNoReadPending)
{
    support::LogCapture log(Log::IO2);
    open(64, 64, [](UnitProtocol& self, const char*, uint32_t length) {
        // The request to stop travels in m_needBytes, while the return value still reports the
        // three bytes as consumed. The stop is neither an error nor a close.
        self.m_needBytes = Protocols::BufferedStream::kStopReading;
        return int(length);
    });
    feed("abc");
    EXPECT_FALSE(stream->readPending());
    EXPECT_EQ(log.matching("Stop reading from stream").size(), 1u);
    EXPECT_TRUE(record.events.empty());
}

TEST_F(BufferedStreamTest, DetachInsideOnNewDataParksTheBufferInTheStream)
{
    support::LogCapture log(Log::IO2 | Log::DBG | Log::PNC);
    const char* storage = nullptr;
    open(64, 64, [&storage](UnitProtocol& self, const char* data, uint32_t length) {
        storage = data;
        // Kept in a local, because the steps below still need the stream while the protocol is
        // being detached from it.
        ASIO::IOStream* s = self.stream;
        s->protocol = nullptr;
        self.onStreamDetached(s);
        // The release goes through the io_context instead of a direct delete, since the base class
        // code that called this parser is still to receive its return value.
        Protocols::IProtocol::postRelease(&self, s->getIOContext());
        return int(length);
    });
    feed("abc");
    EXPECT_EQ(record.released, 1);
    EXPECT_EQ(stream->spareBuffer.data(), storage) << "the storage a read may still land in lives with the stream";
    EXPECT_FALSE(stream->readPending());
    EXPECT_EQ(log.matching("Stop reading from stream").size(), 1u);
    EXPECT_EQ(log.matching("swap buffer with stream").size(), 1u);
    EXPECT_TRUE(log.matching("PNC").empty());
    EXPECT_TRUE(record.events.empty());
}

TEST_F(BufferedStreamTest, DetachFromAnotherStreamOnlyLogs)
{
    support::LogCapture log(Log::PNC);
    UnitProtocol* protocol = open(64, 64);
    MemoryStream::Ptr other = MemoryStream::create(io, nullptr);
    ASSERT_TRUE(support::runOn(io, [&] { protocol->onStreamDetached(other.get()); }));
    EXPECT_EQ(protocol->stream, stream.get());
    EXPECT_EQ(log.matching("::onStreamDetached(").size(), 1u);
    // Parsing another unit proves that the mistaken detach did not disturb reading.
    feed(unit("still attached"));
    EXPECT_EQ(record.units, std::vector<std::string>{"still attached"});
}

// An owner that gives up on a connect takes the protocol off a stream that
// never connected: a normal end, no panic, and the stream's spare buffer
// stays as it was.
TEST_F(BufferedStreamTest, DetachBeforeConnectLogsNoPanic)
{
    support::LogCapture log(Log::PNC);
    // Built by hand, because open() would connect the stream.
    auto* protocol = new UnitProtocol(record, 64, 64);
    stream = MemoryStream::create(io, protocol);
    const char* spare = stream->spareBuffer.data();
    ASSERT_TRUE(support::runOn(io, [&] {
        stream->protocol = nullptr;
        protocol->onStreamDetached(stream.get());
        Protocols::IProtocol::postRelease(protocol, stream->getIOContext());
    }));
    MemoryStream::run(io);
    EXPECT_EQ(record.released, 1);
    EXPECT_EQ(stream->spareBuffer.data(), spare);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST_F(BufferedStreamTest, SwitchHandsTheUnconsumedBytesToTheNewProtocol)
{
    Record next;
    std::vector<uint32_t> nextCalls;
    // The new protocol takes everything it is given as one unit.
    auto takeAll = [&nextCalls](UnitProtocol& self, const char* data, uint32_t length) {
        nextCalls.push_back(length);
        if (length > 0)
            self.record.units.emplace_back(data, length);
        return int(length);
    };
    // The old protocol switches on the call after the unit "switch".
    open(64, 64, [&](UnitProtocol& self, const char* data, uint32_t length) {
        // The bytes after "switch" reach this parser once more, and that call makes the switch
        // without consuming them.
        if (self.record.units.empty() || self.record.units.back() != "switch")
            return UnitProtocol::framedUnits(self, data, length);
        ASIO::IOStream* s = self.stream;
        // The new protocol must be in place before kSwitched is returned. Its own size of 32
        // differs from the old 64, so the later read length tells whose buffer is in use.
        s->protocol = new UnitProtocol(next, 32, 32, takeAll);
        Protocols::IProtocol::postRelease(&self, s->getIOContext());
        return int(Protocols::BufferedStream::kSwitched);
    });
    feed(unit("first") + unit("switch") + "rest of it");
    EXPECT_EQ(record.units, (std::vector<std::string>{"first", "switch"}));
    EXPECT_EQ(record.released, 1);
    EXPECT_EQ(next.units, std::vector<std::string>{"rest of it"}) << "parsed at once, before another read";
    EXPECT_EQ(nextCalls, std::vector<uint32_t>{10});
    feed("more");
    EXPECT_EQ(next.units.back(), "more");
    EXPECT_EQ(stream->pendingReadLength(), 64u) << "the new protocol reads into the handed-over buffer";
    MemoryStream::closeAndRun(io, stream); // the new protocol goes with it, before its record
    EXPECT_EQ(next.released, 1);
}

TEST_F(BufferedStreamTest, ReadFailureAtAnyPointEndsCleanly)
{
    const std::string wire = unit("one") + unit("") + unit("three");
    // Read 11 waits for more after the last byte; read 12 meets the end.
    for (unsigned failAt = 0; failAt <= wire.size() + 1; ++failAt) {
        SCOPED_TRACE(failAt);
        record = Record();
        open(8, 64);
        stream->failReadAt(failAt);
        // Feeding goes on after the injected failure, so the exact event list also shows that late
        // bytes cause no second report.
        for (char c : wire)
            feed(std::string(1, c));
        stream->feedEnd();
        MemoryStream::run(io);
        // One read per byte: a unit is whole once its last byte was read.
        const std::vector<std::string> all{"one", "", "three"};
        // Running totals of the wire sizes 4, 1 and 6. With failAt 4, reads 0 to 3 deliver "one"
        // and a single unit is expected; from 5 to 10 it is two, and from 11 all three.
        const std::vector<size_t> ends{4, 5, 11};
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= failAt)
            ++whole;
        EXPECT_EQ(record.units, std::vector<std::string>(all.begin(), all.begin() + long(whole)));
        const std::string error =
            failAt <= wire.size() ? "error:READ:injected read failure" : "error:READ:End of file";
        EXPECT_EQ(record.events, (std::vector<std::string>{error, "closed"}));
        // The protocol's destructor raises the count, so the stream is let go and the loop run
        // before it is checked.
        stream.reset();
        MemoryStream::run(io);
        EXPECT_EQ(record.released, 1);
    }
}

} // namespace
