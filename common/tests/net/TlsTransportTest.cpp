// TLS transports end to end in memory: our client transport against our
// server transport over a linked pair of memory streams, so that every
// certificate case, the data path and closing run fast and without timing.

#include "TlsTestSupport.h"

#include "ASIO/OutputQueue.h"
#include "Log/Log.h"
#include "Protocols/LPPacket.h"
#include "Protocols/LPProtocol.h"
#include "SSL/XSSLClientTransport.h"
#include "SSL/XSSLServerTransport.h"
#include "support/LogCapture.h"
#include "support/MemoryStream.h"
#include "support/RunUntil.h"
#include "support/RecordingProtocol.h"
#include "support/TestCA.h"
#include "support/TestSupport.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using support::Journal;
using support::MemoryStream;
using support::RecordingProtocol;
using tlstest::Kind;

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TlsMemory : public ::testing::Test
{
protected:
    struct ServerSetup
    {
        Kind kind;
        bool sendChain; // the issuing CA goes with the leaf
    };

    void SetUp() override
    {
        tlstest::testCA();
        m_listener = &tlstest::RecordingListener::installed();
        m_listener->clear();
        unsetenv("QH_ACCEPT_BAD_CERT");
    }
    void TearDown() override
    {
        unsetenv("QH_ACCEPT_BAD_CERT");
        // Close what is left, so the streams and transports are released.
        EXPECT_TRUE(support::runOn(m_io, [this] {
            if (m_client)
                m_client->close();
            if (m_server)
                m_server->close();
        }));
        MemoryStream::run(m_io);
        m_client.reset();
        m_server.reset();
        MemoryStream::run(m_io);
        if (m_clientLog) {
            EXPECT_TRUE(m_clientLog->released) << "client protocol not released";
        }
    }

    void connect(const std::string& host) { connect(host, ServerSetup{Kind::Good, false}); }
    void connect(const std::string& host, ServerSetup setup) { connect(host, setup, RecordingProtocol::Options{}); }
    void connect(const std::string& host, ServerSetup setup, RecordingProtocol::Options client,
                 const std::string& greeting = std::string())
    {
        m_clientLog = std::make_shared<Journal>();
        // A greeting sent as soon as the client is connected travels in the
        // same write as its last handshake message.
        client.greeting = greeting;
        connectProtocol(host, setup, new RecordingProtocol(m_clientLog, client));
    }
    // The client transport carries clientProtocol, which records into m_clientLog.
    void connectProtocol(const std::string& host, ServerSetup setup, Protocols::IProtocol* clientProtocol)
    {
        const auto& c = tlstest::certificate(setup.kind);
        const std::string chain = setup.sendChain && !c.chainFile.empty() ? c.chainFile : c.certFile;
        m_serverLog = std::make_shared<Journal>();
        m_clientTls = SSLEngine::instance().createClientTransport(m_io, clientProtocol, host.c_str());
        m_serverTls = SSLEngine::instance().createServerTransport(
            m_io, c.keyFile.c_str(), chain.c_str(), new RecordingProtocol(m_serverLog, {.echo = true}));
        std::tie(m_client, m_server) = MemoryStream::createPair(m_io, m_clientTls, m_serverTls);
        m_server->connect();
        m_client->connect();
        MemoryStream::run(m_io);
    }

    bool connected() const { return m_clientLog->count("connected") == 1; }
    std::string clientErrors() const
    {
        std::string out;
        for (const std::string& e : m_clientLog->entries("error:"))
            out += e + "\n";
        return out;
    }

    boost::asio::io_context m_io;
    tlstest::RecordingListener* m_listener = nullptr;
    std::shared_ptr<Journal> m_clientLog, m_serverLog;
    XSSLClientTransport* m_clientTls = nullptr;
    XSSLServerTransport* m_serverTls = nullptr;
    MemoryStream::Ptr m_client, m_server;
};

TEST_F(TlsMemory, NamesAreCheckedByTheStandardRules)
{
    const struct {
        Kind kind;
        const char* host;
        bool accepted;
    } cases[] = {
        {Kind::Good, "good.test", true},
        {Kind::Good, "GOOD.Test", true},
        {Kind::Good, "127.0.0.1", true},       // IP SAN, matched as an address
        {Kind::Good, "127.0.0.2", false},
        {Kind::Good, "wrong.test", false},     // the CN does not count beside SANs
        {Kind::Good, "other.test", false},
        {Kind::Good, "", false},               // a client always checks a name
        {Kind::CnOnly, "cn.test", true},       // no SAN at all: the CN is the name
        {Kind::CnOnly, "x.cn.test", false},
        {Kind::Wildcard, "a.wild.test", true},
        {Kind::Wildcard, "wild.test", false},  // '*' needs a label
        {Kind::Wildcard, "a.b.wild.test", false}, // and never spans a dot
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        m_listener->clear();
        connect(c.host, ServerSetup{c.kind, false});
        EXPECT_EQ(connected(), c.accepted) << clientErrors();
        const auto questions = m_listener->questions();
        if (c.accepted) {
            EXPECT_TRUE(questions.empty());
        } else {
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_EQ(questions[0].code, SSLCertificate::Status::kNameMismatch);
            EXPECT_EQ(questions[0].host, c.host);
            EXPECT_NE(clientErrors().find("certificate verification failed for [" + std::string(c.host) + "]."),
                      std::string::npos)
                << clientErrors();
            EXPECT_EQ(m_clientLog->count("closed"), 1u);
        }
        TearDown();
    }
}

TEST_F(TlsMemory, EachKindOfBadCertificateHasItsStatus)
{
    const struct {
        const char* name;
        ServerSetup setup;
        const char* host;
        int32_t code;
    } cases[] = {
        // The chain is judged before the name: the host need not match.
        {"expired", {Kind::Expired, false}, "good.test", SSLCertificate::Status::kExpired},
        {"self-signed", {Kind::SelfSigned, false}, "good.test", SSLCertificate::Status::kSelfSigned},
        {"unknown issuer", {Kind::UnknownIssuer, false}, "good.test", SSLCertificate::Status::kRootNotFound},
        // The same certificate again, for another host: a question of its own.
        {"unknown root sent along", {Kind::UnknownIssuer, true}, "other.test", SSLCertificate::Status::kSelfSigned},
    };
    support::LogCapture log(Log::WRN);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_listener->clear();
        connect(c.host, c.setup);
        EXPECT_FALSE(connected());
        const auto questions = m_listener->questions();
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].code, c.code);
        EXPECT_EQ(questions[0].host, c.host);
        EXPECT_EQ(questions[0].commonName, "good.test");
        EXPECT_EQ(m_clientLog->received(), "");
        EXPECT_EQ(m_serverLog->count("data:"), 0u);
        TearDown();
    }
    EXPECT_EQ(log.matching("verifyCerificate failed. verify_result:").size(), 4u);
}

TEST_F(TlsMemory, AnAcceptedCertificateIsAcceptedForThatHostOnly)
{
    m_listener->acceptWhen([](const SSLCertificate::Status& s) { return s.host == "alias1.test"; });
    connect("alias1.test");
    EXPECT_TRUE(connected()) << clientErrors();
    TearDown();
    connect("alias1.test"); // decided: no second question
    EXPECT_TRUE(connected());
    EXPECT_EQ(m_listener->questions().size(), 1u);
    TearDown();

    connect("alias2.test"); // the same certificate for another name
    EXPECT_FALSE(connected());
    const auto questions = m_listener->questions();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].host, "alias2.test");
    EXPECT_EQ(questions[1].code, SSLCertificate::Status::kNameMismatch);
    EXPECT_EQ(questions[1].commonName, "wrong.test");
}

// The roots are read once and shared by the client contexts, and read again
// when SSL_CERT_FILE names another file or the file is rewritten: each case
// connects with the roots its step left in place, after they were read in
// advance.
TEST_F(TlsMemory, ClientsTrustTheRootsTheEnvironmentNamesAtEachConnection)
{
    SSLEngine::instance().prepareClients();
    const std::string testRoot = fileText(tlstest::testCA().caFile());
    // The unknown issuer's root: its chain file holds the leaf, then the root.
    const std::string chain = fileText(tlstest::certificate(Kind::UnknownIssuer).chainFile);
    const std::string end = "-----END CERTIFICATE-----\n";
    const std::string otherRoot = chain.substr(chain.find(end) + end.size());
    ASSERT_NE(otherRoot.find("BEGIN CERTIFICATE"), std::string::npos);
    support::TempFile roots(otherRoot);
    const std::string testFile = getenv("SSL_CERT_FILE");

    const struct {
        const char* step;
        std::string file;    // SSL_CERT_FILE
        std::string content; // written to roots first, when not empty
        bool goodAccepted;   // issued by the test CA
        bool otherAccepted;  // issued by the other CA
    } cases[] = {
        {"the test CA", testFile, "", true, false},
        {"another file: the other CA", roots.path(), "", false, true},
        {"that file rewritten with the test CA", roots.path(), testRoot, true, false},
        {"back to the first file", testFile, "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        if (!c.content.empty())
            roots.write(c.content);
        setenv("SSL_CERT_FILE", c.file.c_str(), 1);
        for (const bool good : {true, false}) {
            m_listener->clear();
            connect("good.test", ServerSetup{good ? Kind::Good : Kind::UnknownIssuer, false});
            EXPECT_EQ(connected(), good ? c.goodAccepted : c.otherAccepted) << (good ? "good" : "other");
            TearDown();
        }
    }
    setenv("SSL_CERT_FILE", testFile.c_str(), 1);
}

TEST_F(TlsMemory, OperatorSwitchAcceptsAndSaysSo)
{
    support::LogCapture log(Log::WRN);
    setenv("QH_ACCEPT_BAD_CERT", "YES", 1);
    connect("good.test", ServerSetup{Kind::Expired, false});
    EXPECT_TRUE(connected()) << clientErrors();
    EXPECT_TRUE(m_listener->questions().empty());
    EXPECT_EQ(log.matching("Accept this certificate by QH_ACCEPT_BAD_CERT environment variable").size(), 1u);
}

TEST_F(TlsMemory, DataFlowsBothWaysIntactAndFingerprintsMatch)
{
    // Read mode 2 in odd-sized requests: every request is delivered whole.
    connect("good.test", ServerSetup{Kind::Good, false}, {.readMode = 2, .readSize = 1000});
    ASSERT_TRUE(connected()) << clientErrors();
    std::string payload;
    for (int i = 0; payload.size() < 300000; ++i)
        payload += "line " + std::to_string(i) + "\n";
    payload.resize(300000);
    std::string copy = payload;
    ASSERT_TRUE(support::runOn(m_io, [&] { m_clientTls->sendString(copy); }));
    MemoryStream::run(m_io);
    EXPECT_EQ(m_serverLog->received(), payload);
    EXPECT_EQ(m_clientLog->received(), payload); // echoed back
    for (size_t n : m_clientLog->reads())
        EXPECT_EQ(n, 1000u);

    std::string peer, serverLocal, clientLocal;
    ASSERT_TRUE(support::runOn(m_io, [&] {
        peer = m_clientTls->getPeerFingerprint();
        serverLocal = m_serverTls->getLocalFingerprint();
        clientLocal = m_clientTls->getLocalFingerprint();
    }));
    EXPECT_EQ(peer.size(), 40u);
    EXPECT_EQ(peer, serverLocal);
    std::string openssl;
    support::runShell("openssl x509 -noout -fingerprint -sha1 -in " + tlstest::certificate(Kind::Good).certFile,
                      &openssl);
    std::string expected;
    for (char ch : openssl.substr(openssl.find('=') + 1))
        if (isxdigit(static_cast<unsigned char>(ch)))
            expected += ch;
    EXPECT_EQ(peer, expected);
    EXPECT_EQ(clientLocal, ""); // a client presents none
}

TEST_F(TlsMemory, GreetingInTheLastHandshakeWriteIsDelivered)
{
    connect("good.test", ServerSetup{Kind::Good, false}, {}, "hello");
    ASSERT_TRUE(connected());
    EXPECT_EQ(m_serverLog->received(), "hello");
    EXPECT_EQ(m_clientLog->received(), "hello");
    EXPECT_EQ(m_serverTls->protocolVersion(), std::string("TLSv1.3"));
}

TEST_F(TlsMemory, ReturnedPlaintextIsServedFirstInReadMode1)
{
    connect("good.test", ServerSetup{Kind::Good, false}, {.readSize = 4, .startReading = false});
    ASSERT_TRUE(connected());
    auto* proto = dynamic_cast<RecordingProtocol*>(m_clientTls->protocol);
    ASSERT_NE(proto, nullptr);
    ASSERT_TRUE(support::runOn(m_io, [&] {
        m_clientTls->returnData("abcdef", 6);
        proto->readNext(4);
    }));
    MemoryStream::run(m_io);
    ASSERT_TRUE(support::runOn(m_io, [&] { m_serverTls->sendData("Z", 1, 0); }));
    MemoryStream::run(m_io);
    EXPECT_EQ(m_clientLog->received(), "abcdefZ");
    EXPECT_EQ(m_clientLog->reads(), (std::vector<size_t>{4, 2, 1}));
}

TEST_F(TlsMemory, ReturnedPlaintextStartsAWholeRequestInReadMode2)
{
    connect("good.test", ServerSetup{Kind::Good, false}, {.readMode = 2, .readSize = 5, .startReading = false});
    ASSERT_TRUE(connected());
    auto* proto = dynamic_cast<RecordingProtocol*>(m_clientTls->protocol);
    ASSERT_NE(proto, nullptr);
    ASSERT_TRUE(support::runOn(m_io, [&] {
        m_clientTls->returnData("ab", 2);
        proto->readNext(5);
    }));
    MemoryStream::run(m_io);
    EXPECT_EQ(m_clientLog->received(), "");
    ASSERT_TRUE(support::runOn(m_io, [&] { m_serverTls->sendData("cdefghi", 7, 0); }));
    MemoryStream::run(m_io);
    // One request of 5 from its start; the rest waits for a whole request.
    EXPECT_EQ(m_clientLog->received(), "abcde");
    EXPECT_EQ(m_clientLog->reads(), (std::vector<size_t>{5}));
}

TEST_F(TlsMemory, CloseAfterSendsDataThenCloseNotify)
{
    support::LogCapture log(Log::DBG);
    connect("good.test");
    ASSERT_TRUE(connected());
    ASSERT_TRUE(support::runOn(m_io, [&] { m_clientTls->sendData("bye", 3, ASIO::OutputQueue::CloseAfter); }));
    MemoryStream::run(m_io);
    EXPECT_EQ(m_serverLog->received(), "bye");
    EXPECT_EQ(m_clientLog->count("closed"), 1u);
    EXPECT_EQ(m_serverLog->count("closed"), 1u);
    EXPECT_EQ(log.matching("close_notify received").size(), 1u); // by the server
    EXPECT_EQ(m_clientLog->count("error:"), 0u) << clientErrors();
}

// Reads length-prefixed packets as the session does (an exact read of the
// header, then one of the body) and records each one as "packet:<bytes>".
class PacketReader : public Protocols::LPProtocol
{
public:
    explicit PacketReader(std::shared_ptr<Journal> journal) : LPProtocol(4), m_journal(std::move(journal)) {}
    ~PacketReader() override { m_journal->released = true; }

    void onConnected(ASIO::IOStream* s) override
    {
        LPProtocol::onConnected(s);
        m_journal->add("connected");
    }
    bool onPacket(Protocols::LPPacket* packet) override
    {
        m_journal->add("packet:" + std::string(packet->data(), packet->size()));
        return true;
    }
    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override
    {
        LPProtocol::onError(s, command, error);
        m_journal->add("error:" + error.message());
    }
    void onConnectionClosed(ASIO::IOStream* s) override
    {
        LPProtocol::onConnectionClosed(s);
        m_journal->add("closed");
    }

private:
    std::shared_ptr<Journal> m_journal;
};

// A packet of total bytes: its length, then a pattern that tells packets apart.
std::string packet(uint32_t total, char seed)
{
    std::string out(total, '\0');
    memcpy(out.data(), &total, 4);
    for (uint32_t i = 4; i < total; ++i)
        out[i] = char(seed + i % 23);
    return out;
}

// Small reads are served from a record decrypted ahead, large ones straight
// from the TLS library; whichever way, and however the sender cut its records,
// the packets arrive whole and in order, and the peer's close_notify right
// behind the last of them ends the connection only after they are all read.
TEST_F(TlsMemory, PacketsArriveWholeAndInOrderHoweverTheRecordsAreCut)
{
    std::vector<uint32_t> small, large{40000, 10, 20000, 4, 16388, 7, 16384, 16380};
    for (uint32_t i = 0; i < 60; ++i)
        small.push_back(5 + (i * 37) % 200);
    const struct {
        const char* name;
        const std::vector<uint32_t>& sizes;
        std::vector<uint32_t> writes; // record sizes, repeated; 0: all in one write
    } cases[] = {
        {"many packets in one record", small, {0}},
        {"every packet across records", small, {3}},
        {"records of mixed sizes", small, {1, 700, 5, 4096, 9, 16384}},
        {"packets larger than a record", large, {0}},
        {"large packets in odd records", large, {5000, 3, 16383}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_clientLog = std::make_shared<Journal>();
        connectProtocol("good.test", ServerSetup{Kind::Good, false}, new PacketReader(m_clientLog));
        ASSERT_TRUE(connected()) << clientErrors();
        std::string stream;
        std::vector<std::string> expected;
        for (uint32_t size : c.sizes) {
            expected.push_back("packet:" + packet(size, char('A' + expected.size() % 26)));
            stream += expected.back().substr(7);
        }
        for (size_t at = 0, i = 0; at < stream.size(); ++i) {
            const uint32_t cut = c.writes[i % c.writes.size()];
            const size_t n = cut == 0 ? stream.size() : std::min<size_t>(cut, stream.size() - at);
            const bool last = at + n == stream.size();
            ASSERT_TRUE(support::runOn(m_io, [&] {
                m_serverTls->sendData(stream.data() + at, uint32_t(n),
                                      last ? uint32_t(ASIO::OutputQueue::CloseAfter) : 0u);
            }));
            at += n;
        }
        MemoryStream::run(m_io);
        const auto entries = m_clientLog->entries();
        std::vector<std::string> expectedEntries{"connected"};
        expectedEntries.insert(expectedEntries.end(), expected.begin(), expected.end());
        expectedEntries.push_back("closed");
        ASSERT_EQ(entries.size(), expectedEntries.size()) << clientErrors();
        for (size_t i = 0; i < entries.size(); ++i)
            ASSERT_TRUE(entries[i] == expectedEntries[i]) << "entry " << i << " is " << entries[i].substr(0, 40);
        TearDown();
    }
}

// A reader that stops leaves decrypted bytes waiting; each later request is
// served from them, with no new input, before what arrives afterwards.
TEST_F(TlsMemory, AReaderThatStopsResumesFromTheBytesDecryptedAhead)
{
    connect("good.test", ServerSetup{Kind::Good, false}, {.readMode = 2, .readSize = 4, .pause = true});
    ASSERT_TRUE(connected());
    auto* proto = dynamic_cast<RecordingProtocol*>(m_clientTls->protocol);
    ASSERT_NE(proto, nullptr);
    ASSERT_TRUE(support::runOn(m_io, [&] { m_serverTls->sendData("0123456789abcdef", 16, 0); }));
    MemoryStream::run(m_io);
    EXPECT_EQ(m_clientLog->received(), "0123");
    ASSERT_TRUE(support::runOn(m_io, [&] { proto->readNext(4); }));
    MemoryStream::run(m_io);
    EXPECT_EQ(m_clientLog->received(), "01234567");
    ASSERT_TRUE(support::runOn(m_io, [&] { m_serverTls->sendData("WXYZ", 4, 0); }));
    MemoryStream::run(m_io);
    EXPECT_EQ(m_clientLog->received(), "01234567");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(support::runOn(m_io, [&] { proto->readNext(4); }));
        MemoryStream::run(m_io);
    }
    EXPECT_EQ(m_clientLog->received(), "0123456789abcdefWXYZ");
    EXPECT_EQ(m_clientLog->reads(), (std::vector<size_t>{4, 4, 4, 4, 4}));
    EXPECT_EQ(m_clientLog->count("error:"), 0u) << clientErrors();
}

} // namespace
