// The local HTTP status service answering curl on loopback.

#include "Event.h"
#include "EventsProcessor.h"
#include "HTTP/HTTPProtocol.h"
#include "HTTP/HTTPServer.h"
#include "LiveObjects.h"
#include "Metrics.h"

#include "EventStreamCheck.h"
#include "support/ChildProcess.h"
#include "support/HttpAnswer.h"
#include "support/LoopThread.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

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

TEST_F(HTTPServiceFixture, AnswersEveryPathAnd404Otherwise)
{
    expectAnswer(get("/metrics"), "200 OK", "text/plain", kZeroMetrics, "/metrics");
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

TEST_F(HTTPServiceFixture, MetricsCountSinceThePreviousRequest)
{
    Metrics::callCreated();
    Metrics::callCreated();
    Metrics::messageSent();
    Metrics::messageReceived();
    Metrics::callDestroyed();
    EXPECT_EQ(get("/metrics").body, "calls_active            1\ncalls_total             2\ncalls_count             2\n"
                                    "messages_sent_total     1\nmessages_sent_count     1\n"
                                    "messages_received_total 1\nmessages_received_count 1\n");
    EXPECT_EQ(get("/metrics").body, "calls_active            1\ncalls_total             2\ncalls_count             0\n"
                                    "messages_sent_total     1\nmessages_sent_count     0\n"
                                    "messages_received_total 1\nmessages_received_count 0\n");
}

TEST_F(HTTPServiceFixture, ChannelsListsTheOpenEventChannels)
{
    support::ChildProcess consumer({"python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    const std::string port = consumer.nextLine(20000).value_or(consumer.outputEnded() ? "<eof>" : "<timeout>").substr(5);
    m_ui.run([&] {
        m_events->setHandler("CHANNEL", "127.0.0.1:" + port);
        RefObj::Ptr<Event> e(new CallEvent(EventType::CallIncoming, 31));
        e->setPersonaUid(1234);
        Event::post(e);
    });
    EXPECT_EQ(consumer.nextLine(20000).value_or(consumer.outputEnded() ? "<eof>" : "<timeout>").find("1 J {\"headers\":{\"Event\":\"NewChannel\""), 0u);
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

TEST_F(HTTPServiceFixture, ListensOnLoopbackOnly)
{
    const std::string address = support::runCommand(
        "python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
        "s.connect((\"192.0.2.1\", 9)); print(s.getsockname()[0])' 2>/dev/null");
    if (address.empty() || address.rfind("127.", 0) == 0)
        GTEST_SKIP() << "no address but loopback";
    const std::string trimmed = address.substr(0, address.find('\n'));
    const std::string out = support::runCommand("curl -s -o /dev/null -w '%{http_code}' --max-time 5 http://" +
                                                trimmed + ":" + std::to_string(m_port) + "/version");
    EXPECT_EQ(out, "000") << "reachable on " << trimmed;
    EXPECT_EQ(get("/version").statusLine, "HTTP/1.1 200 OK");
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
