// The session core over TLS, verification on, trusting the test CA through
// SSL_CERT_FILE: against the service stand-in directly and through
// tinyproxy's CONNECT tunnel, against openssl s_server -www (which answers
// the upgrade with a web page), and refusing a certificate for another
// name.
#include "LiveClient.h"

#include "ASIO/DefaultHTTPProxy.h"
#include "support/OpenSSLServer.h"
#include "support/ServicePeer.h"
#include "support/TestCA.h"
#include "support/TinyproxyPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace dvltest;
using support::ServicePeer;

namespace {

// One CA per process; the TLS engine reads the variables once.
support::TestCA& testCA()
{
    static support::TestCA ca;
    static const bool pointed = [] {
        setenv("SSL_CERT_FILE", ca.caFile().c_str(), 1);
        setenv("SSL_CERT_DIR", ca.dir().c_str(), 1);
        return true;
    }();
    (void)pointed;
    return ca;
}

const support::TestCA::Issued& localhostCert()
{
    static const support::TestCA::Issued issued =
        testCA().issue("localhost", {.commonName = "localhost", .dnsNames = {"localhost"}});
    return issued;
}

ServicePeer::Options tlsPeer(const support::TestCA::Issued& cert)
{
    return {.certFile = cert.chainFile, .keyFile = cert.keyFile};
}

// The URL names a port: the certificate is still checked against the host.
TEST(TlsService, LoginOverTlsWithAnExplicitPort)
{
    ServicePeer peer(tlsPeer(localhostCert()));
    LiveClient c;
    c.client().connect(LiveClient::settings("WsS://localhost:" + std::to_string(peer.port()) + "/chat"));
    ASSERT_TRUE(c.waitFor("state(5)"));
    const JSON::Object& upgrade = peer.waitFor(ServicePeer::event("upgrade"));
    const std::string raw = upgrade.getString("raw", "");
    EXPECT_NE(raw.find("\r\nHost: localhost:" + std::to_string(peer.port()) + "\r\n"), std::string::npos);
}

TEST(TlsService, ThroughTinyproxy)
{
    ServicePeer peer(tlsPeer(localhostCert()));
    support::TinyproxyPeer proxy;
    ASSERT_TRUE(ASIO::DefaultHTTPProxy::set(Utils::EString(proxy.address().c_str())));
    LiveClient c;
    c.client().connect(LiveClient::settings("wss://localhost:" + std::to_string(peer.port()) + "/"));
    const bool ready = c.waitFor("state(5)");
    ASIO::DefaultHTTPProxy::clear();
    ASSERT_TRUE(ready) << proxy.output();
    EXPECT_NE(proxy.output().find("CONNECT"), std::string::npos);
    EXPECT_EQ(c.client().impl().transport().targetPort(), proxy.port());
}

TEST(TlsService, CertificateForAnotherNameIsRefused)
{
    const support::TestCA::Issued other =
        testCA().issue("other", {.commonName = "other.test", .dnsNames = {"other.test"}});
    ServicePeer peer(tlsPeer(other));
    LiveClient c;
    c.client().connect(LiveClient::settings("wss://localhost:" + std::to_string(peer.port()) + "/"));
    ASSERT_TRUE(c.waitFor("state(0)"));
    EXPECT_EQ(c.calls().count("state(3)"), 0u);
    EXPECT_EQ(c.calls().count("error(Can't connect to chat server.,kind 1,type 3"), 1u);
}

TEST(TlsService, WebServerAnswerIsABadWebSocketResponse)
{
    const support::TestCA::Issued& cert = localhostCert();
    support::OpenSSLServer server({.certFile = cert.chainFile, .keyFile = cert.keyFile, .args = {"-www"}, .workDir = {}});
    LiveClient c;
    c.client().connect(LiveClient::settings("https://localhost:" + std::to_string(server.port()) + "/"));
    ASSERT_TRUE(c.waitFor("state(0)"));
    EXPECT_EQ(c.calls().starting("error"),
              (std::vector<std::string>{"error(Can't connect to chat server.,kind 1,type 3,0x10000,Bad WS response code)"}));
}

} // namespace
