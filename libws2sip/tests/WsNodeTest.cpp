// Interoperability with the npm package ws over loopback TCP, in both roles:
// the three length forms, masked and unmasked frames, ping and pong,
// fragmented messages and the close handshake in either direction.

#include "ASIO/Connection.h"
#include "ASIO/ConnectionSocket.h"
#include "NodePeer.h"
#include "WsTestSocket.h"
#include "support/LoopThread.h"
#include "support/WaitUntil.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::Contains;
using wstest::Frame;
using wstest::NodePeer;
using wstest::pattern;
using wstest::TestSocket;
using Op = Protocols::WSFrame::Opcode;
namespace ip = boost::asio::ip;

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

class WsNodeTest : public testing::Test
{
protected:
    void TearDown() override
    {
        loop.run([&] {
            if (connection)
                connection->close();
            connection.reset();
            if (acceptor)
                acceptor->close();
            acceptor.reset();
        });
    }

    void makeConnection(TestSocket::Options options, const char* name)
    {
        socket = new TestSocket(record, std::move(options));
        connection = boost::make_shared<ASIO::Connection>(loop.io(), socket, name);
    }

    // The frames seen so far, once there are at least n (or the deadline
    // passed).
    std::vector<Frame> framesAtLeast(size_t n)
    {
        // A closed line sends nothing more: no use waiting for the deadline.
        support::waitUntil([&] { return record.frames().size() >= n || record.has("closed"); });
        return record.frames();
    }

    // Sends a frame from the loop thread.
    void send(bool fin, unsigned opcode, const std::string& data)
    {
        loop.run([&] { socket->sendFrame(fin, opcode, data.data(), uint32_t(data.size())); });
    }

    support::LoopThread loop;
    wstest::Record record;
    boost::shared_ptr<ASIO::Connection> connection;
    std::unique_ptr<ip::tcp::acceptor> acceptor;
    TestSocket* socket = nullptr; // owned by the connection
};

TEST_F(WsNodeTest, ServerRoleServesTheWsClient)
{
    auto options = wstest::serverOptions(1 << 17, true);
    options.pingOnOpen = "srv";
    makeConnection(options, "WsServer");
    const uint16_t port = loop.run([&] {
        acceptor = std::make_unique<ip::tcp::acceptor>(loop.io(), ip::tcp::endpoint(ip::address_v4::loopback(), 0));
        acceptor->async_accept(connection->socket(), [c = connection](const boost::system::error_code& ec) {
            if (!ec)
                c->onSocketConnected();
        });
        return acceptor->local_endpoint().port();
    });

    NodePeer peer({"client", std::to_string(port)});
    ASSERT_EQ(peer.wait(), 0) << joined(peer.lines());
    const auto& lines = peer.lines();
    for (const char* line : {"ECHO binary 125", "ECHO binary 126", "ECHO binary 65535", "ECHO binary 65536",
                             "ECHO text", "ECHO empty", "PONG 61626364", "ECHO fragments", "PING 737276",
                             "CLOSE 1005", "DONE"})
        EXPECT_THAT(lines, Contains(line));

    // The client's frames are masked; they arrive unmasked and whole.
    ASSERT_TRUE(support::waitUntil([&] { return record.has("closed"); }));
    const std::vector<Frame> frames = record.frames();
    EXPECT_THAT(frames, Contains(Frame{Op::BINARY, true, pattern(65536, 65536)}));
    EXPECT_THAT(frames, Contains(Frame{Op::TEXT, true, "text \xC3\xA9"}));
    EXPECT_THAT(frames, Contains(Frame{Op::PONG, true, "srv"}));
    EXPECT_THAT(frames, Contains(Frame{Op::PING, true, "abcd"}));
    EXPECT_THAT(frames, Contains(Frame{Op::TEXT, false, "frag-"}));
    EXPECT_THAT(frames, Contains(Frame{Op::CONTINUATION, true, "ment"}));
    EXPECT_EQ(frames.back(), (Frame{Op::CLOSE, true, "\x03\xe8" "done"}));
    EXPECT_TRUE(record.errors().empty()) << joined(record.errors());
}

class WsNodeClientTest : public WsNodeTest
{
protected:
    void SetUp() override
    {
        const auto port = peer.waitFor("PORT ");
        ASSERT_TRUE(port) << joined(peer.lines());
        makeConnection(wstest::clientOptions("/chat", 1 << 17), "WsClient");
        loop.run([&] {
            connection->socket().connect(ip::tcp::endpoint(ip::address_v4::loopback(), uint16_t(std::stoi(*port))));
            connection->onSocketConnected();
        });
        ASSERT_TRUE(support::waitUntil([&] { return record.has("open"); })) << joined(record.events());
    }

    NodePeer peer{{"server"}};
};

TEST_F(WsNodeClientTest, ClientRoleTalksToTheWsServer)
{
    size_t seen = 0;
    // The server refuses unmasked frames from a client: every echo proves
    // the masking.
    for (size_t n : {125u, 126u, 65535u, 65536u}) {
        const std::string payload = pattern(n, unsigned(n));
        send(true, Op::BINARY, payload);
        const auto frames = framesAtLeast(++seen);
        ASSERT_EQ(frames.size(), seen);
        EXPECT_EQ(frames.back(), (Frame{Op::BINARY, true, payload})) << n;
    }
    send(true, Op::BINARY, "");
    EXPECT_EQ(framesAtLeast(++seen).back(), (Frame{Op::BINARY, true, ""}));

    // The server's ping is answered with its payload.
    send(true, Op::TEXT, "cmd:ping");
    EXPECT_EQ(framesAtLeast(++seen).back(), (Frame{Op::PING, true, "node"}));
    EXPECT_TRUE(peer.waitFor("PONG 6e6f6465"));
    // Our ping is answered by the server.
    send(true, Op::PING, "abcd");
    EXPECT_EQ(framesAtLeast(++seen).back(), (Frame{Op::PONG, true, "abcd"}));

    // A message in two frames is joined by the server and echoed whole.
    send(false, Op::TEXT, "frag-");
    send(true, Op::CONTINUATION, "ment");
    EXPECT_EQ(framesAtLeast(++seen).back(), (Frame{Op::TEXT, true, "frag-ment"}));
    // A message the server sends in three frames arrives frame by frame.
    send(true, Op::TEXT, "cmd:fragments");
    const auto frames = framesAtLeast(seen += 3);
    EXPECT_EQ(std::vector<Frame>(frames.end() - 3, frames.end()),
              (std::vector<Frame>{{Op::TEXT, false, "one-"}, {Op::CONTINUATION, false, "two-"},
                                  {Op::CONTINUATION, true, "three"}}));

    // Our close: the server answers and the line closes.
    loop.run([&] { socket->close(nullptr); });
    EXPECT_TRUE(support::waitUntil([&] { return record.has("closed"); }));
    EXPECT_TRUE(peer.waitFor("CLOSE 1005"));
    EXPECT_EQ(record.frames().back().opcode, unsigned(Op::CLOSE));
    EXPECT_TRUE(record.errors().empty()) << joined(record.errors());
}

TEST_F(WsNodeClientTest, ServerInitiatedCloseIsAnswered)
{
    send(true, Op::TEXT, "cmd:close");
    EXPECT_TRUE(support::waitUntil([&] { return record.has("closed"); }));
    EXPECT_EQ(framesAtLeast(1).back(), (Frame{Op::CLOSE, true, "\x03\xe8" "bye"}));
    // The server saw a clean close handshake (our answer carries no code).
    EXPECT_TRUE(peer.waitFor("CLOSE 1005"));
    EXPECT_TRUE(record.errors().empty()) << joined(record.errors());
}

} // namespace
