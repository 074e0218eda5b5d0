// RTP streams on loopback: the port pair, sending and receiving between two
// streams, the source check, datagrams that are not delivered, and close.

#include "HGW/RTPCrypto.h"
#include "Log/Log.h"
#include "TestStream.h"
#include "Utils/Random.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace {

using boost::asio::ip::udp;
using hgwtest::runPast;
using hgwtest::runUntil;
using hgwtest::TestStream;
using testing::HasSubstr;

using StreamPtr = RefObj::Ptr<TestStream>;

class RTPStreamTest : public testing::Test
{
protected:
    void TearDown() override
    {
        for (StreamPtr& s : streams)
            support::runOn(io, [&] { s->close(); });
        io.restart();
        io.poll(); // the cancelled receives drop their references
        streams.clear();
    }

    TestStream& openStream()
    {
        streams.push_back(makeRef<TestStream>(io));
        bool opened = false;
        support::runOn(io, [&] { opened = streams.back()->open("127.0.0.1", random); });
        EXPECT_TRUE(opened);
        return *streams.back();
    }

    // The bytes the kernel holds for the datagrams waiting at a socket of
    // the port: what a read, had one been made, would have found.
    static uint64_t queuedAt(uint32_t port)
    {
        uint64_t bytes = 0;
        for (const support::ListedSocket& s : support::socketsOnPort("udp", static_cast<uint16_t>(port)))
            bytes += s.receiveQueue;
        return bytes;
    }
    // Sends the datagram count times from a, each as RTP, and waits until
    // every one of them waits at the socket of port (the same datagram takes
    // the same room each time). Called on the loop, which meanwhile reads
    // nothing.
    static bool sendAndWaitQueued(TestStream& a, std::string datagram, int count, uint32_t port)
    {
        const uint64_t before = queuedAt(port);
        a.sendRtp(datagram.data(), static_cast<uint32_t>(datagram.size()));
        uint64_t one = 0;
        if (!support::waitUntil([&] { return (one = queuedAt(port) - before) > 0; }))
            return false;
        for (int i = 1; i < count; ++i)
            a.sendRtp(datagram.data(), static_cast<uint32_t>(datagram.size()));
        return support::waitUntil([&] { return queuedAt(port) - before >= one * static_cast<uint64_t>(count); });
    }

    // Two open streams that know each other.
    void pair(TestStream& a, TestStream& b)
    {
        support::runOn(io, [&] { a.setRemote("127.0.0.1", b.localPort()); });
        support::runOn(io, [&] { b.setRemote("127.0.0.1", a.localPort()); });
    }

    boost::asio::io_context io;
    Utils::Random random;
    std::vector<StreamPtr> streams;
};

bool portTaken(uint32_t port)
{
    boost::asio::io_context io;
    udp::socket probe(io, udp::v4());
    boost::system::error_code ec;
    probe.bind(udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), uint16_t(port)), ec);
    return ec == boost::asio::error::address_in_use;
}

TEST_F(RTPStreamTest, PortsAreEvenWithinRangeWithRtcpAbove)
{
    std::set<uint32_t> ports;
    for (int i = 0; i < 20; ++i) {
        const uint32_t port = openStream().localPort();
        EXPECT_EQ(port % 2, 0u);
        EXPECT_GE(port, 10000u);
        EXPECT_LE(port, 50000u);
        EXPECT_TRUE(portTaken(port)) << port;
        EXPECT_TRUE(portTaken(port + 1)) << port + 1;
        ports.insert(port);
    }
    EXPECT_GT(ports.size(), 15u) << "ports are drawn at random";
}

TEST_F(RTPStreamTest, BadLocalAddressFailsEveryAttemptAndLeavesTheStreamInactive)
{
    support::LogCapture log(Log::FLT | Log::PNC);
    auto stream = makeRef<TestStream>(io);
    bool opened = true;
    support::runOn(io, [&] { opened = stream->open("300.1.2.x", random); });
    EXPECT_FALSE(opened);
    EXPECT_FALSE(stream->active());
    EXPECT_EQ(stream->localPort(), 0u);
    const auto faults = log.messagesAt("FLT");
    ASSERT_EQ(faults.size(), HGW::RTPStream::kBindAttempts);
    EXPECT_THAT(faults[0], testing::MatchesRegex("Fail bind RTP socket on port [0-9]+: address: .*"));
    EXPECT_THAT(log.messagesAt("PNC"), testing::ElementsAre("Fail bind RTPStream!"));

    support::runOn(io, [&] { stream->setRemote("127.0.0.1", 20000); });
    uint8_t packet[16] = {0x80};
    support::runOn(io, [&] { stream->sendRtp(packet, 12); }); // ignored: nothing logged
    EXPECT_EQ(log.messagesAt("FLT").size(), HGW::RTPStream::kBindAttempts);
}

TEST_F(RTPStreamTest, PacketsTravelBothWaysBetweenTwoStreams)
{
    TestStream& a = openStream();
    TestStream& b = openStream();
    pair(a, b);
    EXPECT_EQ(a.remoteChanges, 1);
    EXPECT_EQ(ntohs(a.remoteRtcp().sin_port), b.localPort() + 1);

    std::string rtp = "RTP-ONE", rtcp = "RTCP-ONE";
    support::runOn(io, [&] { a.sendRtp(rtp.data(), uint32_t(rtp.size())); });
    support::runOn(io, [&] { a.sendRtcp(rtcp.data(), uint32_t(rtcp.size())); });
    std::string back = "RTP-BACK";
    support::runOn(io, [&] { b.sendRtp(back.data(), uint32_t(back.size())); });
    ASSERT_TRUE(runUntil(io, [&] { return b.rtpReceived.size() == 1 && b.rtcpReceived.size() == 1 && a.rtpReceived.size() == 1; }));
    EXPECT_EQ(b.rtpReceived[0], "RTP-ONE");
    EXPECT_EQ(b.rtcpReceived[0], "RTCP-ONE");
    EXPECT_EQ(a.rtpReceived[0], "RTP-BACK");
}

TEST_F(RTPStreamTest, DatagramsFromOtherSourcesAreDropped)
{
    TestStream& a = openStream();
    TestStream& b = openStream();
    TestStream& intruder = openStream();
    // b does not know its peer yet: nothing is taken.
    support::runOn(io, [&] { a.setRemote("127.0.0.1", b.localPort()); });
    std::string early = "early";
    support::runOn(io, [&] { a.sendRtp(early.data(), 5); });
    ASSERT_TRUE(runUntil(io, [&] { return b.foreignDatagrams() == 1; }));

    support::runOn(io, [&] { b.setRemote("127.0.0.1", a.localPort()); });
    support::runOn(io, [&] { intruder.setRemote("127.0.0.1", b.localPort()); });
    std::string fake = "injected", real = "real";
    support::runOn(io, [&] { intruder.sendRtp(fake.data(), uint32_t(fake.size())); });
    support::runOn(io, [&] { intruder.sendRtcp(fake.data(), uint32_t(fake.size())); });
    // Right address, wrong port: a's RTCP socket sending to b's RTP port.
    support::runOn(io, [&] { a.setRemote("127.0.0.1", b.localPort() - 1); });
    support::runOn(io, [&] { a.sendRtcp(fake.data(), uint32_t(fake.size())); });
    support::runOn(io, [&] { a.setRemote("127.0.0.1", b.localPort()); });
    support::runOn(io, [&] { a.sendRtp(real.data(), uint32_t(real.size())); });
    ASSERT_TRUE(runUntil(io, [&] { return !b.rtpReceived.empty() && b.foreignDatagrams() == 4; }));
    EXPECT_THAT(b.rtpReceived, testing::ElementsAre("real"));
    EXPECT_TRUE(b.rtcpReceived.empty());
}

TEST_F(RTPStreamTest, EmptyDatagramIsNotDeliveredAndReceivingGoesOn)
{
    TestStream& a = openStream();
    TestStream& b = openStream();
    pair(a, b);
    support::runOn(io, [&] { a.sendRtp(nullptr, 0); });
    std::string next = "next";
    support::runOn(io, [&] { a.sendRtp(next.data(), 4); });
    ASSERT_TRUE(runUntil(io, [&] { return !b.rtpReceived.empty(); }));
    EXPECT_THAT(b.rtpReceived, testing::ElementsAre("next"));
}

TEST_F(RTPStreamTest, KeepAliveIsFourZeroBytesOnceThereIsAPeer)
{
    TestStream& a = openStream();
    TestStream& b = openStream();
    support::runOn(io, [&] { a.sendKeepAlive(); }); // no peer: nothing sent, nothing logged
    pair(a, b);
    support::runOn(io, [&] { a.sendKeepAlive(); });
    ASSERT_TRUE(runUntil(io, [&] { return !b.rtpReceived.empty(); }));
    EXPECT_EQ(b.rtpReceived[0], std::string(4, '\0'));
}

TEST_F(RTPStreamTest, SendWithoutPeerOrPortIsLoggedNotThrown)
{
    support::LogCapture log(Log::FLT);
    TestStream& a = openStream();
    uint8_t packet[12] = {0x80};
    support::runOn(io, [&] { a.sendRtp(packet, 12); });
    support::runOn(io, [&] { a.setRemote("127.0.0.1", 70000); });
    EXPECT_EQ(a.remoteRtp().sin_port, 0);
    support::runOn(io, [&] { a.sendRtcp(packet, 12); });
    const auto faults = log.messagesAt("FLT");
    ASSERT_EQ(faults.size(), 3u);
    EXPECT_THAT(faults[0], testing::MatchesRegex("RTPStream\\[0x[0-9a-f]+\\]::sendRtp\\(\\) - drop 12 bytes, error: [1-9][0-9]*"));
    EXPECT_THAT(faults[1], HasSubstr("bad remote port 70000"));
    EXPECT_THAT(faults[2], HasSubstr("::sendRtcp() - drop 12 bytes"));
}

TEST_F(RTPStreamTest, WithSrtpPacketsArrivePlainAndForeignKeysAreDropped)
{
    HGW::RTPCrypto::initLibrary();
    TestStream& a = openStream();
    TestStream& b = openStream();
    pair(a, b);
    support::runOn(io, [&] { a.enableCrypto(); });
    support::runOn(io, [&] { b.enableCrypto(); });
    support::runOn(io, [&] { a.crypto()->setRemoteKey(b.crypto()->localKey()); });
    support::runOn(io, [&] { b.crypto()->setRemoteKey(a.crypto()->localKey()); });

    support::LogCapture log(Log::FLT);
    uint8_t packet[12 + 4 + HGW::RTPCrypto::kRtpTrailer] = {0x80, 9, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 'a', 'b', 'c', 'd'};
    const std::string plain(reinterpret_cast<const char*>(packet), 16);
    support::runOn(io, [&] { a.sendRtp(packet, 16); });
    ASSERT_TRUE(runUntil(io, [&] { return !b.rtpReceived.empty(); }));
    EXPECT_EQ(b.rtpReceived[0], plain);

    // A new context on the sender: a key the receiver does not know.
    support::runOn(io, [&] { a.enableCrypto(); });
    support::runOn(io, [&] { a.crypto()->setRemoteKey(b.crypto()->localKey()); });
    uint8_t second[sizeof packet] = {0x80, 9, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7, 'e', 'f', 'g', 'h'};
    support::runOn(io, [&] { a.sendRtp(second, 16); });
    ASSERT_TRUE(runUntil(io, [&] { return !log.matching("Fail srtp_unprotect").empty(); }));
    EXPECT_EQ(b.rtpReceived.size(), 1u);
    EXPECT_EQ(b.crypto()->droppedPackets(), 1u);
}

TEST_F(RTPStreamTest, CloseStopsDeliveryOfDatagramsAlreadyWaiting)
{
    TestStream& a = openStream();
    auto b = makeRef<TestStream>(io);
    bool opened = false;
    support::runOn(io, [&] { opened = b->open("127.0.0.1", random); });
    ASSERT_TRUE(opened);
    pair(a, *b);
    // The datagrams wait at b's socket; b closes before the loop runs the
    // completions.
    bool queued = false;
    support::runOn(io, [&] {
        queued = sendAndWaitQueued(a, "late", 3, b->localPort());
        if (queued)
            b->close();
    });
    ASSERT_TRUE(queued);
    EXPECT_EQ(b->refCount(), 3) << "the two pending receives hold the stream";
    io.restart();
    io.poll();
    EXPECT_TRUE(b->rtpReceived.empty());
    EXPECT_EQ(b->refCount(), 1) << "the cancelled receives are not armed again";
}

TEST_F(RTPStreamTest, CloseFromInsideTheHandlerEndsTheLoop)
{
    TestStream& a = openStream();
    TestStream& b = openStream();
    pair(a, b);
    b.afterRtp = [&] { b.close(); };
    std::string data = "x";
    // Both wait at b's socket before the loop reads the first.
    bool queued = false;
    support::runOn(io, [&] { queued = sendAndWaitQueued(a, data, 2, b.localPort()); });
    ASSERT_TRUE(queued);
    ASSERT_TRUE(runUntil(io, [&] { return !b.rtpReceived.empty(); }));
    runPast(io, std::chrono::milliseconds(1));
    EXPECT_EQ(b.rtpReceived.size(), 1u);
    EXPECT_FALSE(b.active());
    support::runOn(io, [&] { a.setRemote("127.0.0.1", 20000); });
    support::runOn(io, [&] { b.sendRtp(data.data(), 1); }); // inactive: ignored
}

// Datagrams queued before the socket is seen readable are all read at that
// one readiness, more than one read's batch of them, in arrival order, with
// foreign ones still dropped and counted between them.
TEST_F(RTPStreamTest, QueuedDatagramsAreDeliveredInOrderAtOneReadiness)
{
    TestStream& a = openStream();
    TestStream& b = openStream();
    TestStream& intruder = openStream();
    pair(a, b);
    support::runOn(io, [&] { intruder.setRemote("127.0.0.1", b.localPort()); });
    std::vector<std::string> sent;
    support::runOn(io, [&] {
        for (int i = 0; i < 40; ++i) {
            sent.push_back("packet-" + std::to_string(i));
            a.sendRtp(sent.back().data(), uint32_t(sent.back().size()));
            if (i % 4 == 0) {
                std::string fake = "fake-" + std::to_string(i);
                intruder.sendRtp(fake.data(), uint32_t(fake.size()));
            }
        }
    });
    // How many had arrived when the loop came back from the first delivery.
    size_t atFirstReturn = 0;
    b.afterRtp = [&] {
        if (b.rtpReceived.size() == 1)
            boost::asio::post(io, [&] { atFirstReturn = b.rtpReceived.size(); });
    };
    ASSERT_TRUE(runUntil(io, [&] { return b.rtpReceived.size() == sent.size() && b.foreignDatagrams() == 10; }));
    EXPECT_EQ(b.rtpReceived, sent);
    ASSERT_TRUE(runUntil(io, [&] { return atFirstReturn != 0; }));
    EXPECT_GT(atFirstReturn, 1u) << "each datagram took a wake-up of its own";
}

// Read at the owner's pace, RTP waits in the socket until receiveNow(),
// while RTCP still arrives at readiness; back at readiness, what queued
// meanwhile comes first.
TEST_F(RTPStreamTest, OnDemandRtpWaitsForReceiveNowInOrder)
{
    TestStream& a = openStream();
    TestStream& b = openStream();
    pair(a, b);
    support::runOn(io, [&] { b.setReceiveOnDemand(true); });
    std::string one = "one", two = "two", three = "three", rtcp = "rtcp";
    support::runOn(io, [&] { a.sendRtp(one.data(), 3); });
    support::runOn(io, [&] { a.sendRtp(two.data(), 3); });
    support::runOn(io, [&] { a.sendRtcp(rtcp.data(), 4); });
    ASSERT_TRUE(runUntil(io, [&] { return !b.rtcpReceived.empty(); }));
    // The RTP datagrams wait at b's socket, and the loop has had a turn
    // since: a read at readiness would have taken them.
    ASSERT_TRUE(support::waitUntil([&] { return queuedAt(b.localPort()) > 0; }));
    runPast(io, std::chrono::milliseconds(1));
    EXPECT_TRUE(b.rtpReceived.empty());
    // receiveNow reads what is queued; wait until both reached the socket.
    ASSERT_TRUE(runUntil(io, [&] {
        support::runOn(io, [&] { b.receiveNow(); });
        return b.rtpReceived.size() == 2;
    }));
    EXPECT_THAT(b.rtpReceived, testing::ElementsAre("one", "two"));
    support::runOn(io, [&] { a.sendRtp(three.data(), 5); });
    support::runOn(io, [&] { b.setReceiveOnDemand(false); });
    ASSERT_TRUE(runUntil(io, [&] { return b.rtpReceived.size() == 3; }));
    EXPECT_EQ(b.rtpReceived.back(), "three");
}

// The descriptors of this process: every one, and the UDP socket bound to
// a port (-1 when none).
std::set<int> openDescriptors()
{
    std::set<int> fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                fds.insert(std::atoi(entry->d_name));
        }
        ::closedir(dir);
    }
    return fds;
}

int socketOnPort(uint32_t port)
{
    for (int fd : openDescriptors()) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
            ntohs(address.sin_port) == port)
            return fd;
    }
    return -1;
}

// Whether any epoll instance of the process watches fd (its fdinfo has a
// line "tfd: <fd> events: ..." for every watched descriptor).
bool watchedByEventLoop(int fd)
{
    for (int epoll : openDescriptors()) {
        char target[64] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(epoll);
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0 || std::string(target) != "anon_inode:[eventpoll]")
            continue;
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(epoll));
        for (std::string line; std::getline(info, line);) {
            int watched = -1;
            if (std::sscanf(line.c_str(), "tfd: %d", &watched) == 1 && watched == fd)
                return true;
        }
    }
    return false;
}

// Read on demand, the RTP socket is out of the event loop (an arriving
// packet wakes nothing) yet sends, is read, survives a new port pair, and
// goes back under the loop's watch when turned off; closing a stream in
// that state leaves no descriptor behind.
TEST_F(RTPStreamTest, OnDemandSocketLeavesTheEventLoopAndComesBack)
{
    TestStream& a = openStream();
    TestStream& b = openStream();
    pair(a, b);
    const int rtp = socketOnPort(b.localPort());
    ASSERT_GE(rtp, 0);
    EXPECT_TRUE(watchedByEventLoop(rtp));
    EXPECT_TRUE(watchedByEventLoop(socketOnPort(b.localPort() + 1)));

    support::runOn(io, [&] { b.setReceiveOnDemand(true); });
    EXPECT_FALSE(watchedByEventLoop(rtp));
    EXPECT_TRUE(watchedByEventLoop(socketOnPort(b.localPort() + 1))) << "RTCP stays at readiness";
    std::string ping = "ping", pong = "pong";
    support::runOn(io, [&] { b.sendRtp(ping.data(), 4); });
    ASSERT_TRUE(runUntil(io, [&] { return a.rtpReceived.size() == 1; }));
    support::runOn(io, [&] { a.sendRtp(pong.data(), 4); });
    ASSERT_TRUE(runUntil(io, [&] {
        support::runOn(io, [&] { b.receiveNow(); });
        return b.rtpReceived.size() == 1;
    }));
    EXPECT_EQ(b.rtpReceived[0], "pong");

    // A new port pair while parked: the old descriptor goes, the new one
    // is parked as well.
    bool bound = false;
    support::runOn(io, [&] { bound = b.bindPorts("127.0.0.1", random); });
    ASSERT_TRUE(bound);
    const int rebound = socketOnPort(b.localPort());
    ASSERT_GE(rebound, 0);
    EXPECT_FALSE(watchedByEventLoop(rebound));
    pair(a, b);

    support::runOn(io, [&] { b.setReceiveOnDemand(false); });
    EXPECT_TRUE(watchedByEventLoop(rebound));
    support::runOn(io, [&] { a.sendRtp(ping.data(), 4); });
    ASSERT_TRUE(runUntil(io, [&] { return b.rtpReceived.size() == 2; }));

    const std::set<int> before = openDescriptors();
    {
        auto c = makeRef<TestStream>(io);
        bool opened = false;
        support::runOn(io, [&] { opened = c->open("127.0.0.1", random); });
        ASSERT_TRUE(opened);
        support::runOn(io, [&] { c->setReceiveOnDemand(true); });
        support::runOn(io, [&] { c->close(); });
        io.restart();
        io.poll(); // the cancelled receives drop their references
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
