#pragma once
// Hand-written bytes of the packet format and a fixture with a running
// service stand-in, for the tests that drive it through raw sockets.

#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"
#include "JSON/Array.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace peertest {

// Bytes of hexadecimal digits; blanks are passed over.
inline std::string hex(const std::string& digits)
{
    return support::fromHex(digits);
}

inline std::string le(uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

// The upgrade request as the client writes it, and the stand-in's answer
// (the accept value is base64 of SHA-1 of the key and the protocol's GUID).
inline const std::string kUpgradeRequest = "GET /chat HTTP/1.1\r\n"
                                           "Upgrade: websocket\r\n"
                                           "Connection: Upgrade\r\n"
                                           "Host: 127.0.0.1:9\r\n"
                                           "Pragma: no-cache\r\n"
                                           "Cache-Control: no-cache\r\n"
                                           "Sec-WebSocket-Key: Tq3vNc8XbPe2LrJ5wKd7Ym==\r\n"
                                           "Sec-WebSocket-Version: 13\r\n\r\n";
inline const std::string kUpgradeReply = "HTTP/1.1 101 Switching Protocols\r\n"
                                         "Upgrade: websocket\r\n"
                                         "Connection: Upgrade\r\n"
                                         "Sec-WebSocket-Accept: cTGyMzzDfwbRlTVu1rvh9mz7SUs=\r\n\r\n";

// Login (type 5): protocol version, login flag, key 77 = 29, key 6 name,
// key 7 empty credential, key 131 token.
inline std::string loginPacket(const std::string& name, const std::string& token, uint32_t reqid)
{
    const std::string body = hex("1b000100 01000000 4d000003 1d000000 06000001") + le(name.size(), 1) + name +
                             hex("07000001 00 83000001") + le(token.size(), 1) + token;
    return le(16 + body.size(), 4) + hex("00000000 05000000") + le(reqid, 4) + body;
}

// Ping (type 3): time, then the ping flags (1 asks for the echo, 2 is it).
inline std::string pingPacket(uint32_t flags, uint64_t time)
{
    return hex("30000000 00000000 03000000 00000000") + le(time, 8) + le(flags, 4) + std::string(20, '\0');
}

// One whole packet from the socket (empty when none came).
inline std::string readPacket(support::PeerSocket& socket)
{
    std::string header = socket.recvExactly(16);
    if (header.size() < 16)
        return header;
    const uint32_t length = static_cast<uint8_t>(header[0]) | static_cast<uint8_t>(header[1]) << 8 |
                            static_cast<uint8_t>(header[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(header[3])) << 24;
    return header + socket.recvExactly(length - 16);
}

class StandIn : public ::testing::Test
{
protected:
    void SetUp() override { peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"tok-1"})"); }

    // A connection past the upgrade.
    std::unique_ptr<support::PeerSocket> upgraded()
    {
        auto socket = support::connectLoopback(peer.port());
        EXPECT_TRUE(socket && socket->sendAll(kUpgradeRequest));
        EXPECT_EQ(socket->recvExactly(kUpgradeReply.size()), kUpgradeReply);
        return socket;
    }

    // A connection logged in as alice, the packets after the login read.
    std::unique_ptr<support::PeerSocket> loggedIn()
    {
        auto socket = upgraded();
        EXPECT_TRUE(socket->sendAll(loginPacket("alice", "tok-1", 1)));
        for (int i = 0; i < 3; ++i) // Ok, session ready, own user
            readPacket(*socket);
        return socket;
    }

    // The next packet of the type that the stand-in received.
    const JSON::Object& logged(uint32_t type) { return peer.waitFor(support::ServicePeer::packet(type)); }

    support::ServicePeer peer;
};

} // namespace peertest
