// The CONNECT tunnel: through a real tinyproxy to a plain TCP server and to
// a TLS server (openssl s_server, the TLS transport riding the tunnel), and
// through a scripted proxy on a plain socket for the replies a real proxy
// will not give on demand (split replies, bytes behind the header, an
// oversize or malformed header). Also the target check that keeps the
// CONNECT line clean, and the process-wide default proxy.

#include "HttpLoaderPeers.h"
#include "TlsTestSupport.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/DefaultHTTPProxy.h"
#include "ASIO/HTTPProxyTransport.h"
#include "Exception.h"
#include "Log/Log.h"
#include "SSL/SSLEngine.h"
#include "SSL/XSSLClientTransport.h"
#include "Utils/Buffer.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/LoopbackPeer.h"
#include "support/MemoryStream.h"
#include "support/OpenSSLServer.h"
#include "support/RecordingProtocol.h"
#include "support/RunUntil.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::Journal;
using support::RecordingProtocol;
using support::waitUntil;
using namespace std::chrono_literals;

// A recording protocol behind a proxy transport on a client connection, on
// the loop of the fixture.
class ProxyTunnelTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_tcp)
            m_loop.run([this] {
                m_tcp->close();
                m_tcp.reset();
            });
    }

    // Tunnels an echoing recording protocol to host:port.
    void open(const std::string& host, uint32_t port, uint16_t proxyPort)
    {
        openWith(host, port, proxyPort, [this] {
            m_upper = new RecordingProtocol(m_journal, {.echo = true});
            return m_upper;
        });
    }

    // Tunnels the protocol makeUpper gives (called on the loop).
    void openWith(const std::string& host, uint32_t port, uint16_t proxyPort,
                  const std::function<Protocols::IProtocol*()>& makeUpper)
    {
        m_loop.run([&] {
            auto* tunnel = new ASIO::HTTPProxyTransport(m_loop.io(), makeUpper());
            tunnel->targetHost = host;
            tunnel->targetPort = port;
            m_tcp = boost::make_shared<ASIO::ClientConnection>(m_loop.io(), tunnel, "ClientConnection");
            m_tcp->connect("127.0.0.1", proxyPort, 10);
        });
    }

    bool closed() { return waitUntil([this] { return m_journal->count("closed") == 1; }); }

    // True when the upper protocol now sits right on the TCP connection.
    bool upperOnTcp()
    {
        return m_loop.run([this] {
            return m_tcp->protocol == m_upper && m_upper->stream == m_tcp.get() && m_tcp->getTopStream() == m_tcp.get();
        });
    }

    support::LoopThread m_loop;
    std::shared_ptr<Journal> m_journal = std::make_shared<Journal>();
    RecordingProtocol* m_upper = nullptr;
    boost::shared_ptr<ASIO::ClientConnection> m_tcp;
};

TEST_F(ProxyTunnelTest, TinyproxyTunnelsToTheServerAndHandsOverTheFirstBytes)
{
    HttpTest::TinyproxyPeer proxy;
    support::LoopbackListener server;
    open("127.0.0.1", server.port(), proxy.port());

    // The server speaks first: whatever arrived with the proxy's 200 must
    // still reach the protocol above, and before anything else.
    auto peer = server.accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->sendAll("hello-first"));
    EXPECT_EQ(peer->recvExactly(11), "hello-first"); // echoed by the protocol above
    ASSERT_TRUE(peer->sendAll("second"));
    EXPECT_EQ(peer->recvExactly(6), "second");

    EXPECT_EQ(m_journal->received(), "hello-firstsecond");
    EXPECT_EQ(m_journal->entries().front(), "connected");
    EXPECT_EQ(m_journal->count("error"), 0u);
    EXPECT_TRUE(upperOnTcp());

    peer.reset(); // the server hangs up: the protocol hears it from the TCP stream
    ASSERT_TRUE(closed());
}

TEST_F(ProxyTunnelTest, TinyproxyCarriesTlsToAnOpensslServer)
{
    tlstest::testCA();
    tlstest::RecordingListener::installed().clear();
    const auto& certificate = tlstest::certificate(tlstest::Kind::Good);
    support::OpenSSLServer server({certificate.certFile, certificate.keyFile, {}, {}});
    HttpTest::TinyproxyPeer proxy;

    XSSLClientTransport* tls = nullptr;
    openWith("127.0.0.1", server.port(), proxy.port(), [&] {
        // The certificate names 127.0.0.1 among its addresses.
        // It greets the server as soon as the link through the tunnel is up.
        tls = SSLEngine::instance().createClientTransport(
            m_loop.io(), new RecordingProtocol(m_journal, {.greeting = "hello through the tunnel\n"}), "127.0.0.1");
        return tls;
    });
    ASSERT_TRUE(waitUntil([&] { return m_journal->count("connected") + m_journal->count("closed") > 0; }));
    ASSERT_EQ(m_journal->count("connected"), 1u) << proxy.output() << server.process().output();
    EXPECT_TRUE(server.process().waitForOutput("hello through the tunnel", 10000)) << server.process().output();
    server.process().write("hello back\n");
    EXPECT_TRUE(waitUntil([&] { return m_journal->received() == "hello back\n"; })) << m_journal->received();

    // The TLS transport now sits right on the TCP connection to the proxy.
    EXPECT_TRUE(m_loop.run([&] { return m_tcp->protocol == tls && tls->lower() == m_tcp; }));
    EXPECT_TRUE(tlstest::RecordingListener::installed().questions().empty());
    EXPECT_EQ(m_journal->count("error"), 0u);
}

TEST_F(ProxyTunnelTest, TinyproxyAsksForCredentials)
{
    HttpTest::TinyproxyPeer proxy("BasicAuth someone secret\n");
    support::LogCapture log(Log::FLT);
    open("127.0.0.1", 9, proxy.port());

    ASSERT_TRUE(closed());
    const std::vector<std::string> errors = m_journal->entries("error:");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "error:1:-1:HTTP Proxy decline connection to [127.0.0.1:9] with status 407, "
                         "reason: Proxy Authentication Required");
    EXPECT_EQ(m_journal->count("connected"), 0u);
    EXPECT_EQ(log.matching("Exception in ClientConnection::onDataReceived - HTTP Proxy decline").size(), 1u);
}

struct ScriptedReply
{
    const char* name;
    std::vector<std::string> pieces; // sent with a pause in between
    std::string error;               // expected error entry; empty: the tunnel opens
    std::string serverFirst;         // bytes behind the header, read first by the protocol above
};

std::string oversizeReply()
{
    std::string reply = "HTTP/1.1 200 OK\r\nX-Padding: ";
    reply.resize(ASIO::HTTPProxyTransport::kReplyBufferSize, 'p');
    return reply;
}

std::vector<ScriptedReply> scriptedReplies()
{
    const std::string oversize = oversizeReply();
    return {
        {"split inside the empty line",
         {"HTTP/1.1 200 Connection", " established\r\nVia: test\r", "\n\r", "\nserver-first"},
         "",
         "server-first"},
        {"bytes behind the header in one segment", {"HTTP/1.0 200 OK\r\n\r\nserver-first"}, "", "server-first"},
        {"nothing behind the header", {"HTTP/1.1 200 OK\r\n\r\n"}, "", ""},
        {"proxy wants credentials",
         {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n"},
         "error:1:-1:HTTP Proxy decline connection to [example.org:443] with status 407, "
         "reason: Proxy Authentication Required",
         ""},
        {"reply header too large", {oversize}, "error:1:-1:HTTP Proxy response too large[4096]:\r\n" + oversize, ""},
        {"malformed status line", {"nonsense\r\n\r\n"}, "error:1:-1:Bad first line 'nonsense' in HTTP response", ""},
    };
}

TEST_F(ProxyTunnelTest, ScriptedProxyReplies)
{
    const std::string request = "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n";
    for (const ScriptedReply& c : scriptedReplies()) {
        SCOPED_TRACE(c.name);
        m_journal = std::make_shared<Journal>();
        support::LoopbackListener proxy;
        open("example.org", 443, proxy.port());
        auto peer = proxy.accept();
        ASSERT_TRUE(peer);
        // Exactly the request line, one Host line and the empty line.
        EXPECT_EQ(peer->recvExactly(request.size()), request);
        for (const std::string& piece : c.pieces) {
            ASSERT_TRUE(peer->sendAll(piece));
            std::this_thread::sleep_for(20ms);
        }
        if (c.error.empty()) {
            EXPECT_EQ(peer->recvExactly(c.serverFirst.size()), c.serverFirst);
            ASSERT_TRUE(peer->sendAll("more"));
            EXPECT_EQ(peer->recvExactly(4), "more");
            EXPECT_EQ(m_journal->received(), c.serverFirst + "more");
            EXPECT_TRUE(upperOnTcp());
            EXPECT_EQ(m_journal->count("error"), 0u);
        } else {
            ASSERT_TRUE(closed());
            EXPECT_EQ(m_journal->entries("error:"), std::vector<std::string>{c.error});
            bool eof = false;
            peer->recvUntilClosed(&eof);
            EXPECT_TRUE(eof);
        }
        TearDown();
    }
}

TEST_F(ProxyTunnelTest, TargetThatWouldBreakTheRequestLineIsNeverSent)
{
    support::LoopbackListener proxy;
    open("evil.org:443 HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET / HTTP/1.1\r\nHost: x", 443, proxy.port());
    auto peer = proxy.accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(closed());
    const std::vector<std::string> errors = m_journal->entries("error:");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("error:4:-1:HTTPProxyTransport - invalid target [evil.org%3A443%20HTTP", 0), 0u)
        << errors[0];
    bool eof = false;
    EXPECT_EQ(peer->recvUntilClosed(&eof), "");
    EXPECT_TRUE(eof);
}

TEST(HTTPProxyTransport, TargetCheck)
{
    const struct
    {
        const char* host;
        uint32_t port;
        bool valid;
    } cases[] = {
        {"example.org", 443, true},       {"10.1.2.3", 8080, true},    {"my_host-1.local", 1, true},
        {"[::1]", 443, true},             {"[2001:db8::1]", 65535, true},
        {"", 443, false},                 {"example.org", 0, false},   {"example.org", 65536, false},
        {"a b", 80, false},               {"a\r\nb", 80, false},       {"user@host", 80, false},
        {"host/path", 80, false},         {"host:80", 80, false},      {"::1", 443, false},
        {"[::1", 443, false},             {"[]", 443, false},          {"[::1]x", 443, false},
        {"h\x7f", 80, false},             {"h\xc3\xa9", 80, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ASIO::HTTPProxyTransport::isValidTarget(c.host, c.port), c.valid) << c.host << ":" << c.port;
    EXPECT_FALSE(ASIO::HTTPProxyTransport::isValidTarget(std::string(256, 'a'), 80));
    EXPECT_TRUE(ASIO::HTTPProxyTransport::isValidTarget(std::string(255, 'a'), 80));
}

TEST(HTTPProxyTransport, RefusesUseAsAStreamAndIgnoresALateHandOver)
{
    boost::asio::io_context io;
    auto journal = std::make_shared<Journal>();
    auto* upper = new RecordingProtocol(journal, {});
    auto* tunnel = new ASIO::HTTPProxyTransport(io, upper);
    tunnel->targetHost = "example.org";
    tunnel->targetPort = 443;
    auto tcp = support::MemoryStream::create(io, tunnel, "MemoryStream");

    ASSERT_TRUE(support::runOn(io, [&] {
        EXPECT_EQ(support::raisedText([&] { tunnel->requestData(nullptr, 1); }),
                  "HTTPProxyTransport::requestData() - not allowed");
        EXPECT_EQ(support::raisedText([&] { tunnel->sendBuffer(new Utils::Buffer(4)); }), // released, not leaked
                  "HTTPProxyTransport::sendBuffer() - not allowed");
    }));

    // The proxy said yes, but the connection closed before the posted
    // hand-over ran: the protocol above stays where it was.
    support::LogCapture log(Log::DBG);
    tcp->connect();
    support::MemoryStream::run(io);
    auto self = boost::static_pointer_cast<ASIO::HTTPProxyTransport>(tunnel->shared_from_this());
    ASSERT_TRUE(support::runOn(io, [&] {
        tcp->close();
        ASIO::HTTPProxyTransport::completeProxyConnection(tcp, self);
    }));
    EXPECT_EQ(log.matching("- stream or/and transport was closed").size(), 1u);
    EXPECT_EQ(tcp->protocol, static_cast<Protocols::IProtocol*>(tunnel));
    EXPECT_EQ(upper->stream, nullptr);
    EXPECT_EQ(journal->entries(), std::vector<std::string>{"closed"});
    self.reset();
    tcp.reset();
    EXPECT_TRUE(journal->released);
}

TEST(DefaultHTTPProxy, ParsesHostAndPortAndKeepsTheOldValueOnBadText)
{
    const struct
    {
        const char* text;
        bool ok;
        const char* host;
        uint32_t port;
    } cases[] = {
        {"proxy.local:3128", true, "proxy.local", 3128},
        {"10.0.0.1:8080", true, "10.0.0.1", 8080},
        {"proxy.local:", false, "", 0},
        {":3128", false, "", 0},
        {"proxy.local", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        ASIO::HTTPProxyAddress parsed;
        EXPECT_EQ(ASIO::HTTPProxyAddress::parse(c.text, parsed), c.ok) << c.text;
        EXPECT_EQ(parsed.host, c.host) << c.text;
        EXPECT_EQ(parsed.port, c.port) << c.text;
    }

    support::LogCapture log(Log::PNC);
    EXPECT_FALSE(ASIO::DefaultHTTPProxy::get().isSet());
    EXPECT_TRUE(ASIO::DefaultHTTPProxy::set("proxy.local:3128"));
    EXPECT_FALSE(ASIO::DefaultHTTPProxy::set("no-port"));
    const ASIO::HTTPProxyAddress current = ASIO::DefaultHTTPProxy::get();
    EXPECT_EQ(current.host, "proxy.local");
    EXPECT_EQ(current.port, 3128u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"PNC BaseHTTPLoader - malformend default proxy address [no-port]"});
    ASIO::DefaultHTTPProxy::clear();
    EXPECT_FALSE(ASIO::DefaultHTTPProxy::get().isSet());
}

} // namespace
