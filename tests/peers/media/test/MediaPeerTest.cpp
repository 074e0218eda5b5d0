// Smoke tests of support::MediaPeer: the stand-in comes up plain and with
// TLS, answers commands, echoes RTP and serves the upgrade; the bytes are
// written here by hand, without the client's own protocol code.

#include "support/HttpAnswer.h"
#include "support/LoopbackPeer.h"
#include "support/MediaPeer.h"
#include "support/TestCA.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

using namespace std::chrono_literals;

// Turns a failed wait into readable assertion output: a null record gives "(none)" instead of
// being dereferenced.
std::string ev(const JSON::Object* record)
{
    return record ? record->getString("ev", "") : "(none)";
}

// A masked WebSocket text frame of a short payload (below 126 bytes).
std::string clientTextFrame(const std::string& payload)
{
    // WebSocket requires client frames to be masked; a fixed mask keeps the sent bytes the same on
    // each run.
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    // 0x81 is a final text frame. The second byte joins the mask bit with a 7-bit length, so the
    // 117-byte hello below gives 0x80 | 117 = 0xF5. From 126 on, the length bits would announce an
    // extended length field, which is not written here.
    std::string frame = {char(0x81), char(0x80 | payload.size())};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < payload.size(); ++i)
        frame.push_back(char(payload[i] ^ mask[i % 4]));
    return frame;
}

std::string upgradeRequest(const std::string& path, uint16_t port)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

// Reads up to the end of an HTTP header.
std::string readHeader(support::PeerSocket& socket)
{
    // Reading one byte at a time stops exactly behind the blank line, so a frame sent right after
    // the header stays in the socket for the next read. An empty read ends the loop, and the
    // caller gets whatever part of the header had come.
    std::string header;
    while (header.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = socket.recvExactly(1);
        if (byte.empty())
            break;
        header += byte;
    }
    return header;
}

TEST(MediaPeer, StartsPlainAndAnswersCommands)
{
    support::MediaPeer peer;
    EXPECT_FALSE(peer.tls());
    EXPECT_NE(peer.wsPort(), 0);
    // RTP conventionally takes an even port and RTCP the odd one above it.
    EXPECT_EQ(peer.udpPort() % 2, 0);
    EXPECT_EQ(peer.rtcpPort(), peer.udpPort() + 1);
    EXPECT_EQ(peer.url("/conf/"), "ws://127.0.0.1:" + std::to_string(peer.wsPort()) + "/conf/");

    const JSON::Object* status = peer.command(R"({"cmd":"status"})");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->getBool("ok", false));
    // An unknown command still gets a record. The defaults passed to getBool are the opposite of
    // what is expected, so a record without "ok" fails the test in both places.
    const JSON::Object* bad = peer.command(R"({ "cmd": "no-such-command" })");
    ASSERT_NE(bad, nullptr);
    EXPECT_FALSE(bad->getBool("ok", true));
    EXPECT_EQ(bad->getString("error", ""), "unknown command \"no-such-command\"");

    // No client has connected, so the wait must run out and give null. The 5 s bound leaves a slow
    // machine ample room above the 200 ms asked for, yet still catches a wait that ignores its
    // timeout.
    const size_t from = peer.mark();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(peer.waitForEvent("hello", from, 200ms), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(MediaPeer, EchoesRtp)
{
    support::MediaPeer peer;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(peer.udpPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // The 12-byte RTP header by hand: version 2 without padding, extension or extra sources,
    // payload type 9, sequence number 1, timestamp 160 and SSRC 0x01020304. With 160 payload bytes
    // the datagram is 172 bytes long.
    std::string packet = {char(0x80), char(9), 0, 1, 0, 0, 0, char(160), 1, 2, 3, 4};
    packet.append(160, char(0x5a));
    ASSERT_EQ(sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(packet.size()));
    // UDP may lose the packet or the echo; poll puts a limit on the wait, where recv alone would
    // block the test for good.
    pollfd wait{fd, POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 20000), 1);
    char echoed[1500];
    const ssize_t n = recv(fd, echoed, sizeof echoed, 0);
    close(fd);
    // A failed recv returns -1, which becomes an empty string here and so a plain mismatch, not a
    // huge size.
    EXPECT_EQ(std::string(echoed, n > 0 ? size_t(n) : 0), packet);

    // The record describes the packet as parsed: payloadSize leaves out the header, 172 - 12 =
    // 160.
    const JSON::Object* rtp = peer.waitForEvent("rtp");
    ASSERT_NE(rtp, nullptr);
    EXPECT_EQ(rtp->getUInt("pt", 0), 9u);
    EXPECT_EQ(rtp->getUInt("ssrc", 0), 0x01020304u);
    EXPECT_EQ(rtp->getUInt("payloadSize", 0), 160u);
}

TEST(MediaPeer, ServesTheUpgradeAndGreets)
{
    // The hello sent below has to repeat this target and token for targetOk and tokenOk to be
    // true.
    support::MediaPeer peer({.target = "12_345", .token = "t0ken"});
    {
        // The bare /conf/ path is refused although the rest of the request is a valid upgrade. The
        // block closes this connection before the next one is opened.
        auto socket = support::connectLoopback(peer.wsPort());
        ASSERT_NE(socket, nullptr);
        ASSERT_TRUE(socket->sendAll(upgradeRequest("/conf/", peer.wsPort())));
        EXPECT_EQ(readHeader(*socket).substr(0, 12), "HTTP/1.1 404");
    }
    auto socket = support::connectLoopback(peer.wsPort());
    ASSERT_NE(socket, nullptr);
    ASSERT_TRUE(socket->sendAll(upgradeRequest("/conf/ws2sip.new", peer.wsPort())));
    ASSERT_EQ(readHeader(*socket).substr(0, 12), "HTTP/1.1 101");
    // The frame goes out only after the 101 has been read, since WebSocket data may not precede
    // the end of the handshake.
    ASSERT_TRUE(socket->sendAll(clientTextFrame(
        R"(<frame id="1" ack="0"><hello to="12_345" fromName="" fromNumber="" userToken="t0ken" version="65543" ua="" /></frame>)")));

    const JSON::Object* hello = peer.waitForEvent("hello");
    ASSERT_NE(hello, nullptr) << ev(hello);
    // The log shows the target with its tail masked; whether the full value matched is told by
    // targetOk alone.
    EXPECT_EQ(hello->getString("to", ""), "12_***");
    EXPECT_TRUE(hello->getBool("targetOk", false));
    EXPECT_TRUE(hello->getBool("tokenOk", false));

    // The welcome comes back as an unmasked text frame.
    const std::string head = socket->recvExactly(2);
    ASSERT_EQ(head.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(head[0]), 0x81);
    size_t length = static_cast<unsigned char>(head[1]);
    // A value below 0x80 means the mask bit is clear, as it must be from a server, and that the
    // byte is the length itself.
    ASSERT_LT(length, 0x80u);
    // 126 announces a 16-bit length in network byte order: the bytes 0x01 0x2C would give 1 * 256
    // + 44 = 300.
    if (length == 126) {
        const std::string ext = socket->recvExactly(2);
        length = static_cast<unsigned char>(ext[0]) * 256u + static_cast<unsigned char>(ext[1]);
    }
    const std::string welcome = socket->recvExactly(length);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The sid behind it is left unchecked.
    EXPECT_EQ(welcome.rfind(R"(<frame id="1" ack="1"><welcome sid=")", 0), 0u) << welcome;
}

TEST(MediaPeer, ServesTlsWithACertificateOfTheTestCA)
{
    support::TestCA ca;
    const auto leaf = ca.issue("media", {.commonName = "127.0.0.1", .ipAddresses = {"127.0.0.1"}});
    support::MediaPeer peer({.certFile = leaf.certFile, .keyFile = leaf.keyFile});
    EXPECT_TRUE(peer.tls());
    EXPECT_EQ(peer.url("/x/").substr(0, 6), "wss://");
    // An HTTP status line can only arrive once the TLS handshake is done, so even a 404 for an
    // unserved path shows that TLS works.
    const support::HttpAnswer answer =
        support::curl("--cacert '" + ca.caFile() + "' 'https://127.0.0.1:" + std::to_string(peer.wsPort()) + "/x'");
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 404 Not Found");
}

} // namespace
