// The system calls of many streams made together (HGW::UdpBatch), with
// io_uring and without: held sends leave when the hold ends, each from its
// own stream's port and in order, and not at all for a stream closed in
// between; a batched read delivers every stream's queued datagrams in order
// in as many rounds as the fullest stream needs, drops foreign ones, and
// skips closed streams.
#include "HGW/UdpBatch.h"
#include "TestStream.h"
#include "Utils/Random.h"
#include "support/TestSupport.h"
#include "support/RunUntil.h"
#include "support/UdpPeer.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using hgwtest::runPast;
using hgwtest::runUntil;
using hgwtest::TestStream;
using StreamPtr = RefObj::Ptr<TestStream>;

class UdpBatchTest : public testing::TestWithParam<bool>
{
protected:
    UdpBatchTest()
    {
        if (!GetParam())
            batch.disableRing();
    }
    ~UdpBatchTest() override
    {
        for (StreamPtr& s : streams)
            support::runOn(io, [&] { s->close(); });
        io.restart();
        io.poll(); // the cancelled receives drop their references
    }
    UdpBatchTest(const UdpBatchTest&) = delete;
    UdpBatchTest& operator=(const UdpBatchTest&) = delete;

    TestStream& openStream()
    {
        streams.push_back(makeRef<TestStream>(io));
        bool opened = false;
        support::runOn(io, [&] { opened = streams.back()->open("127.0.0.1", random); });
        EXPECT_TRUE(opened);
        return *streams.back();
    }
    // n senders, each with a receiver of its own that knows it.
    void pairs(size_t n, std::vector<TestStream*>& senders, std::vector<TestStream*>& receivers)
    {
        for (size_t i = 0; i < n; ++i) {
            TestStream& a = openStream();
            TestStream& b = openStream();
            support::runOn(io, [&] { a.setRemote("127.0.0.1", b.localPort()); });
            support::runOn(io, [&] { b.setRemote("127.0.0.1", a.localPort()); });
            senders.push_back(&a);
            receivers.push_back(&b);
        }
    }
    static bool queued(uint32_t port, uint64_t bytes)
    {
        return support::waitUntil([&] {
            uint64_t held = 0;
            for (const support::ListedSocket& s : support::socketsOnPort("udp", static_cast<uint16_t>(port)))
                held += s.receiveQueue;
            return held >= bytes;
        });
    }

    boost::asio::io_context io;
    HGW::UdpBatch& batch = HGW::UdpBatch::of(io);
    Utils::Random random;
    std::vector<StreamPtr> streams;
};

TEST_P(UdpBatchTest, HeldSendsLeaveWhenTheHoldEndsInOrderFromTheirOwnPorts)
{
    std::vector<TestStream*> senders, receivers;
    pairs(5, senders, receivers);
    const uint64_t submissions = batch.submissions();
    {
        // The holds end on the loop, where the batch sends.
        std::optional<HGW::UdpBatch::Hold> outer(std::in_place, batch);
        support::runOn(io, [&] {
            HGW::UdpBatch::Hold inner(batch);
            for (int k = 0; k < 3; ++k)
                for (size_t i = 0; i < senders.size(); ++i) {
                    std::string datagram = std::to_string(i) + "-" + std::to_string(k);
                    senders[i]->sendRtp(datagram.data(), static_cast<uint32_t>(datagram.size()));
                }
        });
        EXPECT_EQ(batch.queued(), 15u) << "an inner hold's end sends nothing";
        runPast(io, std::chrono::milliseconds(20));
        for (TestStream* r : receivers)
            EXPECT_TRUE(r->rtpReceived.empty());
        support::runOn(io, [&] { outer.reset(); });
    }
    EXPECT_EQ(batch.queued(), 0u);
    if (GetParam() && !batch.usedRing())
        GTEST_SKIP() << "no io_uring on this system";
    EXPECT_EQ(batch.usedRing(), GetParam());
    EXPECT_EQ(batch.submissions() - submissions, GetParam() ? 1u : 0u);
    // Each receiver takes only what comes from its sender's port.
    ASSERT_TRUE(runUntil(io, [&] {
        for (TestStream* r : receivers)
            if (r->rtpReceived.size() < 3)
                return false;
        return true;
    }));
    for (size_t i = 0; i < receivers.size(); ++i) {
        const std::string n = std::to_string(i);
        EXPECT_THAT(receivers[i]->rtpReceived, testing::ElementsAre(n + "-0", n + "-1", n + "-2"));
        EXPECT_EQ(receivers[i]->foreignDatagrams(), 0u);
    }
}

TEST_P(UdpBatchTest, StreamClosedWhileItsDatagramsWaitSendsNone)
{
    std::vector<TestStream*> senders, receivers;
    pairs(3, senders, receivers);
    std::string held = "held";
    support::runOn(io, [&] {
        HGW::UdpBatch::Hold hold(batch);
        for (TestStream* s : senders)
            s->sendRtp(held.data(), 4);
        senders[1]->close();
    });
    ASSERT_TRUE(runUntil(io, [&] {
        return receivers[0]->rtpReceived.size() == 1 && receivers[2]->rtpReceived.size() == 1;
    }));
    runPast(io, std::chrono::milliseconds(30));
    EXPECT_TRUE(receivers[1]->rtpReceived.empty());
}

TEST_P(UdpBatchTest, ReadDeliversEveryStreamsDatagramsInOrder)
{
    const std::vector<int> counts = {0, 1, 2, 3, 5};
    std::vector<TestStream*> senders, receivers;
    pairs(counts.size() + 1, senders, receivers);
    support::UdpPeer stranger;
    for (TestStream* r : receivers)
        support::runOn(io, [&] { r->setReceiveOnDemand(true); });
    for (size_t i = 0; i < counts.size(); ++i) {
        for (int k = 0; k < counts[i]; ++k) {
            std::string datagram = std::to_string(i) + "-" + std::to_string(k);
            support::runOn(io, [&] { senders[i]->sendRtp(datagram.data(), static_cast<uint32_t>(datagram.size())); });
        }
    }
    ASSERT_TRUE(stranger.sendTo(static_cast<uint16_t>(receivers[4]->localPort()), "foreign"));
    for (size_t i = 1; i < counts.size(); ++i)
        ASSERT_TRUE(queued(receivers[i]->localPort(), 1));
    std::string late = "late";
    support::runOn(io, [&] { senders.back()->sendRtp(late.data(), 4); });
    ASSERT_TRUE(queued(receivers.back()->localPort(), 1));
    support::runOn(io, [&] { receivers.back()->close(); }); // waiting, but closed: not read
    const uint64_t submissions = batch.submissions();
    std::vector<HGW::RTPStream*> read(receivers.begin(), receivers.end());
    // Until everything that was sent has reached its socket.
    ASSERT_TRUE(support::waitUntil([&] {
        support::runOn(io, [&] { batch.receive(read); });
        return receivers[4]->rtpReceived.size() + receivers[4]->foreignDatagrams() == 6 &&
               receivers[3]->rtpReceived.size() == 3 && receivers[2]->rtpReceived.size() == 2 &&
               receivers[1]->rtpReceived.size() == 1;
    }));
    for (size_t i = 0; i < counts.size(); ++i) {
        std::vector<std::string> expected;
        for (int k = 0; k < counts[i]; ++k)
            expected.push_back(std::to_string(i) + "-" + std::to_string(k));
        EXPECT_EQ(receivers[i]->rtpReceived, expected) << "stream " << i;
    }
    EXPECT_EQ(receivers[4]->foreignDatagrams(), 1u);
    EXPECT_TRUE(receivers.back()->rtpReceived.empty());
    if (GetParam() && batch.submissions() == submissions)
        GTEST_SKIP() << "no io_uring on this system";
    // Two reads per stream and round: the stream with five datagrams and
    // the foreign one needs four rounds in one batch.
    if (GetParam())
        EXPECT_GE(batch.submissions() - submissions, 4u);
    else
        EXPECT_EQ(batch.submissions(), submissions);
}

INSTANTIATE_TEST_SUITE_P(Ring, UdpBatchTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "IoUring" : "Plain"; });

} // namespace
