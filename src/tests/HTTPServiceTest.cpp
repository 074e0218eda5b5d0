// The local HTTP status service answering curl on loopback.

#include "Events/Event.h"
#include "Events/EventsProcessor.h"
#include "HTTP/HTTPProtocol.h"
#include "HTTP/HTTPServer.h"
#include "App/LiveObjects.h"
#include "Log/Log.h"
#include "App/Metrics.h"

#include "EventStreamCheck.h"
#include "RobotProcess.h"
#include "support/ChildProcess.h"
#include "support/HttpAnswer.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/LoopThread.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <regex>
#include <vector>

namespace {

class HTTPServiceFixture : public ::testing::Test
{
protected:
    HTTPServiceFixture()
    {
        m_ui.run([&] {
            m_events = std::make_unique<EventsProcessor>();
            m_events->setLoop(&m_ui.io());
        });
        m_server = RefObj::Ptr<HTTPServer>(new HTTPServer(m_ui.io()));
        m_server->listen(0);
        EXPECT_TRUE(support::waitUntil([&] { return m_ui.run([&] { return m_server->localPort(); }) != 0; }));
        m_port = m_ui.run([&] { return m_server->localPort(); });
    }

    ~HTTPServiceFixture() override
    {
        m_server->stop();
        m_server.reset();
        m_ui.run([&] { m_events.reset(); });
    }

    // curl's reply to a request of the path, with the given extra options.
    support::HttpAnswer get(const std::string& path, const std::string& options = "")
    {
        return support::curl(options + " " + support::shellQuote("http://127.0.0.1:" + std::to_string(m_port) + path));
    }

    support::LoopThread m_ui{"UI"};
    Metrics m_metrics;
    std::unique_ptr<EventsProcessor> m_events;
    RefObj::Ptr<HTTPServer> m_server;
    int m_port = 0;
};

void expectAnswer(const support::HttpAnswer& r, const std::string& status, const std::string& type, const std::string& body,
                  const std::string& what)
{
    EXPECT_EQ(r.statusLine, "HTTP/1.1 " + status) << what;
    EXPECT_NE(r.headerText.find("Content-Type: " + type + "; charset=utf-8\r\n"), std::string::npos)
        << what << "\n" << r.headerText;
    EXPECT_NE(r.headerText.find("Content-Length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos)
        << what;
    EXPECT_NE(r.headerText.find("Connection: close\r\n"), std::string::npos) << what;
    EXPECT_EQ(r.headerText.find("Access-Control-Allow-Origin"), std::string::npos) << what;
    if (!body.empty()) {
        EXPECT_EQ(r.body, body) << what;
    }
}

const std::string kZeroMetrics = "calls_active            0\ncalls_total             0\ncalls_count             0\n"
                                 "messages_sent_total     0\nmessages_sent_count     0\n"
                                 "messages_received_total 0\nmessages_received_count 0\n";
// Standard output's backlog, after the counters: nothing waits.
const std::string kOutputKeeps = "stdout_queued           0\nstdout_queued_bytes     0\nstdout_waiting_since    0\nstdout_lost             0\n";

TEST_F(HTTPServiceFixture, AnswersEveryPathAnd404Otherwise)
{
    expectAnswer(get("/metrics"), "200 OK", "text/plain", kZeroMetrics + kOutputKeeps, "/metrics");
    expectAnswer(get("/version"), "200 OK", "text/plain", "PELLQUIST version: 1.26 (RELEASE)\r\n", "/version");
    expectAnswer(get("/channels"), "200 OK", "application/json", "[]", "/channels");
    const support::HttpAnswer mem = get("/meminfo");
    expectAnswer(mem, "200 OK", "text/plain", "", "/meminfo");
    EXPECT_TRUE(std::regex_match(mem.body, std::regex("event_channels  0\n(\\w+ +\\d+\n){13}"))) << mem.body;

    const struct {
        const char* path;
        const char* options;
    } notFound[] = {
        {"/Metrics", ""},          {"/metrics/", ""},         {"/metrics?x=1", ""}, {"/", ""},
        {"/versions", ""},         {"/version", "-X POST -d a=1"}, {"/channels", "-X DELETE"},
        {"/meminfo", "-X OPTIONS"}, {"/version", "-X PATCH -d x"},
    };
    for (const auto& c : notFound)
        expectAnswer(get(c.path, c.options), "404 Not Found", "text/plain", "Page not found",
                     std::string(c.options) + " " + c.path);
}

// What a raw request gets: a request that cannot be read is answered 400
// with the reason; a header up to 38,145 bytes (the 32 KiB bound of the
// read buffer, which its last growth by a quarter passes) is read and
// answered, one byte more closes the connection without an answer.
TEST_F(HTTPServiceFixture, UnreadableRequestsGet400AndTheHeaderLimitIsItsBufferBound)
{
    constexpr size_t kHeaderLimit = 38145;
    const auto header = [](size_t size) {
        const std::string head = "GET /version HTTP/1.1\r\nX-Pad: ";
        return head + std::string(size - head.size() - 4, 'a') + "\r\n\r\n";
    };
    const struct
    {
        std::string request;
        std::string answerStart; // empty: closed without an answer
        const char* what;
    } cases[] = {
        {"GET /version\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "two words"},
        {"BREW /version HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "unknown method"},
        {"PUT /version HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "PUT"},
        {header(kHeaderLimit), "HTTP/1.1 200 OK\r\n", "header at the limit"},
        {header(kHeaderLimit + 1), "", "header a byte over"},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<support::PeerSocket> peer = support::connectLoopback(static_cast<uint16_t>(m_port));
        ASSERT_TRUE(peer) << c.what;
        ASSERT_TRUE(peer->sendAll(c.request)) << c.what;
        bool closed = false;
        const std::string answer = peer->recvUntilClosed(&closed);
        EXPECT_TRUE(closed) << c.what;
        if (c.answerStart.empty()) {
            EXPECT_EQ(answer, "") << c.what;
            continue;
        }
        EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << c.what << ": " << answer;
        if (c.answerStart.find(" 400 ") != std::string::npos) {
            EXPECT_NE(answer.find("\r\n\r\nError: Bad "), std::string::npos) << c.what << ": " << answer;
        }
    }
}

TEST_F(HTTPServiceFixture, MetricsCountSinceThePreviousRequest)
{
    Metrics::callCreated();
    Metrics::callCreated();
    Metrics::messageSent();
    Metrics::messageReceived();
    Metrics::callDestroyed();
    EXPECT_EQ(get("/metrics").body, "calls_active            1\ncalls_total             2\ncalls_count             2\n"
                                    "messages_sent_total     1\nmessages_sent_count     1\n"
                                    "messages_received_total 1\nmessages_received_count 1\n" +
                                        kOutputKeeps);
    EXPECT_EQ(get("/metrics").body, "calls_active            1\ncalls_total             2\ncalls_count             0\n"
                                    "messages_sent_total     1\nmessages_sent_count     0\n"
                                    "messages_received_total 1\nmessages_received_count 0\n" +
                                        kOutputKeeps);
}

TEST_F(HTTPServiceFixture, ChannelsListsTheOpenEventChannels)
{
    support::ChildProcess consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    const std::string port = consumer.nextLine(robottest::kWaitMs).value_or(consumer.outputEnded() ? "<eof>" : "<timeout>").substr(5);
    m_ui.run([&] {
        m_events->setHandler("CHANNEL", "127.0.0.1:" + port);
        RefObj::Ptr<Event> e(new CallEvent(EventType::CallIncoming, 31));
        e->setPersonaUid(1234);
        Event::post(e);
    });
    EXPECT_EQ(consumer.nextLine(robottest::kWaitMs).value_or(consumer.outputEnded() ? "<eof>" : "<timeout>").find("1 J {\"headers\":{\"Event\":\"NewChannel\""), 0u);
    const support::HttpAnswer r = get("/channels");
    expectAnswer(r, "200 OK", "application/json", "", "/channels");
    EXPECT_TRUE(std::regex_match(
        r.body, std::regex("\\[\\{\"id\":\\d+,\"queue\":1,\"age\":\\d+,\"persona_uid\":1234,\"cause\":\"call\","
                           "\"call_id\":31\\}\\]")))
        << r.body;
    EXPECT_TRUE(robotest::isJson(r.body));
    EXPECT_NE(get("/meminfo").body.find("event_channels  1\n"), std::string::npos);
    consumer.closeInput();
    consumer.waitExit(5000);
}

// The kernel's list of listening sockets shows the service bound to
// 127.0.0.1 alone, not to every address, whatever addresses the machine has.
TEST_F(HTTPServiceFixture, ListensOnLoopbackOnly)
{
    std::vector<std::string> listening;
    for (const support::ListedSocket& s : support::socketsOnPort("tcp", static_cast<uint16_t>(m_port)))
        if (s.state == support::kTcpListen)
            listening.push_back(s.address);
    EXPECT_THAT(listening, testing::ElementsAre("127.0.0.1"));
    EXPECT_EQ(get("/version").statusLine, "HTTP/1.1 200 OK");
}

// Requests that never complete hold a descriptor each: the I/O time-out
// closes them, whether nothing came, the header never ended, the body
// stalled or the header trickles in.
TEST(HTTPServer, UnfinishedRequestsAreClosedAfterTheTimeOut)
{
    support::LogCapture log(Log::FLT);
    support::LoopThread ui("UI");
    RefObj::Ptr<HTTPServer> server(new HTTPServer(ui.io(), 1));
    server->listen(0);
    ASSERT_TRUE(support::waitUntil([&] { return ui.run([&] { return server->localPort(); }) != 0; }));
    const uint16_t port = ui.run([&] { return server->localPort(); });
    const std::string unfinished[] = {"", "GET /ver", "GET /version HTTP/1.1\r\nHost: x\r\n",
                                      "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nab"};
    std::vector<std::unique_ptr<support::PeerSocket>> peers;
    for (const std::string& bytes : unfinished) {
        peers.push_back(support::connectLoopback(port));
        ASSERT_TRUE(peers.back() && peers.back()->sendAll(bytes)) << bytes;
    }
    for (size_t i = 0; i < peers.size(); ++i) {
        bool closed = false;
        EXPECT_EQ(peers[i]->recvUntilClosed(&closed, std::chrono::seconds(10)), "") << unfinished[i];
        EXPECT_TRUE(closed) << unfinished[i];
    }
    EXPECT_THAT(log.matching("header read timeout"), testing::IsEmpty()); // silent, or a request at once

    // A client that keeps its header coming, a byte at a time, is cut off
    // all the same: the whole header must arrive within the time-out.
    const std::unique_ptr<support::PeerSocket> trickler = support::connectLoopback(port);
    ASSERT_TRUE(trickler);
    const std::string header = "GET /version HTTP/1.1\r\nX-Slow: " + std::string(150, 'a');
    bool closed = false;
    for (size_t i = 0; i < header.size() && !closed; ++i) {
        ASSERT_EQ(::send(trickler->fd(), &header[i], 1, MSG_NOSIGNAL), 1);
        pollfd p{trickler->fd(), POLLIN, 0};
        char byte;
        closed = ::poll(&p, 1, 100) > 0 && ::recv(trickler->fd(), &byte, 1, 0) <= 0;
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(log.matching("header read timeout").size(), 1u);
    EXPECT_EQ(support::curl(support::shellQuote("http://127.0.0.1:" + std::to_string(port) + "/version")).body,
              "PELLQUIST version: 1.26 (RELEASE)\r\n");
    server->stop();
}

TEST(HTTPServiceProgram, PortZeroLogsThePortTaken)
{
    robottest::RobotProcess robot({"-s", "0", "-i"});
    const uint16_t port = robottest::boundHttpPort(robot);
    ASSERT_NE(port, 0) << robot.err();
    EXPECT_EQ(robottest::httpGet(port, "/version").statusLine, "HTTP/1.1 200 OK");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0);
}

// More clients holding unfinished requests than the program has descriptors:
// once their time-out has closed them, the service answers again. The
// time-out runs from each client's accept, so it must outlast the accepting
// of all of them: at 1 s a program on two busy cores closed the first
// before it had taken enough to run out, and never did.
TEST(HTTPServiceProgram, RecoversFromClientsHoldingEveryDescriptor)
{
    // UBSan's vptr check reads the object's type through a pipe it opens,
    // and takes a failure to open one for a bad object: with no descriptor
    // left it stops the program falsely (a suppression does not help: it
    // needs a descriptor too). This run goes without that one check; every
    // other check of the sanitizers stays.
#ifdef PELLQUIST_VPTR_CHECK_OFF
    const std::string withoutVptrCheck = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" "
                                         "LD_PRELOAD=\"$1\" ";
    const std::vector<std::string> words{PELLQUIST_VPTR_CHECK_OFF};
#else
    const std::string withoutVptrCheck;
    const std::vector<std::string> words;
#endif
    robottest::RobotProcess robot(robottest::Shell{},
                                  "ulimit -n 64 && " + withoutVptrCheck + "PELLQUIST_HTTP_TIMEOUT=5 exec \"$0\" -s 0 -i",
                                  words);
    const uint16_t port = robottest::boundHttpPort(robot);
    ASSERT_NE(port, 0) << robot.err();
    std::vector<std::unique_ptr<support::PeerSocket>> holders;
    for (int i = 0; i < 80; ++i) {
        holders.push_back(support::connectLoopback(port));
        ASSERT_TRUE(holders.back() && holders.back()->sendAll("GET /ver"));
    }
    EXPECT_TRUE(robottest::waitForHttp(port)) << robot.err();
    EXPECT_TRUE(robot.waitForErr("Too many open files")) << robot.err();
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0);
}

TEST(HTTPServer, PortInUseLeavesTheProgramRunning)
{
    support::LoopThread ui("UI");
    RefObj::Ptr<HTTPServer> first(new HTTPServer(ui.io()));
    first->listen(0);
    ASSERT_TRUE(support::waitUntil([&] { return ui.run([&] { return first->localPort(); }) != 0; }));
    const uint16_t port = ui.run([&] { return first->localPort(); });
    RefObj::Ptr<HTTPServer> second(new HTTPServer(ui.io()));
    second->listen(port); // fails on the loop, which runs on
    EXPECT_EQ(ui.run([&] { return second->localPort(); }), 0);
    EXPECT_EQ(support::runCommand("curl -s --max-time 20 http://127.0.0.1:" + std::to_string(port) + "/version"),
              "PELLQUIST version: 1.26 (RELEASE)\r\n");
    first->stop();
    second->stop();
}

} // namespace
