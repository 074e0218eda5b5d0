// The read buffer of streams that produce their own input: delivery under
// each read mode, bytes that arrive with no request open, in-place
// production, and the order of the bytes under any mix of the above.

#include "ASIO/ReadBuffer.h"
#include "Log/Log.h"
#include "Protocols/IProtocol.h"
#include "support/LogCapture.h"
#include "support/MemoryStream.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

namespace {

using support::MemoryStream;

// A stream whose input comes from its read buffer, as a decrypting
// transport's does: the protocol's requests go to the buffer.
class ProducedStream : public MemoryStream
{
public:
    ProducedStream(boost::asio::io_context& io, Protocols::IProtocol* protocol)
        : MemoryStream(io, protocol, "ProducedStream"), input(this)
    {
    }
    // The buffer takes over the request, so bytes reach the protocol when a test feeds input, not
    // through the base class's own way of reading.
    void requestData(char* buffer, uint32_t length) override { input.requestData(buffer, length); }

    ASIO::ReadBuffer input;
};

// Records each delivery and answers with the next request from a script.
class Reader : public Protocols::IProtocol
{
public:
    // The ways a protocol can go on after a delivery: hand back the next buffer and length with
    // true, call requestData itself and return false, or open no request at all.
    enum class How { Return, RequestInside, Stop };
    struct Answer
    {
        How how;
        uint32_t size;
    };

    Reader(uint32_t readMode, uint32_t firstRequest) : m_readMode(readMode), m_first(firstRequest) {}

    void onConnected(ASIO::IOStream* s) override
    {
        IProtocol::onConnected(s);
        // The mode is set before the first request opens, so that request is already served under
        // it. A first request of 0 opens none.
        s->readMode = m_readMode;
        if (m_first)
            request(m_first);
    }
    bool onDataReceived(ASIO::IOStream*, char*& buffer, size_t& length) override
    {
        // The bytes are copied, since m_storage is reused for the next request. The request size
        // is noted before inside() or next() can open another request and change m_lastRequest.
        deliveries.emplace_back(buffer, length);
        requested.push_back(m_lastRequest);
        if (inside)
            inside();
        // Without a script the answer is Stop, yet a request that inside() has just opened stays
        // open.
        const Answer answer = next ? next() : Answer{How::Stop, 0};
        switch (answer.how) {
        case How::Return:
            buffer = m_storage;
            length = m_lastRequest = answer.size;
            return true;
        case How::RequestInside:
            request(answer.size);
            return false;
        case How::Stop:
            break;
        }
        return false;
    }
    void request(uint32_t size)
    {
        // Set before the call, so that a delivery is matched with this request and not with the
        // one before. The size must fit m_storage; the largest request in these tests is 4096 of
        // its 8192 bytes.
        m_lastRequest = size;
        stream->requestData(m_storage, size);
    }

    std::string received() const
    {
        std::string all;
        for (const std::string& d : deliveries)
            all += d;
        return all;
    }

    std::vector<std::string> deliveries;
    std::vector<uint32_t> requested; // the request each delivery answered
    std::function<Answer()> next;    // null: stop after each delivery
    std::function<void()> inside;    // runs inside each delivery

private:
    const uint32_t m_readMode;
    const uint32_t m_first;
    uint32_t m_lastRequest = 0;
    char m_storage[8192];
};

class ReadBufferTest : public testing::Test
{
protected:
    void TearDown() override
    {
        MemoryStream::closeAndRun(io, stream);
    }

    // The reader is handed to the stream as a raw pointer and nothing here deletes it, so use the
    // returned reference only while the stream is held.
    Reader& open(uint32_t readMode, uint32_t firstRequest)
    {
        auto* reader = new Reader(readMode, firstRequest);
        stream = boost::make_shared<ProducedStream>(io, reader);
        stream->connect();
        return *reader;
    }

    // Declared before the stream so that it is destroyed after it; the stream is built on this
    // io_context.
    boost::asio::io_context io;
    boost::shared_ptr<ProducedStream> stream;
};

// 100 bytes complete a request for 4096, and the handler runs before onNewData() returns. With no
// script the reader then stops, and nothing is left over.
TEST_F(ReadBufferTest, AnyAmountCompletesARequestInReadMode1)
{
    Reader& reader = open(1, 4096);
    ASSERT_TRUE(support::runOn(io, [&] {
        stream->input.onNewData(std::string(100, 'a').data(), 100);
        // Delivered from the producer's call, not later.
        EXPECT_EQ(reader.deliveries, std::vector<std::string>{std::string(100, 'a')});
    }));
    EXPECT_EQ(stream->input.heldBytes(), 0u);
}

struct ExactCase
{
    const char* name;
    Reader::How how; // the answer to the 16-byte delivery
    // Both values follow from 20 bytes fed and 16 delivered. A new request for 16 takes the other
    // 4, leaving 0 held and room for 12; without one the 4 are held and there is no room.
    uint32_t heldAfter;
    uint32_t roomAfter;
};

// GoogleTest finds this by its name and prints the case's name instead of a dump of its bytes.
void PrintTo(const ExactCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadBufferExactTest : public ReadBufferTest, public testing::WithParamInterface<ExactCase>
{
};

TEST_P(ReadBufferExactTest, ReadMode2WaitsForTheWholeRequest)
{
    support::LogCapture log(Log::PNC);
    Reader& reader = open(2, 16);
    reader.next = [] { return Reader::Answer{GetParam().how, 16}; };
    ASSERT_TRUE(support::runOn(io, [&] {
        stream->input.onNewData("0123456789", 10);
        EXPECT_TRUE(reader.deliveries.empty());
        // The request already has 10 of its 16 bytes, so it takes "abcdef" from this call, and
        // "ghij" is left for whatever the reader answers.
        stream->input.onNewData("abcdefghij", 10);
        EXPECT_EQ(reader.deliveries, std::vector<std::string>{"0123456789abcdef"});
    }));
    // The other four bytes go to the next request when one was opened.
    EXPECT_EQ(stream->input.heldBytes(), GetParam().heldAfter);
    EXPECT_EQ(stream->input.requestRoom(), GetParam().roomAfter);
    // The message about a partly used input appears when the last 4 bytes find no request; with a
    // next request the whole input is used and nothing is logged.
    EXPECT_EQ(log.matching("ReadBuffer::onNewData() - processed 6 from 10 bytes").size(),
              GetParam().heldAfter ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReadBufferExactTest,
                         testing::Values(ExactCase{"NextRequestReturned", Reader::How::Return, 0, 12},
                                         ExactCase{"NextRequestAskedInside", Reader::How::RequestInside, 0, 12},
                                         ExactCase{"NoNextRequest", Reader::How::Stop, 4, 0}),
                         [](const testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

TEST_F(ReadBufferTest, BytesWithoutARequestWaitForTheNextOneOldestFirst)
{
    support::LogCapture log(Log::PNC);
    // A first request of 0 leaves the stream without a place to put input, so both calls below end
    // up in the held bytes.
    Reader& reader = open(1, 0);
    ASSERT_TRUE(support::runOn(io, [&] { stream->input.onNewData("older", 5); }));
    EXPECT_EQ(log.matching("ReadBuffer - no requested data !!!").size(), 1u);
    EXPECT_EQ(log.matching("ReadBuffer::onNewData() - processed 0 from 5 bytes").size(), 1u);
    ASSERT_TRUE(support::runOn(io, [&] { stream->input.onNewData("newer", 5); }));
    EXPECT_EQ(stream->input.heldBytes(), 10u);

    ASSERT_TRUE(support::runOn(io, [&] {
        reader.request(100);
        EXPECT_TRUE(reader.deliveries.empty()) << "delivered from the loop, not from requestData";
    }));
    MemoryStream::run(io);
    // Both pieces come out in one delivery of 10 bytes: read mode 1 does not wait for the 100
    // asked for, and does not keep the pieces apart either.
    EXPECT_EQ(reader.deliveries, std::vector<std::string>{"oldernewer"});
    EXPECT_EQ(stream->input.heldBytes(), 0u);
}

TEST_F(ReadBufferTest, HeldBytesAreNotDeliveredToAClosedStream)
{
    Reader& reader = open(1, 0);
    // The request queues a delivery for the loop, and the close gets in before the loop reaches
    // it. The queued delivery must then leave the reader alone, and the 4 bytes stay held.
    ASSERT_TRUE(support::runOn(io, [&] {
        stream->input.onNewData("late", 4);
        reader.request(100);
        stream->close();
    }));
    MemoryStream::run(io);
    EXPECT_TRUE(reader.deliveries.empty());
    EXPECT_EQ(stream->input.heldBytes(), 4u);
}

TEST_F(ReadBufferTest, InPlaceProductionDeliversWhenTheRequestIsDue)
{
    Reader& reader = open(2, 8);
    reader.next = [] { return Reader::Answer{Reader::How::Return, 8}; };
    ASIO::ReadBuffer& input = stream->input;
    ASSERT_TRUE(support::runOn(io, [&] {
        // The producer writes straight into the open request and then reports the amount with
        // advance(). The position has to be asked for again after that: 3 of 8 bytes leave room
        // for 5, and the next 5 complete the request and deliver it from within advance().
        std::memcpy(input.requestPosition(), "123", 3);
        EXPECT_TRUE(input.advance(3));
        EXPECT_TRUE(reader.deliveries.empty());
        EXPECT_EQ(input.requestRoom(), 5u);
        std::memcpy(input.requestPosition(), "45678", 5);
        EXPECT_TRUE(input.advance(5));
        EXPECT_EQ(reader.deliveries, std::vector<std::string>{"12345678"});
    }));
    // The reader answered with a new request for 8, which is open and still empty.
    EXPECT_EQ(input.requestRoom(), 8u);
}

TEST_F(ReadBufferTest, InputArrivingDuringADeliveryKeepsItsPlace)
{
    // One byte per request, asked for from inside each delivery; inside the
    // first one the producer offers more (as a protocol's reply can make a
    // transport read on).
    Reader& reader = open(1, 0);
    ASSERT_TRUE(support::runOn(io, [&] { stream->input.onNewData("abc", 3); }));
    bool offered = false;
    reader.inside = [&] {
        // The new request is open while "bc" is still held. If "XYZ" went straight into it, the
        // reader would get "aX" before "bc"; the new bytes have to queue behind the held ones.
        reader.request(1);
        if (!offered) {
            offered = true;
            stream->input.onNewData("XYZ", 3);
        }
    };
    ASSERT_TRUE(support::runOn(io, [&] { reader.request(1); }));
    MemoryStream::run(io);
    EXPECT_EQ(reader.received(), "abcXYZ");
    EXPECT_EQ(stream->input.heldBytes(), 0u);
}

TEST_F(ReadBufferTest, EveryByteArrivesOnceAndInOrderUnderAnyScript)
{
    std::string input(20000, '\0');
    // 251 is prime, so the values run through 0 to 250 before they repeat: 0, 131, 11 and so on.
    // Misplaced bytes therefore show in the comparison.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = char(i * 131 % 251);
    for (unsigned seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Even seeds run read mode 1 and odd seeds read mode 2, 20 of each.
        const uint32_t mode = 1 + seed % 2;
        Reader& reader = open(mode, 1 + random() % 3000);
        // One answer in four asks from inside the delivery, one in four stops, and half return the
        // next request. The reference to random holds because the stream is closed and released
        // before the end of this round.
        reader.next = [&random] {
            const uint32_t size = 1 + random() % 3000;
            switch (random() % 4) {
            case 0:
                return Reader::Answer{Reader::How::RequestInside, size};
            case 1:
                return Reader::Answer{Reader::How::Stop, 0};
            default:
                return Reader::Answer{Reader::How::Return, size};
            }
        };
        // A protocol that stopped picks up again later.
        auto resume = [&] {
            // Asks only when no request is open, so a pending one is not replaced, and then only
            // half of the time, so that input also piles up with no request.
            if (!stream->input.hasRequest() && random() % 2 == 0)
                reader.request(1 + random() % 3000);
        };
        for (size_t at = 0; at < input.size();) {
            // Everything up to the next run of the loop happens in one step
            // of it, so that the deliveries the earlier calls queued are still
            // waiting when more bytes come.
            bool runLoop = false;
            ASSERT_TRUE(support::runOn(io, [&] {
                while (at < input.size()) {
                    const size_t n = std::min<size_t>(input.size() - at, 1 + random() % 2500);
                    stream->input.onNewData(input.data() + at, uint32_t(n));
                    at += n;
                    // The assignment is intended: one time in three the step ends here so that the
                    // loop can run. The return leaves the lambda, not the test, and at keeps its
                    // place for the next step.
                    if ((runLoop = random() % 3 == 0))
                        return;
                    resume();
                }
            }));
            if (runLoop) {
                MemoryStream::run(io);
                ASSERT_TRUE(support::runOn(io, resume));
            }
        }
        // Filler behind the input completes whatever request is still open;
        // whatever is held comes out once the reader asks.
        const std::string filler(6000, '~');
        // 6000 bytes are more than the largest request of 3000, so even a request in read mode 2
        // that is still empty gets completed.
        ASSERT_TRUE(support::runOn(io, [&] { stream->input.onNewData(filler.data(), uint32_t(filler.size())); }));
        // The limit of 100 rounds makes lost bytes end in a failed comparison instead of an
        // endless loop.
        for (int i = 0; i < 100 && reader.received().size() < input.size(); ++i) {
            if (!stream->input.hasRequest()) {
                ASSERT_TRUE(support::runOn(io, [&] { reader.request(1 + random() % 3000); }));
            }
            MemoryStream::run(io);
        }
        // Just the front is compared, because filler may follow the input in the last delivery.
        EXPECT_EQ(reader.received().substr(0, input.size()), input);
        for (size_t i = 0; i < reader.deliveries.size(); ++i) {
            if (mode == 2)
                ASSERT_EQ(reader.deliveries[i].size(), reader.requested[i]) << i;
            else
                ASSERT_LE(reader.deliveries[i].size(), reader.requested[i]) << i;
        }
        // Close, release and run the loop before the next round, so that no handler left over from
        // this seed runs under the next one. The reader reference is not used past this point.
        ASSERT_TRUE(support::runOn(io, [&] { stream->close(); }));
        stream.reset();
        MemoryStream::run(io);
    }
}

} // namespace
