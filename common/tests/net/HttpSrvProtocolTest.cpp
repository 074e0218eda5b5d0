// The HTTP server protocol behind a real TCP acceptor, asked by curl and by
// plain sockets: answers, refusals, error answers, time-outs, one request per
// connection, and answers larger than the socket takes at once.

#include "ASIO/Connection.h"
#include "ASIO/IConnectionFactory.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Request.h"
#include "Protocols/HTTP/SrvProtocol.h"
#include "Protocols/HTTP/Status.h"
#include "support/HttpAnswer.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/LoopbackAcceptor.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Protocols::HTTP::Request;
using Protocols::HTTP::SrvProtocol;
using support::waitUntil;
using namespace std::chrono_literals;

constexpr uint32_t kMaxBuffer = 32768;
constexpr size_t kBigAnswer = 8u << 20;

// What the services saw, shared with the test thread.
struct Seen
{
    std::mutex mutex;
    std::vector<std::string> requests; // paths given to onRequest
    std::vector<std::string> bodies;   // bodies given to onRequestWithBody

    void add(std::vector<std::string>& list, std::string entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(std::move(entry));
    }
    std::vector<std::string> get(const std::vector<std::string>& list)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
};

// A service with a few pages; everything else goes to the defaults (404).
class TestService : public SrvProtocol
{
public:
    explicit TestService(Seen& seen) : SrvProtocol(kMaxBuffer, 4096), m_seen(seen) {}

    void onRequest(const Request& request) override
    {
        const std::string path = request.path().toString();
        m_seen.add(m_seen.requests, path);
        if (path == "/hello")
            sendResponse(200, Protocols::HTTP::Status::OK, Protocols::HTTP::Mime::TextPlain, "hi");
        else if (path == "/big")
            sendResponse(200, Protocols::HTTP::Status::OK, Protocols::HTTP::Mime::TextPlain,
                         std::string(kBigAnswer, 'b'));
        else
            SrvProtocol::onRequest(request);
    }

    void onRequestWithBody(const char* body, uint64_t length) override
    {
        m_seen.add(m_seen.bodies, std::string(body, length));
        sendResponse(200, Protocols::HTTP::Status::OK, Protocols::HTTP::Mime::ApplicationJson,
                     "{\"got\":" + std::to_string(length) + "}");
    }

private:
    Seen& m_seen;
};

// Serves every connection with a TestService. The settings apply to the
// connections accepted after they change (the acceptor creates each
// connection before its accept completes).
class ServiceFactory : public ASIO::IConnectionFactory
{
public:
    ServiceFactory(boost::asio::io_context& io, Seen& seen) : m_io(io), m_seen(seen) {}

    void configure(std::string origin, unsigned ioTimeoutSec)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_origin = std::move(origin);
        m_ioTimeoutSec = ioTimeoutSec;
    }

    ASIO::Connection* createConnection() override
    {
        return new ASIO::Connection(m_io, new TestService(m_seen), "HTTPServer");
    }

    void onAccepted(ASIO::Connection* connection) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_origin.empty())
                dynamic_cast<TestService&>(*connection->protocol).setAllowOrigin(m_origin);
            connection->setIOTimeOut(m_ioTimeoutSec, 4);
        }
        IConnectionFactory::onAccepted(connection);
    }

private:
    boost::asio::io_context& m_io;
    Seen& m_seen;
    std::mutex m_mutex;
    std::string m_origin;
    unsigned m_ioTimeoutSec = 20;
};

class HttpServerTest : public ::testing::Test
{
protected:
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.port()) + path;
    }

    // A raw request over a plain socket, sent in pieces; what came back
    // before the server closed.
    std::string exchange(const std::vector<std::string>& pieces, bool* closed = nullptr)
    {
        auto peer = support::connectLoopback(m_acceptor.port());
        if (!peer)
            return "no connection";
        for (const std::string& piece : pieces) {
            peer->sendAll(piece);
            std::this_thread::sleep_for(20ms);
        }
        bool eof = false;
        std::string answer = peer->recvUntilClosed(&eof);
        if (closed)
            *closed = eof;
        return answer;
    }

    support::LoopThread m_loop;
    Seen m_seen;
    ServiceFactory m_factory{m_loop.io(), m_seen};
    support::LoopbackAcceptor m_acceptor{m_loop, m_factory};
};

TEST_F(HttpServerTest, AnswersCurl)
{
    support::TempFile fiveBytes("abcde");
    support::TempFile overLimit(std::string(2000000, 'x'));   // above 1 MiB
    support::TempFile overBuffer(std::string(100000, 'y'));   // above the buffer, below 1 MiB
    support::TempFile fillsBuffer(std::string(kMaxBuffer, 'z')); // exactly the largest body that fits
    const struct
    {
        const char* name;
        std::string args;
        std::string statusLine;
        std::string contentType; // empty: no such header
        std::string body;
    } cases[] = {
        {"a page", url("/hello"), "HTTP/1.1 200 OK", "text/plain; charset=utf-8", "hi"},
        {"no such page", url("/x"), "HTTP/1.1 404 Not Found", "text/plain; charset=utf-8", "Page not found"},
        {"unknown method", "-X BREW " + url("/"), "HTTP/1.1 400 Bad Request",
         "text/plain; charset=utf-8", "Error: Bad method 'BREW' in initial line 'BREW / HTTP/1.1'"},
        {"small body", "--data-binary @" + fiveBytes.path() + " " + url("/post"), "HTTP/1.1 200 OK",
         "application/json; charset=utf-8", "{\"got\":5}"},
        {"body that fills the buffer", "--data-binary @" + fillsBuffer.path() + " " + url("/post"),
         "HTTP/1.1 200 OK", "application/json; charset=utf-8", "{\"got\":32768}"},
        {"body above 1 MiB", "--data-binary @" + overLimit.path() + " " + url("/post"),
         "HTTP/1.1 400 Bad Request", "", ""},
        {"body above the buffer", "--data-binary @" + overBuffer.path() + " " + url("/post"),
         "HTTP/1.1 413 Payload Too Large", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const support::HttpAnswer answer = support::curl(c.args);
        EXPECT_EQ(answer.statusLine, c.statusLine);
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(answer.header("Connection"), "close");
        EXPECT_EQ(answer.header("Content-Type"), c.contentType);
        EXPECT_EQ(answer.headers.count("Access-Control-Allow-Origin"), 0u);
    }
    EXPECT_EQ(m_seen.get(m_seen.bodies), (std::vector<std::string>{"abcde", std::string(kMaxBuffer, 'z')}));
}

TEST_F(HttpServerTest, AnOriginIsSentOnlyWhenTheOwnerNamesOne)
{
    m_factory.configure("https://app.example", 20);
    EXPECT_EQ(support::curl(url("/hello")).header("Access-Control-Allow-Origin"), "https://app.example");
    EXPECT_EQ(support::curl("-X BREW " + url("/")).header("Access-Control-Allow-Origin"), "https://app.example");

    Seen seen;
    TestService service(seen);
    EXPECT_THROW(service.setAllowOrigin("https://a.example\r\nSet-Cookie: x=1"), Exception);
}

TEST_F(HttpServerTest, AnswerLargerThanTheSocketTakesArrivesWhole)
{
    const std::string size =
        support::runCommand("curl -s --max-time 20 -o /dev/null -w '%{size_download}' " + url("/big"));
    EXPECT_EQ(size, std::to_string(kBigAnswer));
}

TEST_F(HttpServerTest, BodyInPiecesIsHandedOverOnce)
{
    bool closed = false;
    const std::string raw =
        exchange({"POST /post HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", "c", "de"}, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(support::parseHttpAnswer(raw).body, "{\"got\":5}");
    EXPECT_EQ(m_seen.get(m_seen.bodies), std::vector<std::string>{"abcde"});
}

TEST_F(HttpServerTest, OneRequestPerConnection)
{
    // A pipelined second request, and bytes after a body, are never handled.
    const std::string twoGets = "GET /hello HTTP/1.1\r\n\r\nGET /other HTTP/1.1\r\n\r\n";
    const std::string raw = exchange({twoGets});
    EXPECT_EQ(support::parseHttpAnswer(raw).statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(raw.find("HTTP/1.1", 1), std::string::npos) << raw;
    EXPECT_EQ(m_seen.get(m_seen.requests), std::vector<std::string>{"/hello"});

    exchange({"POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nokGET /b HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(m_seen.get(m_seen.bodies), std::vector<std::string>{"ok"});
    EXPECT_EQ(m_seen.get(m_seen.requests), std::vector<std::string>{"/hello"});

    // A POST without a body is a complete request.
    EXPECT_EQ(support::parseHttpAnswer(exchange({"POST /empty HTTP/1.1\r\nContent-Length: 0\r\n\r\n"})).body, "{\"got\":0}");
}

// A request line that does not parse is the client's fault: 400, never 500,
// and no hook sees it.
TEST_F(HttpServerTest, MalformedRequestLineIsABadRequest)
{
    const std::string malformed[] = {std::string(8, '\0') + "\r\n\r\n", "GET\r\n\r\n", "GET /hello\r\n\r\n"};
    for (const std::string& request : malformed) {
        bool closed = false;
        const support::HttpAnswer answer = support::parseHttpAnswer(exchange({request}, &closed));
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 400 Bad Request") << testing::PrintToString(request);
        EXPECT_EQ(answer.body.rfind("Error: Bad first line", 0), 0u) << answer.body;
        EXPECT_TRUE(closed);
    }
    EXPECT_TRUE(m_seen.get(m_seen.requests).empty());
}

TEST_F(HttpServerTest, HeaderInPiecesIsDispatchedOnce)
{
    support::LogCapture log(Log::DBG);
    auto peer = support::connectLoopback(m_acceptor.port());
    ASSERT_TRUE(peer);
    const std::vector<std::string> pieces = {"GET /hel", "lo HTTP/1.1\r\nHost: a\r", "\n\r", "\n"};
    for (size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_TRUE(peer->sendAll(pieces[i]));
        if (i + 1 < pieces.size()) {
            ASSERT_TRUE(waitUntil([&] { return log.matching("receive incomplete header").size() == i + 1; }));
        }
    }
    EXPECT_EQ(support::parseHttpAnswer(peer->recvUntilClosed()).body, "hi");
    EXPECT_EQ(m_seen.get(m_seen.requests), std::vector<std::string>{"/hello"});
}

TEST_F(HttpServerTest, HeaderMustCompleteWithinTheTimeOut)
{
    m_factory.configure("", 1);
    support::LogCapture log(Log::FLT);

    // Bytes keep trickling in, a line every 100 ms, far more often than the
    // time-out of 1 s, but the header never completes: the server closes
    // all the same. A server that waited only for a pause would keep it
    // open as long as the lines come.
    auto trickling = support::connectLoopback(m_acceptor.port());
    ASSERT_TRUE(trickling);
    const auto end = std::chrono::steady_clock::now() + support::kPatience;
    bool eof = false;
    std::string answer;
    trickling->sendAll("GET / HTTP/1.1\r\n");
    while (!eof && std::chrono::steady_clock::now() < end) {
        trickling->sendAll("X-Slow: 1\r\n");
        answer += trickling->recvUntilClosed(&eof, 100ms);
    }
    EXPECT_TRUE(eof);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(log.matching("header read timeout").size(), 1u);

    // A client that sends nothing at all is dropped by the IO time-out.
    auto silent = support::connectLoopback(m_acceptor.port());
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->recvUntilClosed(&eof, 5s), "");
    EXPECT_TRUE(eof);
    EXPECT_TRUE(m_seen.get(m_seen.requests).empty());
}

} // namespace
