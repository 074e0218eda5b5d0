// TLS client transports over real TCP against `openssl s_server`: both
// protocol versions, server-name indication, a certificate the real peer
// presents, back-pressure against a flooding server, bulk integrity, and
// close_notify in both directions.

#include "TlsTestSupport.h"

#include "ASIO/Connection.h"
#include "ASIO/ConnectionSocket.h"
#include "Log/Log.h"
#include "SSL/XSSLClientTransport.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/OpenSSLServer.h"
#include "support/RecordingProtocol.h"
#include "support/WaitUntil.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

using support::Journal;
using support::OpenSSLServer;
using support::RecordingProtocol;
using support::waitUntil;
using tlstest::Kind;

// The network side runs on the thread of m_loop. Tests touch the transport and the connection only
// through m_loop.run(), and follow progress through the journal.
class TlsOpenSSLPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The CA comes first, because its first use points the OpenSSL variables at the test root
        // before a client is made. Clearing the process-wide listener then drops questions and
        // decisions of earlier tests.
        tlstest::testCA();
        tlstest::RecordingListener::installed().clear();
    }
    void TearDown() override
    {
        // Resetting the pointer makes a second call do nothing, so a test may call TearDown()
        // itself between two connections.
        if (m_tcp) {
            m_loop.run([this] {
                m_tcp->close();
                m_tcp.reset();
            });
        }
    }

    static OpenSSLServer::Options serve(Kind kind, std::vector<std::string> args = {}, std::string workDir = {})
    {
        const auto& c = tlstest::certificate(kind);
        return {c.certFile, c.keyFile, std::move(args), std::move(workDir)};
    }

    // Connects a client transport for host to the server; returns its journal.
    std::shared_ptr<Journal> connect(OpenSSLServer& server, const std::string& host,
                                     RecordingProtocol::Options options = {}, const std::string& first = {})
    {
        // The journal is shared with the protocol, so the test can still read it after the
        // connection has ended.
        auto journal = std::make_shared<Journal>();
        const uint16_t port = server.port();
        options.greeting = first; // sent as soon as the TLS link is up
        m_loop.run([&] {
            m_tls = SSLEngine::instance().createClientTransport(m_loop.io(), new RecordingProtocol(journal, options),
                                                                host.c_str());
            // The chain is built from the inside out: the protocol goes into the TLS transport,
            // and the transport into the TCP connection.
            m_tcp = boost::make_shared<ASIO::Connection>(m_loop.io(), m_tls, "Connection");
            // This connect blocks until TCP is up, so the connection has to be told by hand in the
            // next line, and that starts the TLS side.
            m_tcp->socket().connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
            m_tcp->onSocketConnected();
        });
        return journal;
    }

    // Waits until the journal shows the connection up, or it ended.
    static bool waitConnected(const Journal& journal)
    {
        // Waiting for "closed" as well lets a refused handshake end the wait at once instead of
        // running into the timeout.
        waitUntil([&] { return journal.count("connected") > 0 || journal.count("closed") > 0; });
        return journal.count("connected") == 1;
    }

    static std::string errors(const Journal& journal)
    {
        std::string out;
        for (const std::string& e : journal.entries("error:"))
            out += e + "\n";
        return out;
    }

    // Declared before the connection and so destroyed after it, since the connection uses this
    // loop's io_context.
    support::LoopThread m_loop;
    // Not owned here: the pointer is set by connect() and is of use only while that connection
    // exists.
    XSSLClientTransport* m_tls = nullptr;
    boost::shared_ptr<ASIO::Connection> m_tcp;
};

class TlsOpenSSLVersion : public TlsOpenSSLPeer, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(TlsOpenSSLVersion, HandshakeDataAndCloseNotifyFromTheClient)
{
    // The test parameter doubles as the s_server option, which limits the server to a single
    // protocol version.
    const std::string option = std::string("-") + GetParam(); // -tls1_2 / -tls1_3
    OpenSSLServer server(serve(Kind::Good, {option}));
    support::LogCapture log(Log::INF);
    auto journal = connect(server, "good.test", {}, "hello from the client\n");
    ASSERT_TRUE(waitConnected(*journal)) << errors(*journal) << server.process().output();

    const std::string expected = std::string(GetParam()) == "tls1_2" ? "TLSv1.2" : "TLSv1.3";
    // The value is copied into a string on the loop thread, so no pointer into the transport
    // leaves it.
    EXPECT_EQ(m_loop.run([&] { return std::string(m_tls->protocolVersion()); }), expected);
    EXPECT_EQ(log.matching("SSL handshake completed, protocol: " + expected).size(), 1u);
    EXPECT_TRUE(server.process().waitForOutput("hello from the client", 10000));

    server.process().write("hello from the server\n");
    EXPECT_TRUE(waitUntil([&] { return journal->received() == "hello from the server\n"; }))
        << journal->received();

    // The client's close sends close_notify: the server reads an orderly end.
    m_loop.run([&] { m_tls->protocol->close(m_tls); });
    EXPECT_TRUE(waitUntil([&] { return journal->count("closed") == 1; }));
    // s_server prints DONE when it finishes with a connection. An end of TCP without close_notify
    // would be reported by newer OpenSSL versions as an unexpected eof, which the next check rules
    // out.
    EXPECT_TRUE(server.process().waitForOutput("DONE", 10000)) << server.process().output();
    EXPECT_EQ(server.process().output().find("unexpected eof"), std::string::npos) << server.process().output();
    EXPECT_EQ(errors(*journal), "");
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsOpenSSLVersion, ::testing::Values("tls1_2", "tls1_3"));

TEST_F(TlsOpenSSLPeer, ServerNameIndicationChoosesTheCertificate)
{
    // The server holds two certificates and answers a name it does not know
    // with a fatal alert: only a client that names sni.test gets through.
    const auto& sni = tlstest::certificate(Kind::Sni);
    // The default certificate is the good one. The second is chosen for the name sni.test, and
    // -servername_fatal turns another name into an alert instead of a fallback to the default.
    OpenSSLServer server(serve(Kind::Good, {"-servername", "sni.test", "-cert2", sni.certFile, "-key2", sni.keyFile,
                                            "-servername_fatal"}));
    auto journal = connect(server, "sni.test");
    EXPECT_TRUE(waitConnected(*journal)) << errors(*journal) << server.process().output();
    EXPECT_TRUE(server.process().waitForOutput("Hostname in TLS extension: \"sni.test\"", 10000));
    // s_server handles one connection at a time, so the first must be closed before the second can
    // be served.
    TearDown();

    journal = connect(server, "good.test");
    EXPECT_FALSE(waitConnected(*journal));
    // The alert has to reach the protocol as an error, not just as a silent close.
    EXPECT_NE(errors(*journal), "");
    EXPECT_TRUE(tlstest::RecordingListener::installed().questions().empty()); // refused by the server, not by us
}

TEST_F(TlsOpenSSLPeer, ExpiredCertificateOfARealPeerIsRefused)
{
    // This certificate names good.test and comes from the trusted test CA, so its expiry is the
    // one reason left to refuse it.
    OpenSSLServer server(serve(Kind::Expired));
    auto journal = connect(server, "good.test");
    EXPECT_FALSE(waitConnected(*journal));
    const auto questions = tlstest::RecordingListener::installed().questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].code, SSLCertificate::Status::kExpired);
    EXPECT_NE(errors(*journal).find("certificate verification failed for [good.test]."), std::string::npos)
        << errors(*journal);
}

class TlsOpenSSLFiles : public TlsOpenSSLPeer
{
protected:
    // A file of size bytes (a repeating counted pattern) in a folder of the CA.
    std::string makeFile(const std::string& name, size_t size)
    {
        // The content runs "0,1,2,3," and so on, so lost, repeated or swapped blocks show up in a
        // comparison. The last number may be cut to reach the exact size.
        std::string content;
        for (size_t i = 0; content.size() < size; ++i)
            content += std::to_string(i) + ",";
        content.resize(size);
        std::ofstream(tlstest::testCA().dir() + "/" + name, std::ios::binary) << content;
        return content;
    }
    // With -WWW, s_server answers such a request with a file from its working folder, which is why
    // these tests start it in the folder of the CA.
    static std::string get(const std::string& name) { return "GET /" + name + " HTTP/1.0\r\n\r\n"; }
};

TEST_F(TlsOpenSSLFiles, BulkDownloadArrivesIntactAndTheServersCloseNotifyEndsIt)
{
    // The odd 17 bytes keep the file from being a multiple of the 16384-byte reads, so a short
    // remainder has to arrive too.
    const std::string content = makeFile("bulk.bin", 3 * 1024 * 1024 + 17);
    OpenSSLServer server(serve(Kind::Good, {"-WWW"}, tlstest::testCA().dir()));
    support::LogCapture log(Log::DBG);
    auto journal = connect(server, "good.test", {.readSize = 16384}, get("bulk.bin"));
    ASSERT_TRUE(waitConnected(*journal)) << errors(*journal);
    // The test never closes the connection: the server does so after the file, and "closed"
    // therefore means that the whole answer has been read.
    ASSERT_TRUE(waitUntil([&] { return journal->count("closed") == 1; })) << journal->received().size();
    const std::string received = journal->received();
    const size_t body = received.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(received.substr(0, 15), "HTTP/1.0 200 ok");
    // Compared inside EXPECT_TRUE, so that a failure prints the sizes and not megabytes of
    // content.
    EXPECT_TRUE(received.compare(body + 4, std::string::npos, content) == 0)
        << "got " << received.size() - body - 4 << " of " << content.size() << " bytes";
    // Shows that the end came as a TLS close and not as a bare end of TCP, which could also be a
    // truncated download.
    EXPECT_EQ(log.matching("close_notify received").size(), 1u);
}

TEST_F(TlsOpenSSLFiles, AFloodingServerFillsTheBufferOfAReaderThatStopped)
{
    // Far more than the client will hold for a protocol that has stopped reading, so the limit is
    // certain to be reached.
    makeFile("flood.bin", 4 * 1024 * 1024);
    OpenSSLServer server(serve(Kind::Good, {"-WWW"}, tlstest::testCA().dir()));
    // One read of 64 bytes, then the protocol reads nothing more.
    auto journal = connect(server, "good.test", {.readSize = 64, .pause = true}, get("flood.bin"));
    ASSERT_TRUE(waitConnected(*journal)) << errors(*journal);
    // Nothing in the test closes the connection here, so the end must come from the full buffer.
    ASSERT_TRUE(waitUntil([&] { return journal->count("closed") == 1; }));
    const std::string failure = errors(*journal);
    EXPECT_NE(failure.find("read buffer is full"), std::string::npos) << failure;
    // Exactly the one read of 64 bytes: the data held back is not pushed to the paused protocol
    // when the connection fails.
    EXPECT_EQ(journal->received().size(), 64u);
}

} // namespace
