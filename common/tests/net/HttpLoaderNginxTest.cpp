// The HTTP loader against nginx, over plain HTTP and over TLS with a
// certificate of the test CA (verification on, the CA trusted through
// SSL_CERT_FILE): downloads, HEAD and 204, redirects, authorisation checked
// by the server, the node peer's odd replies passed through nginx, and what
// TLS adds (no downgrade, the certificate checked, openConnection).

#include "ASIO/ClientConnection.h"
#include "ASIO/DefaultHTTPProxy.h"
#include "ASIO/HTTPLoader.h"
#include "ASIO/IOStream.h"
#include "HttpLoaderPeers.h"
#include "Log/Log.h"
#include "Protocols/HTTP/AuthBaseHTTP.h"
#include "Protocols/HTTP/AuthBearerHTTP.h"
#include "Protocols/HTTP/Method.h"
#include "Protocols/HTTP/OpenConnection.h"
#include "Protocols/HTTP/URL.h"
#include "TlsTestSupport.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/RecordingProtocol.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using HttpTest::NginxPeer;
using HttpTest::NodePeer;
using HttpTest::TestLoader;
using HttpTest::pattern;
using Outcome = TestLoader::Outcome;

constexpr uint32_t kFinished = ASIO::BaseHTTPLoader::FINISHED;
constexpr uint32_t kFailed = ASIO::BaseHTTPLoader::FAILED;

// A server certificate for 127.0.0.1 and localhost, issued by the test CA.
const support::TestCA::Issued& serverCertificate()
{
    static const support::TestCA::Issued issued = tlstest::testCA().issue(
        "loader", {.commonName = "localhost", .dnsNames = {"localhost"}, .ipAddresses = {"127.0.0.1"}});
    return issued;
}

std::string serverLines(uint16_t nodePort)
{
    return "    location /basic/ { auth_basic \"loader\"; auth_basic_user_file $document_root/../htpasswd; }\n"
           "    location /bearer/ { if ($http_authorization != \"Bearer tok-123\") { return 401; } }\n"
           "    location = /moved { return 302 /files/hello.txt#part; }\n"
           "    location = /moved-here { return 302 $scheme://127.0.0.1:$server_port/bearer/hello.txt; }\n"
           "    location = /moved-away { return 302 $scheme://localhost:$server_port/bearer/hello.txt; }\n"
           "    location = /downgrade { return 302 http://127.0.0.1:1/files/hello.txt; }\n"
           "    location = /empty { return 204; }\n"
           "    location /node/ { proxy_pass http://127.0.0.1:" +
           std::to_string(nodePort) + "/; proxy_http_version 1.1; proxy_buffering off; }\n";
}

std::unique_ptr<NginxPeer> startNginx(bool tls, uint16_t nodePort)
{
    NginxPeer::Options options;
    options.serverLines = serverLines(nodePort);
    if (tls) {
        options.certChainFile = serverCertificate().chainFile;
        options.keyFile = serverCertificate().keyFile;
    }
    auto nginx = std::make_unique<NginxPeer>(options);
    nginx->dir().write("htpasswd", "Aladdin:{PLAIN}open sesame\n");
    for (const char* folder : {"files", "bearer", "basic"})
        nginx->writeFile(std::string(folder) + "/hello.txt", "hello");
    nginx->writeFile("files/big.bin", pattern(3 * 1024 * 1024 + 17));
    return nginx;
}

class HttpLoaderNginxTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        tlstest::testCA(); // trust the test CA before any TLS context exists
        m_nginx = startNginx(GetParam(), m_node.port());
    }
    RefObj::Ptr<TestLoader> loader(ASIO::HTTPLoader::Plugin* plugin = nullptr)
    {
        return RefObj::Ptr<TestLoader>(new TestLoader(m_loop.io(), plugin));
    }
    Outcome load(const std::string& path, ASIO::HTTPLoader::Plugin* plugin = nullptr)
    {
        return TestLoader::load(loader(plugin), m_nginx->url(path));
    }

    support::LoopThread m_loop;
    NodePeer m_node;
    std::unique_ptr<NginxPeer> m_nginx;
};

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, HttpLoaderNginxTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST_P(HttpLoaderNginxTest, Downloads)
{
    support::LogCapture log(Log::INF);
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "held");
        auto l = loader();
        l->setStreaming(streamed);
        const Outcome o = TestLoader::load(l, m_nginx->url("/files/big.bin"));
        EXPECT_EQ(o.state, kFinished) << o.errorText;
        EXPECT_EQ(o.body.size(), 3u * 1024 * 1024 + 17);
        EXPECT_TRUE(o.body == pattern(3 * 1024 * 1024 + 17)) << "body differs";
        if (streamed) {
            EXPECT_LE(o.largestCapacity, 256u * 1024);
        }
    }
    EXPECT_EQ(load("/files/hello.txt").body, "hello");
    EXPECT_EQ(log.matching("SSL handshake completed").size(), GetParam() ? 3u : 0u);
}

TEST_P(HttpLoaderNginxTest, RepliesWithoutBody)
{
    auto head = loader();
    head->setMethod(Protocols::HTTP::Method::HEAD);
    const Outcome o = TestLoader::load(head, m_nginx->url("/files/big.bin"));
    EXPECT_EQ(o.state, kFinished);
    EXPECT_EQ(o.body, "");
    const Outcome empty = load("/empty");
    EXPECT_EQ(empty.state, kFinished);
    EXPECT_EQ(empty.status, 204u);
}

TEST_P(HttpLoaderNginxTest, RedirectsAndStatus)
{
    const Outcome moved = load("/moved");
    EXPECT_EQ(moved.state, kFinished) << moved.errorText;
    EXPECT_EQ(moved.body, "hello");
    const Outcome missing = load("/files/missing.txt");
    EXPECT_EQ(missing.state, kFailed);
    EXPECT_EQ(missing.errorType, ASIO::BaseHTTPLoader::SERVER_ERROR);
    EXPECT_EQ(missing.errorText, "Bad HTTP response status 404 [Not Found]");
}

TEST_P(HttpLoaderNginxTest, AuthorizationCheckedByTheServer)
{
    struct Case
    {
        const char* what;
        std::function<ASIO::HTTPLoader::Plugin*()> plugin;
        const char* path;
        bool accepted;
    };
    const Case cases[] = {
        {"basic", [] { return new Auth::BaseHTTP("Aladdin", "open sesame"); }, "/basic/hello.txt", true},
        {"basic, wrong password", [] { return new Auth::BaseHTTP("Aladdin", "sesame"); }, "/basic/hello.txt", false},
        {"none", [] { return nullptr; }, "/basic/hello.txt", false},
        {"bearer", [] { return new Auth::BearerHTTP("tok-123"); }, "/bearer/hello.txt", true},
        {"bearer, wrong token", [] { return new Auth::BearerHTTP("tok-124"); }, "/bearer/hello.txt", false},
        // The credentials follow a redirect on the same server, and only there.
        {"bearer, same server", [] { return new Auth::BearerHTTP("tok-123"); }, "/moved-here", true},
        {"bearer, other host", [] { return new Auth::BearerHTTP("tok-123"); }, "/moved-away", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = load(c.path, c.plugin());
        EXPECT_EQ(o.state, c.accepted ? kFinished : kFailed) << o.errorText;
        if (c.accepted)
            EXPECT_EQ(o.body, "hello");
        else
            EXPECT_EQ(o.errorText, "Bad HTTP response status 401 [Unauthorized]");
    }
}

TEST_P(HttpLoaderNginxTest, OddRepliesPassedOnByNginx)
{
    // nginx re-frames what the node peer sends: a body ended by the close
    // becomes chunked, bytes sent one at a time arrive in small pieces.
    struct Case
    {
        std::string path;
        size_t size;
    };
    const Case cases[] = {
        {"/node/close?n=70000", 70000},
        {"/node/bytewise?mode=close&n=200", 200},
        {"/node/bytewise?mode=chunked&n=200", 200},
        {"/node/chunked?n=100000&chunk=999", 100000},
    };
    for (const Case& c : cases) {
        for (bool streamed : {false, true}) {
            SCOPED_TRACE(c.path + (streamed ? " streamed" : " held"));
            auto l = loader();
            l->setStreaming(streamed);
            const Outcome o = TestLoader::load(l, m_nginx->url(c.path));
            EXPECT_EQ(o.state, kFinished) << o.errorText;
            EXPECT_TRUE(o.body == pattern(c.size)) << "body differs, " << o.body.size() << " bytes";
        }
    }
}

TEST_P(HttpLoaderNginxTest, ThroughAProxy)
{
    // https goes through a CONNECT tunnel, plain http as absolute-form
    // requests; either way the server sees the loader's request unchanged.
    HttpTest::TinyproxyPeer proxy;
    auto l = loader();
    l->setProxyAddress(proxy.address());
    const Outcome big = TestLoader::load(l, m_nginx->url("/files/big.bin"));
    EXPECT_EQ(big.state, kFinished) << big.errorText;
    EXPECT_TRUE(big.body == pattern(3 * 1024 * 1024 + 17)) << "body differs";

    // Loaders made while a default proxy is set start with it.
    ASIO::BaseHTTPLoader::setDefaultProxy(Utils::EString(proxy.address()));
    const Outcome basic = load("/basic/hello.txt", new Auth::BaseHTTP("Aladdin", "open sesame"));
    ASIO::DefaultHTTPProxy::clear();
    EXPECT_EQ(basic.state, kFinished) << basic.errorText;
    EXPECT_EQ(basic.body, "hello");

    // The proxy logs a request after it has served it: wait for the line.
    const std::string port = std::to_string(m_nginx->port());
    const std::string expected =
        GetParam() ? "CONNECT 127.0.0.1:" + port : "GET http://127.0.0.1:" + port + "/basic/hello.txt";
    std::string seen;
    EXPECT_TRUE(support::waitUntil([&] {
        seen = proxy.output();
        return seen.find(expected) != std::string::npos;
    })) << seen;
}

// What TLS adds ---------------------------------------------------------------------

class HttpLoaderTlsTest : public ::testing::Test
{
protected:
    void SetUp() override { tlstest::testCA(); }
    RefObj::Ptr<TestLoader> loader(ASIO::HTTPLoader::Plugin* plugin = nullptr)
    {
        return RefObj::Ptr<TestLoader>(new TestLoader(m_loop.io(), plugin));
    }

    support::LoopThread m_loop;
    NodePeer m_node;
};

TEST_F(HttpLoaderTlsTest, RedirectToPlainHTTPIsRefused)
{
    auto nginx = startNginx(true, m_node.port());
    support::LogCapture log(~0u);
    const Outcome o = TestLoader::load(loader(new Auth::BearerHTTP("tok-123")), nginx->url("/downgrade"));
    EXPECT_EQ(o.state, kFailed);
    EXPECT_EQ(o.errorType, ASIO::BaseHTTPLoader::SERVER_ERROR);
    EXPECT_EQ(o.errorText, "Redirect from https://127.0.0.1:" + std::to_string(nginx->port()) +
                               "/downgrade to http://127.0.0.1:1/files/hello.txt refused: it leaves TLS");
    // Nothing was sent to the plain address.
    EXPECT_TRUE(log.matching("127.0.0.1:1]").empty());
}

TEST_F(HttpLoaderTlsTest, AProxyThatRefusesTheTunnelFailsTheLoad)
{
    auto nginx = startNginx(true, m_node.port());
    HttpTest::TinyproxyPeer proxy("ConnectPort 1\n"); // tunnels to port 1 only
    auto l = loader();
    l->setProxyAddress(proxy.address());
    const Outcome o = TestLoader::load(l, nginx->url("/files/hello.txt"));
    EXPECT_EQ(o.state, kFailed);
    EXPECT_EQ(o.errorType, ASIO::BaseHTTPLoader::NETWORK_ERROR);
    EXPECT_EQ(o.errorText.rfind("HTTP Proxy decline connection to [127.0.0.1:" + std::to_string(nginx->port()) +
                                    "] with status 403",
                                0),
              0u)
        << o.errorText;
}

TEST_F(HttpLoaderTlsTest, TheServerCertificateIsChecked)
{
    // A certificate for another name: the handshake completes, the check
    // refuses it, and the request is never sent.
    NginxPeer::Options options;
    options.certChainFile = tlstest::certificate(tlstest::Kind::Sni).chainFile;
    options.keyFile = tlstest::certificate(tlstest::Kind::Sni).keyFile;
    NginxPeer nginx(options);
    nginx.writeFile("hello.txt", "hello");
    support::LogCapture log(Log::IO2);
    const Outcome o = TestLoader::load(loader(new Auth::BearerHTTP("tok-123")), nginx.url("/hello.txt"));
    EXPECT_EQ(o.state, kFailed);
    EXPECT_EQ(o.errorType, ASIO::BaseHTTPLoader::NETWORK_ERROR);
    EXPECT_NE(o.errorText.find("certificate verification failed"), std::string::npos) << o.errorText;
    EXPECT_TRUE(log.matching("send request").empty());
}

TEST_F(HttpLoaderTlsTest, OpenConnectionPutsTLSUnderTheProtocol)
{
    auto nginx = startNginx(true, m_node.port());
    for (const std::string& url : {nginx->url("/files/hello.txt"), m_node.url("/sized?n=5")}) {
        SCOPED_TRACE(url);
        auto journal = std::make_shared<support::Journal>();
        auto* protocol = new support::RecordingProtocol(journal, {});
        const Protocols::HTTP::URL parsed(url);
        auto connection = m_loop.run([&] { return Protocols::HTTP::openConnection(parsed, m_loop.io(), protocol, 20); });
        ASSERT_TRUE(support::waitUntil([&] { return journal->count("connected") == 1; }));
        m_loop.run([&] {
            std::string request = "GET " + parsed.path().toString() + " HTTP/1.1\r\nHost: " +
                                  parsed.host().toString() + "\r\nConnection: close\r\n\r\n";
            protocol->stream->sendString(request);
        });
        ASSERT_TRUE(support::waitUntil([&] { return journal->count("closed") == 1; }));
        const std::string received = journal->received();
        EXPECT_EQ(received.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(received.substr(received.size() - 5), url == m_node.url("/sized?n=5") ? pattern(5) : "hello");
        m_loop.run([&] { connection.reset(); });
    }
}

} // namespace
