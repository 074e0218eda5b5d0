// The service stand-in driven through raw sockets with hand-written bytes:
// upgrade, login, pings, the transport switches and the scripted answers.
// Nothing here uses the project's own packet code.

#include "PeerBytes.h"
#include "support/ChildProcess.h"
#include "support/TestCA.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace peertest;
using support::ServicePeer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(StandIn, UpgradeLoginAndPingsSpeakTheHandWrittenBytes)
{
    auto socket = upgraded();
    ASSERT_TRUE(socket->sendAll(loginPacket("alice", "tok-1", 1)));

    // Final Ok: the own record (uid 1001) and its end marker come first.
    const std::string okReply = readPacket(*socket);
    EXPECT_EQ(okReply.substr(4, 12), hex("03000000 01000000 01000000"));
    EXPECT_EQ(okReply.substr(16, 16), hex("04000005 e903000000000000 00000000"));
    // Session ready on channel 0, then the own user's info.
    EXPECT_EQ(readPacket(*socket), hex("30000000 00000000 24000000 00000000 02000500") + std::string(28, '\0'));
    const std::string self = readPacket(*socket);
    EXPECT_EQ(self.substr(8, 4), hex("24000000"));
    EXPECT_EQ(self.substr(16, 16), hex("01000300 00000000 e903000000000000"));

    const auto& login = logged(5);
    EXPECT_EQ(ServicePeer::text(login, 6), "alice");
    EXPECT_EQ(ServicePeer::number(login, 77), 29u);
    ASSERT_NE(ServicePeer::entry(login, 131), nullptr);
    EXPECT_TRUE(ServicePeer::entry(login, 131)->getBool("masked", false));
    EXPECT_EQ(ServicePeer::fixed(login, "version"), 0x0001001Bu);
    EXPECT_TRUE(peer.waitFor(ServicePeer::event("login")).getBool("token_ok", false));

    // The client's ping comes back with the echo flag.
    ASSERT_TRUE(socket->sendAll(pingPacket(1, 7)));
    EXPECT_EQ(readPacket(*socket), pingPacket(2, 7));
    // The stand-in's own ping asks for the echo; the echo is logged.
    peer.command(R"({"cmd":"ping"})");
    std::string own = readPacket(*socket);
    EXPECT_EQ(own.substr(24, 4), hex("01000000"));
    own.replace(24, 4, hex("02000000"));
    ASSERT_TRUE(socket->sendAll(own));
    const auto& echo = peer.waitFor([](const JSON::Object& r) {
        return ServicePeer::packet(3)(r) && ServicePeer::fixed(r, "ping_flags") == 2;
    });
    EXPECT_EQ(echo.getUInt("len", 0), 48u);

    EXPECT_THAT(peer.output(), ::testing::Not(HasSubstr("tok-1")));
}

TEST_F(StandIn, WrongTokenIsRefusedWithAnError)
{
    auto socket = upgraded();
    ASSERT_TRUE(socket->sendAll(loginPacket("alice", "wrong", 4)));
    const std::string reply = readPacket(*socket);
    EXPECT_EQ(reply, hex("2a000000 03000000 02000000 04000000"
                         "01000003 02000000 02000001 0d") +
                         "Invalid token");
    EXPECT_FALSE(peer.waitFor(ServicePeer::event("login")).getBool("token_ok", true));
}

TEST_F(StandIn, SecondLoginGetsItsSubChannelAndLosesItOnRequest)
{
    auto socket = loggedIn();
    // Login of a further account: key 65 its uid, key 131 its token.
    const std::string second = hex("2c000000 00000000 05000000 09000000 1b000100 00000000"
                                   "41000005 d207000000000000 83000001 03") +
                               "tok";
    ASSERT_TRUE(socket->sendAll(second));
    EXPECT_EQ(readPacket(*socket), hex("10000000 03000000 01000000 09000000"));
    const std::string assign = readPacket(*socket);
    EXPECT_EQ(assign.substr(8, 4), hex("25000000"));
    EXPECT_EQ(assign.substr(16, 12), hex("0101 0000 d207000000000000"));
    EXPECT_EQ(assign.substr(44, 4), hex("6a000001"));
    const auto& logged = peer.waitFor(ServicePeer::packet(37, "out"));
    EXPECT_TRUE(ServicePeer::entry(logged, 106)->getBool("masked", false));
    // The session of the new channel is ready.
    EXPECT_EQ(readPacket(*socket), hex("30000000 00000001 24000000 00000000 02000500") + std::string(28, '\0'));

    peer.command(R"({"cmd":"subchannel","channel":1,"remove":true})");
    EXPECT_EQ(readPacket(*socket), hex("2c000000 00000000 25000000 00000000 0102 0000 d207000000000000") +
                                       std::string(16, '\0'));
}

// The answer engine: replies first, held and released answers, errors.
TEST_F(StandIn, ScriptedAnswers)
{
    peer.command(R"({"cmd":"rule","match":{"type":"Login"},"pre":[{"ok":true}],"hold_final":true})");
    auto socket = upgraded();
    ASSERT_TRUE(socket->sendAll(loginPacket("alice", "tok-1", 1)));
    const std::string first = readPacket(*socket);
    EXPECT_EQ(first.substr(4, 4), hex("01000000")); // reply, not final
    EXPECT_EQ(socket->recvFor(std::chrono::milliseconds(200)), "");
    peer.command(R"({"cmd":"release"})");
    const std::string final = readPacket(*socket);
    EXPECT_EQ(final.substr(4, 4), hex("03000000"));
    EXPECT_EQ(final.substr(16), first.substr(16));
    readPacket(*socket); // session ready
    readPacket(*socket); // own user

    // Flush (history subtype 4), request 5: a non-final error, then the final one.
    peer.command(R"({"cmd":"rule","match":{"type":"HistoryRequest","subtype":4},)"
                 R"("pre":[{"error":{"code":6,"text":"a"}}],"error":{"code":7,"text":"b"}})");
    const std::string flush = hex("20000000 00000000 18000000 05000000 04") + std::string(15, '\0');
    ASSERT_TRUE(socket->sendAll(flush));
    EXPECT_EQ(readPacket(*socket), hex("1e000000 01000000 02000000 05000000 01000003 06000000 02000001 01 61"));
    EXPECT_EQ(readPacket(*socket), hex("1e000000 03000000 02000000 05000000 01000003 07000000 02000001 01 62"));

    // Withheld until released; delayed.
    peer.command(R"({"cmd":"rule","match":{"type":"HistoryRequest"},"withhold":true})");
    ASSERT_TRUE(socket->sendAll(flush));
    peer.waitFor(ServicePeer::event("withheld"));
    EXPECT_EQ(socket->recvFor(std::chrono::milliseconds(200)), "");
    peer.command(R"({"cmd":"release","reqid":5})");
    EXPECT_EQ(readPacket(*socket).substr(0, 16), hex("1c000000 03000000 01000000 05000000"));

    // Delayed: a ping sent after the request is answered first.
    peer.command(R"({"cmd":"rule","match":{"type":"HistoryRequest"},"delay":0.5})");
    ASSERT_TRUE(socket->sendAll(flush));
    ASSERT_TRUE(socket->sendAll(pingPacket(1, 9)));
    EXPECT_EQ(readPacket(*socket), pingPacket(2, 9));
    EXPECT_EQ(readPacket(*socket).substr(0, 16), hex("1c000000 03000000 01000000 05000000"));
}

// A plan waiting for a login runs once the login's answer has gone out, so
// only when a rule that held the answer back lets it go; with before_ready,
// its packets come ahead of the session-ready packet, which follows them.
TEST_F(StandIn, PlanAfterALoginRunsOnceTheLoginIsAnswered)
{
    struct Case
    {
        const char* plan;
        std::vector<std::string> packets; // in the order they come after the release
    };
    const Case cases[] = {
        {R"({"cmd":"after_login","name":"alice","commands":[{"cmd":"ping"}]})", {"ok", "ready", "self", "ping"}},
        {R"({"cmd":"after_login","name":"alice","before_ready":true,"commands":[{"cmd":"ping"}]})",
         {"ok", "self", "ping", "ready"}},
    };
    // What a packet is: the login's final Ok, the session ready on channel
    // 0, the own user's info or the stand-in's ping.
    const auto kind = [](const std::string& packet) -> std::string {
        if (packet.size() < 32)
            return "short: " + support::toHex(packet);
        if (packet.substr(4, 12) == hex("03000000 01000000 01000000"))
            return "ok";
        if (packet == hex("30000000 00000000 24000000 00000000 02000500") + std::string(28, '\0'))
            return "ready";
        if (packet.substr(8, 4) == hex("24000000") && packet.substr(16, 16) == hex("01000300 00000000 e903000000000000"))
            return "self";
        if (packet.substr(8, 4) == hex("03000000") && packet.substr(24, 4) == hex("01000000"))
            return "ping";
        return support::toHex(packet.substr(0, 32));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        peer.command(R"({"cmd":"rule","match":{"type":"Login"},"hold_final":true})");
        peer.command(c.plan);
        auto socket = upgraded();
        ASSERT_TRUE(socket->sendAll(loginPacket("alice", "tok-1", 1)));
        peer.waitFor(ServicePeer::event("withheld"));
        peer.command(R"({"cmd":"release"})");
        std::vector<std::string> packets;
        for (size_t i = 0; i < c.packets.size(); ++i)
            packets.push_back(kind(readPacket(*socket)));
        EXPECT_EQ(packets, c.packets);
    }
}

// A plan waiting for a packet runs once a client has sent one of that type,
// behind the stand-in's answer to it, and only for the first one.
TEST_F(StandIn, PlanAfterAPacketRunsOnceTheClientSentOne)
{
    const std::string sessionReady = hex("30000000 00000000 24000000 00000000 02000500") + std::string(28, '\0');
    auto socket = loggedIn();
    peer.command(R"({"cmd":"after_packet","type":"Ping","commands":[{"cmd":"session_ready"}]})");
    ASSERT_TRUE(socket->sendAll(pingPacket(1, 5)));
    EXPECT_EQ(readPacket(*socket), pingPacket(2, 5));
    EXPECT_EQ(readPacket(*socket), sessionReady);
    // The ping's plan was used up, and one for another type (22) waits on:
    // further pings bring their echoes alone.
    peer.command(R"({"cmd":"after_packet","type":22,"commands":[{"cmd":"session_ready"}]})");
    for (uint64_t time : {6, 7}) {
        ASSERT_TRUE(socket->sendAll(pingPacket(1, time)));
        EXPECT_EQ(readPacket(*socket), pingPacket(2, time));
    }
}

TEST_F(StandIn, UpgradeSwitches)
{
    // Another status: the reply, then the connection closes.
    peer.command(R"({"cmd":"upgrade","status":403})");
    auto refused = support::connectLoopback(peer.port());
    ASSERT_TRUE(refused->sendAll(kUpgradeRequest));
    bool eof = false;
    EXPECT_THAT(refused->recvUntilClosed(&eof), StartsWith("HTTP/1.1 403 Forbidden\r\n"));
    EXPECT_TRUE(eof);

    // The 101 in three pieces with a ping right behind it.
    peer.command(R"({"cmd":"upgrade","split":3,"trailing":[{"type":"Ping","fixed":{"ping_flags":1}}]})");
    auto split = support::connectLoopback(peer.port());
    ASSERT_TRUE(split->sendAll(kUpgradeRequest));
    const std::string expected = kUpgradeReply + pingPacket(1, 0);
    EXPECT_EQ(split->recvExactly(expected.size()), expected);

    // Closed during the handshake.
    peer.command(R"({"cmd":"upgrade","close":true})");
    auto closed = support::connectLoopback(peer.port());
    ASSERT_TRUE(closed->sendAll(kUpgradeRequest));
    eof = false;
    EXPECT_EQ(closed->recvUntilClosed(&eof), "");
    EXPECT_TRUE(eof);

    // A reply header that never ends.
    peer.command(R"({"cmd":"upgrade","oversize":true})");
    auto oversize = support::connectLoopback(peer.port());
    ASSERT_TRUE(oversize->sendAll(kUpgradeRequest));
    const std::string head = oversize->recvUntilClosed();
    EXPECT_GT(head.size(), 4096u);
    EXPECT_EQ(head.find("\r\n\r\n"), std::string::npos);

    // The request as received is in the log.
    peer.skipAll();
    peer.command(R"({"cmd":"upgrade"})");
    auto plain = upgraded();
    const JSON::Object* upgrade = nullptr;
    for (const auto& record : peer.records())
        if (record->getString("ev", "") == "upgrade")
            upgrade = record.get();
    ASSERT_NE(upgrade, nullptr);
    EXPECT_EQ(upgrade->getString("raw", ""), kUpgradeRequest);
    EXPECT_EQ(upgrade->safeArray("problems").size(), 0u);
}

TEST_F(StandIn, BadUpgradeRequestsAreAnswered400)
{
    for (const std::string& request : {std::string("GET / HTTP/1.1\r\nHost: a\r\n\r\n"),
                                       std::string("POST / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                   "Host: a\r\nSec-WebSocket-Key: Tq3vNc8XbPe2LrJ5wKd7Ym==\r\n\r\n")}) {
        auto socket = support::connectLoopback(peer.port());
        ASSERT_TRUE(socket->sendAll(request));
        EXPECT_THAT(socket->recvUntilClosed(), StartsWith("HTTP/1.1 400 "));
    }
    // An empty request target (two blanks) is accepted.
    auto socket = support::connectLoopback(peer.port());
    std::string request = kUpgradeRequest;
    request.replace(0, request.find(" HTTP"), "GET ");
    ASSERT_TRUE(socket->sendAll(request));
    EXPECT_EQ(socket->recvExactly(kUpgradeReply.size()), kUpgradeReply);
}

TEST_F(StandIn, LargestPacketAndOneByteMore)
{
    auto socket = loggedIn();
    peer.command(R"({"cmd":"send_max"})");
    const std::string largest = readPacket(*socket);
    EXPECT_EQ(largest.size(), 0x800000u);
    EXPECT_EQ(largest.substr(0, 12), hex("00008000 00000000 1b000000"));
    peer.command(R"({"cmd":"send_max","over":true})");
    EXPECT_EQ(socket->recvExactly(16), hex("01008000 00000000 1b000000 00000000"));
}

TEST_F(StandIn, MalformedInputIsLoggedAndTheConnectionGoesOn)
{
    auto socket = loggedIn();
    // A ChatMessage whose text entry (9 bytes announced, 2 there) runs past the packet's end.
    const std::string bad = hex("67000000 00000000 12000000 00000000") + std::string(80, '\0') + hex("0f000001 09 6869");
    ASSERT_TRUE(socket->sendAll(bad));
    const auto& record = logged(18);
    EXPECT_THAT(record.getString("error", ""), HasSubstr("needs 14 bytes, 7 left"));
    ASSERT_TRUE(socket->sendAll(pingPacket(1, 3)));
    EXPECT_EQ(readPacket(*socket), pingPacket(2, 3));

    // A header below 16 bytes ends the connection.
    ASSERT_TRUE(socket->sendAll(hex("0f000000 00000000 03000000 00000000")));
    bool eof = false;
    socket->recvUntilClosed(&eof);
    EXPECT_TRUE(eof);
    EXPECT_THAT(peer.waitFor(ServicePeer::event("closed")).getString("reason", ""), HasSubstr("framing"));

    // So does one above the largest packet (8 MiB), before its body comes.
    auto large = loggedIn();
    ASSERT_TRUE(large->sendAll(hex("01008000 00000000 12000000 05000000")));
    eof = false;
    large->recvUntilClosed(&eof);
    EXPECT_TRUE(eof);
    EXPECT_THAT(peer.waitFor(ServicePeer::event("closed")).getString("reason", ""),
                HasSubstr("packet length 8388609 is above the largest allowed 8388608"));
}

TEST_F(StandIn, SilentStalledAndDropped)
{
    auto socket = loggedIn();
    peer.command(R"({"cmd":"silent"})");
    ASSERT_TRUE(socket->sendAll(pingPacket(1, 1)));
    EXPECT_EQ(socket->recvFor(std::chrono::milliseconds(200)), "");
    peer.command(R"({"cmd":"silent","on":false})");
    peer.command(R"({"cmd":"stall"})");
    ASSERT_TRUE(socket->sendAll(pingPacket(1, 2)));
    EXPECT_EQ(socket->recvFor(std::chrono::milliseconds(200)), "");
    peer.command(R"({"cmd":"stall","on":false})");
    EXPECT_EQ(readPacket(*socket), pingPacket(2, 2));
    peer.command(R"({"cmd":"drop"})");
    bool eof = false;
    socket->recvUntilClosed(&eof);
    EXPECT_TRUE(eof);
}

TEST(StandInTls, UpgradeOverTlsWithTheTestCA)
{
    support::TestCA ca;
    const auto issued = ca.issue("service", {.commonName = "127.0.0.1", .ipAddresses = {"127.0.0.1"}});
    ServicePeer peer({.certFile = issued.chainFile, .keyFile = issued.keyFile});
    support::ChildProcess client({"openssl", "s_client", "-quiet", "-verify_return_error", "-CAfile", ca.caFile(),
                                  "-verify_ip", "127.0.0.1", "-connect",
                                  "127.0.0.1:" + std::to_string(peer.port())});
    client.write(kUpgradeRequest);
    EXPECT_TRUE(client.waitForOutput("HTTP/1.1 101 Switching Protocols", 20000)) << client.output();
    EXPECT_TRUE(peer.waitFor(ServicePeer::event("connect")).getBool("tls", false));
}

} // namespace
