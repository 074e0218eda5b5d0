// The WebSocket connector against the npm package ws under node (a plain
// WebSocket server that records and echoes text messages): ws:// and wss://
// with a path, the 404 of a wrong path, keep-alive acknowledgements and the
// IO time-out with short injected timings, plain URLs to other hosts
// refused, and the reconnect and restore windows with an injected clock.

#include "NodePeer.h"
#include "Ws2sipTestSupport.h"
#include "XFL/WSConnector.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/TestCA.h"
#include "support/WaitUntil.h"

#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace {

using testing::Contains;
using testing::HasSubstr;
using wstest::NodePeer;

// The counters are atomic because the callbacks count on the loop thread while the test thread
// polls and compares them. They only grow, so a test that waits for a second loss has to zero the
// counter first.
struct ConnectorListener : XFL::WSConnector::Listener
{
    std::atomic<int> sessionLost{0};
    std::atomic<int> connectionLost{0};
    std::atomic<int> attached{0};

    void onSessionLost() override { ++sessionLost; }
    void onConnectionLost() override { ++connectionLost; }
    void onConnectionAttached() override { ++attached; }
};

// The trusted test CA of this process and a certificate for 127.0.0.1.
const support::TestCA::Issued& loopbackCertificate()
{
    // Both statics are built once, on the first call, and in this order because the lambda uses
    // the CA. The CA stays alive until the process ends, so its files can serve every later wss
    // test.
    static support::TestCA ca;
    static const support::TestCA::Issued issued = [] {
        // OpenSSL takes its default trust locations from these two variables, so the wss tests
        // call this function before they connect.
        setenv("SSL_CERT_FILE", ca.caFile().c_str(), 1);
        setenv("SSL_CERT_DIR", ca.dir().c_str(), 1); // no system roots
        return ca.issue("peer", {.commonName = "127.0.0.1", .ipAddresses = {"127.0.0.1"}});
    }();
    return issued;
}

// A port on which nobody listens.
uint16_t closedPort()
{
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes when the function returns, so a
    // later connect to that number is refused quickly instead of waiting for a time-out.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// Puts a text into the form the peer prints after "TEXT ": in double quotes, with each inner quote
// escaped. For example, id="1" becomes "id=\"1\"". Nothing but the quote is escaped, so it suits
// texts without backslashes or line breaks.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}

// The session and the connector are touched only inside loop.run, on the loop thread. The test
// thread drives them from outside and waits for the listener's counters, the peer's output or the
// log.
class XflConnector : public testing::Test
{
protected:
    void SetUp() override
    {
        loop.run([&] {
            session = std::make_unique<WS2SIP::Session>(true, &recorder);
            connector = std::make_unique<XFL::WSConnector>(session.get(), loop.io());
            connector->setListener(&listener);
        });
    }
    void TearDown() override
    {
        // The connector holds a raw pointer to the session, so it has to go first, and both go on
        // the thread that used them.
        loop.run([&] {
            connector.reset();
            session.reset();
        });
        // This empty task queues behind that work, so the work is done before the recorder and the
        // listener are destroyed.
        loop.run([] {}); // what the two posted
    }

    // Sets the timings in the same task as the connect, so the attempt starts with them. A call
    // without timings puts the defaults back. A restore URL or reconnect time-out must be set
    // before this call.
    void connect(const std::string& url, XFL::WSConnector::Timings timings = {})
    {
        loop.run([&] {
            connector->setTimings(std::move(timings));
            connector->connect(url);
        });
    }
    // Writes a hello and sends it (queued until a connection is attached).
    void sendHello()
    {
        loop.run([&] {
            WS2SIP::HelloInfo hello;
            hello.to = "1000_2000";
            hello.fromName = "robot";
            session->frameWriter().writeHello(hello);
            session->frameWriter().send();
        });
    }
    // Copies the list on the loop thread, where the recorder appends to it, so the caller can read
    // the result without a race.
    std::vector<std::string> events()
    {
        return loop.run([&] { return recorder.events; });
    }
    // True at once if a loss has already been counted, and false if none comes before waitUntil
    // gives up.
    bool waitSessionLost() { return support::waitUntil([&] { return listener.sessionLost > 0; }); }

    // What sendHello puts on the wire as the first frame of a session that has received nothing:
    // id 1, ack 0. The unset fromNumber and ua are written as empty attributes, while the unset
    // userToken is left out.
    static constexpr const char* kHelloFrame =
        R"(<frame id="1" ack="0"><hello to="1000_2000" fromName="robot" fromNumber="" version="65543" ua="" /></frame>)";

    // Declared first so that it is destroyed last: the objects below run on this loop. The
    // recorder and listener likewise precede the session and connector that hold their addresses.
    support::LoopThread loop{"UI"};
    ws2siptest::RecordingListener recorder;
    ConnectorListener listener;
    std::unique_ptr<WS2SIP::Session> session;
    std::unique_ptr<XFL::WSConnector> connector;
};

TEST_F(XflConnector, WsWithAPathAttachesAndSendsTheQueuedFrames)
{
    NodePeer peer({"xfl"});
    const auto port = peer.waitFor("PORT ");
    ASSERT_TRUE(port);
    // Sent before there is a connection, so the hello reaches the peer only if attaching flushes
    // the session's queue.
    sendHello();
    connect("ws://127.0.0.1:" + *port + "/conf/room-7/ws2sip.new");
    ASSERT_EQ(peer.waitFor("PATH "), "/conf/room-7/ws2sip.new");
    ASSERT_EQ(peer.waitFor("TEXT "), quoted(kHelloFrame));
    // The echo comes back as the peer's frame 1.
    ASSERT_TRUE(support::waitUntil([&] { return !events().empty(); }));
    EXPECT_THAT(events()[0], HasSubstr("hello v=65543 to=1000_2000 fromName=robot"));
    EXPECT_EQ(listener.attached, 1);
    EXPECT_TRUE(loop.run([&] { return connector->isAttached(); }));

    loop.run([&] { connector->close(); });
    EXPECT_TRUE(waitSessionLost());
    EXPECT_EQ(peer.waitFor("CLOSE "), "1006"); // closed without a closing handshake
    // Checked after the peer has seen the close, so that a loss reported twice has had time to
    // show.
    EXPECT_EQ(listener.sessionLost, 1);
}

TEST_F(XflConnector, WssVerifiesTheServerAgainstTheTestCA)
{
    const auto& certificate = loopbackCertificate();
    NodePeer peer({"xfl", "--tls", certificate.certFile, certificate.keyFile});
    const auto port = peer.waitFor("PORT ");
    ASSERT_TRUE(port);
    sendHello();
    connect("wss://127.0.0.1:" + *port + "/ws2sip.new");
    ASSERT_EQ(peer.waitFor("TEXT "), quoted(kHelloFrame));
    ASSERT_TRUE(support::waitUntil([&] { return !events().empty(); }));
    EXPECT_EQ(listener.attached, 1);
}

TEST_F(XflConnector, WssToAnUntrustedServerIsASessionLost)
{
    // The stranger's certificate carries the same name and address as the good one, so the issuer
    // is the only thing left that can make the verification fail.
    loopbackCertificate(); // the trusted CA, which did not sign the one below
    support::TestCA other;
    const auto stranger = other.issue("stranger", {.commonName = "127.0.0.1", .ipAddresses = {"127.0.0.1"}});
    NodePeer peer({"xfl", "--tls", stranger.certFile, stranger.keyFile});
    const auto port = peer.waitFor("PORT ");
    ASSERT_TRUE(port);
    sendHello();
    connect("wss://127.0.0.1:" + *port + "/ws2sip.new");
    EXPECT_TRUE(waitSessionLost());
    EXPECT_EQ(listener.attached, 0);
    // The hello is still in the queue, which shows that nothing was sent to the server that failed
    // verification.
    EXPECT_EQ(loop.run([&] { return session->queuedFrames(); }), 1u);
}

TEST_F(XflConnector, NotFoundIsASessionLost)
{
    NodePeer peer({"xfl"});
    const auto port = peer.waitFor("PORT ");
    ASSERT_TRUE(port);
    support::LogCapture log(Log::FLT);
    connect("ws://127.0.0.1:" + *port + "/other");
    EXPECT_EQ(peer.waitFor("PATH "), "/other");
    ASSERT_TRUE(waitSessionLost());
    EXPECT_EQ(listener.attached, 0);
    // No restore URL is set here, so the lost connection also ends the session, and both callbacks
    // arrive.
    EXPECT_EQ(listener.connectionLost, 1);
    EXPECT_THAT(log.text(), HasSubstr("WebSocket upgrade refused with status 404"));
}

TEST_F(XflConnector, NotFoundEndsReconnecting)
{
    NodePeer peer({"xfl"});
    const auto port = peer.waitFor("PORT ");
    ASSERT_TRUE(port);
    support::LogCapture log(Log::FLT);
    const std::string url = "ws://127.0.0.1:" + *port + "/gone";
    // With a restore URL a lost connection would normally be retried, so the 404 itself has to be
    // what ends the session here.
    loop.run([&] { connector->setRestoreURL(url); });
    connect(url, {.reconnectDelayMs = 10});
    ASSERT_TRUE(waitSessionLost());
    EXPECT_EQ(log.matching("reconnect failed, session [" + url + "] not found").size(), 1u);
    // One loss means one attempt: with a delay of only 10 ms, a retry would have raised the count.
    EXPECT_EQ(listener.connectionLost, 1);
}

TEST_F(XflConnector, IdleTicksSendAcksThatKeepAnAnsweringPeerAlive)
{
    NodePeer peer({"xfl"}); // echoes: every ack comes back as received data
    const auto port = peer.waitFor("PORT ");
    ASSERT_TRUE(port);
    // Acks as often as in the silent peer's test, but a time-out twice as
    // long: the peer's echo has close to two seconds to come back, so that
    // a busy machine's late echo is not taken for a peer gone silent. The
    // acks run for two time-outs.
    connect("ws://127.0.0.1:" + *port + "/ws2sip.new", {.ioTimeoutSec = 2, .ioChecks = 8});
    // Two seconds over 8 checks is a tick of 250 ms, so 16 acks take about 4 seconds. The lrfId
    // stays 0 because the echoes are acks too and carry no frame id.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(peer.waitFor("TEXT "), quoted("<ack lrfId=\"0\" />")) << i;
    EXPECT_EQ(listener.sessionLost, 0);
    EXPECT_TRUE(loop.run([&] { return connector->isAttached(); }));
}

TEST_F(XflConnector, ASilentPeerTimesOutAfterThreeAcks)
{
    NodePeer peer({"xfl", "--silent"});
    const auto port = peer.waitFor("PORT ");
    ASSERT_TRUE(port);
    support::LogCapture log(Log::FLT);
    // One second over 4 checks gives ticks at 250, 500 and 750 ms, each sending an ack, and the
    // tick at 1000 ms finds the time-out reached. Hence three acks and not four.
    connect("ws://127.0.0.1:" + *port + "/ws2sip.new", {.ioTimeoutSec = 1, .ioChecks = 4});
    ASSERT_TRUE(waitSessionLost());
    EXPECT_THAT(log.text(), HasSubstr("IO Timeout"));
    // Waits for the peer's last line, so that the acks printed before it are all there to be
    // counted.
    peer.waitFor("CLOSE ");
    size_t acks = 0;
    for (const auto& line : peer.lines())
        acks += line == "TEXT " + quoted("<ack lrfId=\"0\" />");
    EXPECT_EQ(acks, 3u);
}

TEST_F(XflConnector, PlainUrlsOnlyToLoopback)
{
    support::LogCapture log(Log::FLT);
    connect("ws://192.0.2.1:8080/ws2sip.new");
    ASSERT_TRUE(waitSessionLost());
    EXPECT_EQ(listener.connectionLost, 1);
    EXPECT_EQ(loop.run([&] { return connector->connection().get(); }), nullptr);
    EXPECT_EQ(log.matching("refuse to connect to [ws://192.0.2.1:8080/ws2sip.new]: a plain ws:// URL is allowed only "
                           "to a loopback address, wss:// is required")
                  .size(),
              1u);

    // Loopback addresses are tried (and here find nobody).
    for (const char* host : {"127.0.0.2", "LOCALHOST"}) {
        // Without this reset, waitSessionLost would return at once on the loss of the previous
        // URL.
        listener.sessionLost = 0;
        connect(std::string("ws://") + host + ":" + std::to_string(closedPort()) + "/ws2sip.new");
        ASSERT_TRUE(waitSessionLost()) << host;
    }
    // Still the one refusal from above: the loopback URLs were lost because the port is closed,
    // not because of their scheme. LOCALHOST also shows that the case of the host does not matter.
    EXPECT_EQ(log.matching("refuse to connect").size(), 1u);
}

TEST_F(XflConnector, AMalformedUrlIsASessionLost)
{
    support::LogCapture log(Log::FLT);
    // The port is above 65535. The scheme is wss, so the rule for plain URLs cannot be the reason
    // for this refusal.
    connect("wss://host:99999/ws2sip.new");
    ASSERT_TRUE(waitSessionLost());
    EXPECT_EQ(log.matching("refuse to connect to [wss://host:99999/ws2sip.new]").size(), 1u);
}

TEST_F(XflConnector, TheCloseOfAReplacedConnectionIsIgnored)
{
    NodePeer peer({"xfl"});
    const auto port = peer.waitFor("PORT ");
    ASSERT_TRUE(port);
    support::LogCapture log(Log::WRN);
    // Both connects run in one task, so the second replaces the first before the loop can handle
    // the first one's failure.
    loop.run([&] {
        connector->connect("ws://127.0.0.1:" + std::to_string(closedPort()) + "/ws2sip.new");
        connector->connect("ws://127.0.0.1:" + *port + "/ws2sip.new");
    });
    // Waits until the late close has really arrived. Without this the zero counts below could pass
    // too early.
    ASSERT_TRUE(support::waitUntil([&] { return !log.matching("Ignore connection closed").empty(); }));
    ASSERT_TRUE(support::waitUntil([&] { return listener.attached == 1; }));
    EXPECT_EQ(listener.connectionLost, 0);
    EXPECT_EQ(listener.sessionLost, 0);
}

TEST_F(XflConnector, CloseWithoutAConnectionReportsAtOnce)
{
    loop.run([&] {
        connector->close();
        // Checked inside the same task: the callback has to come from within close(), not from
        // something posted to the loop.
        EXPECT_EQ(listener.sessionLost, 1);
    });
}

TEST_F(XflConnector, RestoreOnlyWithinFortySecondsOfTheLoss)
{
    std::atomic<int64_t> now{39'999};
    loop.run([&] {
        // The clock starts at 39,999 ms, where a restore is still accepted, and one millisecond
        // later it is refused. The reconnect delay of a minute keeps a timed retry out of the
        // test.
        connector->setTimings({.reconnectDelayMs = 60'000, .clockMs = [&] { return now.load(); }});
        EXPECT_EQ(connector->secondsSinceLost(), 0u);
        // An empty URL is refused even inside the time window.
        EXPECT_FALSE(connector->restore(""));
        EXPECT_TRUE(connector->restore("ws://127.0.0.1:1/ws2sip.new"));
    });
    now = 40'000;
    support::LogCapture log(Log::FLT);
    EXPECT_FALSE(loop.run([&] { return connector->restore("ws://127.0.0.1:1/ws2sip.new"); }));
    EXPECT_EQ(log.matching("unable restore connection in 40 seconds").size(), 1u);
}

TEST_F(XflConnector, ReconnectsAboutEverySecondUntilTheTimeout)
{
    std::atomic<int64_t> now{5'000};
    const std::string url = "ws://127.0.0.1:" + std::to_string(closedPort()) + "/ws2sip.new";
    support::LogCapture log(Log::FLT);
    loop.run([&] {
        connector->setRestoreURL(url);
        connector->setReconnectTimeout(10);
    });
    // The injected clock stands still at 5,000 ms, so however many attempts fail, no time passes
    // for the time-out until the test moves it.
    connect(url, {.reconnectDelayMs = 20, .clockMs = [&] { return now.load(); }});
    ASSERT_TRUE(support::waitUntil([&] { return listener.connectionLost >= 3; }));
    EXPECT_EQ(listener.sessionLost, 0);
    now = 15'000; // 10 seconds: not above the time-out yet
    const int attempts = listener.connectionLost;
    // Two more losses, because the first may belong to an attempt judged before the clock moved.
    // The second is then judged at 10 seconds.
    ASSERT_TRUE(support::waitUntil([&] { return listener.connectionLost >= attempts + 2; }));
    EXPECT_EQ(listener.sessionLost, 0);
    // Counts from the first loss at 5,000 ms. The failed attempts since then have not restarted
    // it, or it would be near 0.
    EXPECT_EQ(loop.run([&] { return connector->secondsSinceLost(); }), 10u);
    // 16,000 - 5,000 is 11 seconds, the first whole second above the time-out of 10.
    now = 16'000;
    ASSERT_TRUE(waitSessionLost());
    EXPECT_EQ(log.matching("unable reconnect in 11 seconds, session lost (reconnect timeout 10)").size(), 1u);
}

} // namespace
