// The TCP acceptor against real clients (curl and plain sockets) on a port
// the system picks: serving through a factory, listen failures, accept
// failures and the factory's own failures, and closing.

#include "ASIO/Connection.h"
#include "ASIO/ConnectionSocket.h"
#include "ASIO/IConnectionFactory.h"
#include "ASIO/TCPAcceptor.h"
#include "Exception.h"
#include "Log/Log.h"
#include "SocketPeers.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/LoopbackPeer.h"
#include "support/RecordingProtocol.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <boost/weak_ptr.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>

namespace {

using support::Journal;
using support::RecordingProtocol;
using support::waitUntil;

const char kReply[] = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello\n";

// Answers one request (anything up to an empty line) and closes.
class Responder : public RecordingProtocol
{
public:
    explicit Responder(std::shared_ptr<Journal> journal) : RecordingProtocol(std::move(journal), {}) {}

    bool onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length) override
    {
        m_request.append(buffer, length);
        const bool more = RecordingProtocol::onDataReceived(s, buffer, length);
        if (m_request.find("\r\n\r\n") == std::string::npos)
            return more;
        std::string reply = kReply;
        s->sendString(reply);
        s->flushAndClose();
        return false;
    }

private:
    std::string m_request;
};

// A factory whose next answers the test scripts: a served connection, none
// (stop accepting), a connection whose socket is already open (the accept
// fails) or one that onAccepted refuses with an exception.
class ScriptedFactory : public ASIO::IConnectionFactory
{
public:
    enum Answer { Serve, Null, OpenSocket, Refuse };

    ScriptedFactory(boost::asio::io_context& io, std::shared_ptr<Journal> journal) : m_io(io), m_journal(journal) {}

    void script(std::initializer_list<Answer> answers)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script.insert(m_script.end(), answers);
    }

    ASIO::Connection* createConnection() override
    {
        const Answer answer = takeForCreate();
        if (answer == Null)
            return nullptr;
        auto* connection = new ASIO::Connection(m_io, new Responder(m_journal), "WSServer");
        if (answer == OpenSocket)
            connection->socket().open(boost::asio::ip::tcp::v4());
        return connection;
    }

    void onAccepted(ASIO::Connection* connection) override
    {
        if (takeRefusal())
            Exception::raise("refused by the factory");
        IConnectionFactory::onAccepted(connection);
    }

private:
    // The head of the script, unless it is meant for onAccepted.
    Answer takeForCreate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_script.empty() || m_script.front() == Refuse)
            return Serve;
        const Answer head = m_script.front();
        m_script.pop_front();
        return head;
    }
    bool takeRefusal()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_script.empty() || m_script.front() != Refuse)
            return false;
        m_script.pop_front();
        return true;
    }

    boost::asio::io_context& m_io;
    std::shared_ptr<Journal> m_journal;
    std::mutex m_mutex;
    std::deque<Answer> m_script;
};

std::string runCurl(uint16_t port)
{
    return support::runCommand("curl -s --max-time 20 http://127.0.0.1:" + std::to_string(port) + "/status");
}

// A plain client: sends a request and returns the whole answer.
std::string ask(uint16_t port, uint16_t* ownPort = nullptr)
{
    auto client = support::connectLoopback(port);
    if (!client)
        return "(no connection)";
    if (ownPort)
        *ownPort = client->localPort();
    client->sendAll("GET / HTTP/1.0\r\n\r\n");
    bool eof = false;
    std::string answer = client->recvUntilClosed(&eof);
    return eof ? answer : answer + "(no close)";
}

class TCPAcceptorTest : public testing::Test
{
protected:
    using Ptr = boost::shared_ptr<ASIO::TCPAcceptor>;

    void SetUp() override
    {
        m_acceptorsAtStart = ASIO::TCPAcceptor::inUse();
        m_connectionsAtStart = ASIO::Connection::inUse();
    }

    void TearDown() override
    {
        EXPECT_TRUE(waitUntil([&] { return ASIO::TCPAcceptor::inUse() == m_acceptorsAtStart; }));
        EXPECT_TRUE(waitUntil([&] { return ASIO::Connection::inUse() == m_connectionsAtStart; }));
    }

    // A listening acceptor on 0.0.0.0 and a port the system picks; accepting
    // unless told otherwise.
    Ptr start(bool accept = true)
    {
        return m_loop.run([&] {
            auto acceptor = boost::make_shared<ASIO::TCPAcceptor>(&m_factory, m_loop.io());
            acceptor->setEndpoint("0.0.0.0", 0);
            acceptor->listen(true);
            if (accept)
                acceptor->startAccept();
            return acceptor;
        });
    }

    // Closes on the loop and drops the test's reference; true once the
    // acceptor is gone (its pending accept let go of it).
    bool closeAndRelease(Ptr& acceptor)
    {
        boost::weak_ptr<ASIO::TCPAcceptor> watch = acceptor;
        m_loop.run([&] {
            acceptor->close();
            acceptor.reset();
        });
        return waitUntil([&] { return watch.expired(); });
    }

    size_t logged(const std::string& text) const { return m_log.matching(text).size(); }

    template <class Step>
    auto onLoop(Step step)
    {
        return m_loop.run(std::move(step));
    }

    std::shared_ptr<Journal> m_journal = std::make_shared<Journal>();
    support::LoopThread m_loop;
    ScriptedFactory m_factory{m_loop.io(), m_journal};
    support::LogCapture m_log{Log::PNC | Log::FLT | Log::WRN | Log::INF};

private:
    int32_t m_acceptorsAtStart = 0;
    int32_t m_connectionsAtStart = 0;
};

TEST_F(TCPAcceptorTest, ServesClientsThroughTheFactoryOnAPortTheSystemPicks)
{
    Ptr acceptor = start();
    const uint16_t port = onLoop([&] { return acceptor->getLocalPort(); });
    ASSERT_NE(port, 0);
    EXPECT_EQ(ASIO::TCPAcceptor::inUse(), 1);

    EXPECT_EQ(runCurl(port), "hello\n");
    uint16_t clientPort = 0;
    EXPECT_EQ(ask(port, &clientPort), kReply);
    EXPECT_EQ(ask(port), kReply);

    EXPECT_TRUE(waitUntil([&] { return m_journal->count("closed") == 3; }));
    EXPECT_EQ(m_journal->count("connected"), 3u);
    EXPECT_EQ(logged("INF New client connected to WSServer: 0x"), 3u);
    EXPECT_EQ(logged(" from 127.0.0.1:" + std::to_string(clientPort)), 1u);

    EXPECT_TRUE(closeAndRelease(acceptor));
    // Closing is silent: the aborted accept is neither an error nor retried.
    EXPECT_EQ(logged("TCPAcceptor::onAccept"), 0u);
    EXPECT_FALSE(support::connectLoopback(port));
}

TEST_F(TCPAcceptorTest, ListenFailuresNameTheEndpointAndTheCause)
{
    NetTest::LoopbackSocket taken("0.0.0.0", 4);
    struct Case
    {
        const char* name;
        const char* address;
        uint16_t port;
        bool listenTwice;
        std::string message; // prefix
    };
    const Case cases[] = {
        {"port in use", "0.0.0.0", taken.port(), false,
         "Can't open TCP socket on 0.0.0.0:" + std::to_string(taken.port()) + ". bind: Address already in use"},
        {"IPv6 address on the IPv4 socket", "::1", 0, false, "Can't open TCP socket on ::1:0. bind: "},
        {"listening twice", "127.0.0.1", 0, true, "Can't open TCP socket on 127.0.0.1:0. open: Already open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = onLoop([&] {
            auto acceptor = boost::make_shared<ASIO::TCPAcceptor>(&m_factory, m_loop.io());
            acceptor->setEndpoint(c.address, c.port);
            std::string what = "(no exception)";
            try {
                acceptor->listen(true);
                if (c.listenTwice)
                    acceptor->listen(true);
            } catch (const Exception& e) {
                what = e.what();
            }
            acceptor->close();
            return what;
        });
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }

    for (const char* bad : {"", "localhost", "1.2.3", "::1::2", "0.0.0.0 "}) {
        SCOPED_TRACE(bad);
        onLoop([&] {
            ASIO::TCPAcceptor acceptor(&m_factory, m_loop.io());
            try {
                acceptor.setEndpoint(bad, 80);
                ADD_FAILURE() << "accepted";
            } catch (const boost::system::system_error& e) {
                EXPECT_EQ(e.code(), boost::asio::error::invalid_argument);
            }
        });
    }
}

// Accepting goes on after an accept error (retried after 500 ms) and after
// a factory that refuses the new connection; the client of a refused
// connection sees it closed.
TEST_F(TCPAcceptorTest, AcceptingGoesOnAfterFailures)
{
    m_factory.script({ScriptedFactory::OpenSocket, ScriptedFactory::Refuse});
    Ptr acceptor = start();
    const uint16_t port = onLoop([&] { return acceptor->getLocalPort(); });

    // Refused by the factory: closed without a word.
    auto refused = support::connectLoopback(port);
    ASSERT_TRUE(refused);
    bool eof = false;
    EXPECT_EQ(refused->recvUntilClosed(&eof), "");
    EXPECT_TRUE(eof);
    EXPECT_EQ(ask(port), kReply);

    const auto errors = m_log.matching("Error in TCPAcceptor::onAccept #");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("FLT ", 0), 0u);
    EXPECT_NE(errors[0].find(" - Already open retry in 500ms"), std::string::npos) << errors[0];
    EXPECT_EQ(m_log.matching("in TCPAcceptor::onAccept: "),
              std::vector<std::string>{"FLT Exception 'Exception' in TCPAcceptor::onAccept: refused by the factory"});
    EXPECT_TRUE(closeAndRelease(acceptor));
}

// A factory without a connection leaves the port listening with nothing
// pending: clients wait in the backlog until accepting starts again.
TEST_F(TCPAcceptorTest, FactoryWithoutAConnectionPausesAccepting)
{
    m_factory.script({ScriptedFactory::Null});
    Ptr acceptor = start();
    const uint16_t port = onLoop([&] { return acceptor->getLocalPort(); });
    EXPECT_EQ(onLoop([&] { return acceptor.use_count(); }), 1); // no accept holds it

    auto waiting = support::connectLoopback(port);
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(waiting->sendAll("GET / HTTP/1.0\r\n\r\n"));
    onLoop([&] { acceptor->startAccept(); });
    bool eof = false;
    EXPECT_EQ(waiting->recvUntilClosed(&eof), kReply);
    EXPECT_TRUE(eof);
    EXPECT_EQ(logged("TCPAcceptor::onAccept"), 0u);
    EXPECT_TRUE(closeAndRelease(acceptor));
}

} // namespace
