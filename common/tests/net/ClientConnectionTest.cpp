// Outgoing TCP connections against real loopback peers: resolving, trying
// the addresses in order, time-outs, the failure reports, and that a closed
// connection stays closed.

#include "ASIO/ClientConnection.h"
#include "ASIO/ConnectionSocket.h"
#include "Log/Log.h"
#include "SocketPeers.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/LoopbackConnection.h"
#include "support/RecordingProtocol.h"
#include "support/RunUntil.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using boost::asio::ip::tcp;
using support::Journal;
using support::RecordingProtocol;
using support::waitUntil;

tcp::endpoint at(const char* address, uint16_t port)
{
    return tcp::endpoint(boost::asio::ip::make_address(address), port);
}

std::string text(const tcp::endpoint& e)
{
    const std::string address = e.address().to_string();
    return (e.address().is_v4() ? address : "[" + address + "]") + ":" + std::to_string(e.port());
}

// A client connection whose name look-up answers with a list the test
// chooses: the real resolver runs (on a numeric host), its result is then
// replaced. Stands in for a host name with several addresses.
class ScriptedClient : public ASIO::ClientConnection
{
public:
    ScriptedClient(boost::asio::io_context& io, Protocols::IProtocol* protocol, std::vector<tcp::endpoint> script)
        : ClientConnection(io, protocol, "ClientConnection"), m_script(std::move(script))
    {
    }

protected:
    void onResolved(const boost::system::error_code& error, const ResolveResults& results) override
    {
        if (error) {
            ClientConnection::onResolved(error, results);
            return;
        }
        ClientConnection::onResolved(error,
                                     ResolveResults::create(m_script.begin(), m_script.end(), "multi.test", "0"));
    }

private:
    std::vector<tcp::endpoint> m_script;
};

class ClientConnectionTest : public testing::Test
{
protected:
    using Ptr = boost::shared_ptr<ASIO::ClientConnection>;

    void SetUp() override { m_connectionsAtStart = ASIO::Connection::inUse(); }

    void TearDown() override
    {
        for (Ptr& stream : m_streams)
            m_loop.run([&] {
                stream->close();
                stream.reset();
            });
        EXPECT_TRUE(waitUntil([&] { return ASIO::Connection::inUse() == m_connectionsAtStart; }));
    }

    Ptr make(std::optional<std::vector<tcp::endpoint>> script = std::nullopt)
    {
        auto* protocol = new RecordingProtocol(m_journal, {});
        Ptr stream = m_loop.run([&]() -> Ptr {
            if (script)
                return boost::make_shared<ScriptedClient>(m_loop.io(), protocol, *script);
            return boost::make_shared<ASIO::ClientConnection>(m_loop.io(), protocol, "ClientConnection");
        });
        m_streams.push_back(stream);
        return stream;
    }

    size_t logged(const std::string& text) const { return m_log.matching(text).size(); }

    template <class Step>
    auto onLoop(Step step)
    {
        return m_loop.run(std::move(step));
    }

    // True once no resolution, connect or time-out wait holds the stream any
    // more: whatever it was going to do has been done.
    bool waitSettled(const Ptr& stream)
    {
        return waitUntil([&] { return onLoop([&] { return stream.use_count() == 2; }); });
    }

    std::vector<std::string> tried() const
    {
        std::vector<std::string> out;
        for (const std::string& line : m_log.matching("::tryConnect() to "))
            out.push_back(line.substr(line.find(" to ") + 4));
        return out;
    }

    support::LoopThread m_loop;
    std::shared_ptr<Journal> m_journal = std::make_shared<Journal>();
    support::LogCapture m_log{Log::PNC | Log::FLT | Log::WRN | Log::INF | Log::DBG | Log::IO1};

private:
    std::vector<Ptr> m_streams;
    int32_t m_connectionsAtStart = 0;
};

TEST_F(ClientConnectionTest, ConnectsSendsQueuedOutputFirstAndAppliesNoDelay)
{
    struct Case
    {
        const char* name;
        const char* host;   // null: the numeric IPv4 overload
        const char* listen; // loopback address of the listener
        bool noDelay;       // the last wish before connecting
    };
    const Case cases[] = {
        {"host name", "localhost", "127.0.0.1", true},
        {"IPv4 literal", "127.0.0.1", "127.0.0.1", false},
        {"IPv6 literal", "::1", "::1", true},
        {"IPv4 number", nullptr, "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.listen) == "::1" && !NetTest::ipv6Loopback())
            continue;
        m_journal = std::make_shared<Journal>();
        NetTest::LoopbackSocket listener(c.listen, 4);
        Ptr stream = make();
        onLoop([&] {
            stream->setNoDelay(true);
            stream->setNoDelay(c.noDelay);
            std::string login = "LOGIN user\n";
            stream->sendString(login); // queued while connecting
            if (c.host)
                stream->connect(c.host, listener.port(), 10);
            else
                stream->connect(0x7F000001u, listener.port(), 10);
            EXPECT_EQ(stream->getState(), ASIO::IOStream::CONNECTING);
        });
        auto peer = listener.accept();
        ASSERT_TRUE(peer);
        ASSERT_TRUE(waitUntil([&] { return m_journal->count("connected") == 1; }));
        EXPECT_EQ(peer->recvExactly(11), "LOGIN user\n");
        ASSERT_TRUE(peer->sendAll("welcome"));
        EXPECT_TRUE(waitUntil([&] { return m_journal->received() == "welcome"; }));
        onLoop([&] {
            EXPECT_EQ(stream->getState(), ASIO::IOStream::CONNECTED);
            EXPECT_EQ(support::noDelayOf(*stream), c.noDelay);
            EXPECT_EQ(stream->getRemotePort(), listener.port());
        });
        EXPECT_EQ(m_journal->count("error"), 0u);
    }
    EXPECT_GE(logged("::tryConnect() to 127.0.0.1:"), 2u);
    EXPECT_EQ(logged("] try connect to 7F000001:"), 1u);
}

// Every failure reaches the protocol exactly once, with its command, and
// closes the stream; nothing is left pending afterwards.
TEST_F(ClientConnectionTest, FailuresAreReportedOnceAndClose)
{
    NetTest::LoopbackSocket refusing("127.0.0.1", -1);
    NetTest::HangingListener hanging;
    ASSERT_TRUE(hanging.ready()) << "could not fill the listener's backlog";

    struct Case
    {
        const char* name;
        const char* host;
        uint16_t port;
        unsigned timeout;
        unsigned ioTimeout;
        std::optional<std::vector<tcp::endpoint>> script;
        std::string error;   // expected journal entry (prefix)
        const char* command; // as the default report prints it
        size_t failedLines;  // WRN lines of failed attempts
    };
    const Case cases[] = {
        {"refused", "127.0.0.1", refusing.port(), 10, 0, std::nullopt, "error:4:111:", "CONNECT", 1},
        {"unknown host", "no-such-host.invalid", 80, 10, 0, std::nullopt, "error:3:", "RESOLVE", 0},
        {"no address in the answer", "127.0.0.1", 80, 10, 0, std::vector<tcp::endpoint>{},
         "error:4:-1:No suitable endpoint found", "CONNECT", 0},
        // The attempt that the time-out aborted completes after the report:
        // it is neither a second failure nor a reason to go on.
        {"connect time-out", "127.0.0.1", hanging.port(), 1, 0, std::nullopt, "error:4:-1:Connection timed out",
         "CONNECT", 0},
        {"IO time-out bounds the attempt", "127.0.0.1", hanging.port(), 0, 1, std::nullopt,
         "error:4:-1:Connection timed out", "CONNECT", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_journal = std::make_shared<Journal>();
        const size_t failedBefore = logged("connection failed width error");
        const std::string printed = std::string(" error on ") + c.command + " - ";
        const size_t printedBefore = logged(printed);
        Ptr stream = make(c.script);
        onLoop([&] {
            if (c.ioTimeout)
                stream->setIOTimeOut(c.ioTimeout, 4);
            stream->connect(c.host, c.port, c.timeout);
        });
        ASSERT_TRUE(waitUntil([&] { return m_journal->count("closed") == 1; }));
        EXPECT_TRUE(waitSettled(stream));
        const auto errors = m_journal->entries("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
        EXPECT_EQ(m_journal->count("connected"), 0u);
        EXPECT_EQ(m_journal->count("closed"), 1u);
        EXPECT_EQ(onLoop([&] { return stream->getState(); }), ASIO::IOStream::CLOSED);
        EXPECT_EQ(logged("connection failed width error") - failedBefore, c.failedLines);
        EXPECT_EQ(logged(printed) - printedBefore, 1u);
    }
    EXPECT_EQ(logged("connection timed out. Cancel connection request"), 2u);
    EXPECT_EQ(logged("::onConnectResult() ignored for state 5"), 2u);
}

// Which addresses of a multi-address answer are tried: by default the first
// of each family, with connectAnyAddress all of them, in resolver order.
TEST_F(ClientConnectionTest, TriesAddressesInResolverOrder)
{
    const bool v6 = NetTest::ipv6Loopback();
    NetTest::LoopbackSocket r1("127.0.0.1", -1), r2("127.0.0.1", -1), r3("127.0.0.1", -1);
    NetTest::LoopbackSocket listening("127.0.0.1", 4);
    std::optional<NetTest::LoopbackSocket> r6a, r6b;
    if (v6) {
        r6a.emplace("::1", -1);
        r6b.emplace("::1", -1);
    }
    const tcp::endpoint a = at("127.0.0.1", r1.port()), b = at("127.0.0.1", r2.port()),
                        c3 = at("127.0.0.1", r3.port()), ok = at("127.0.0.1", listening.port());
    const tcp::endpoint x = v6 ? at("::1", r6a->port()) : tcp::endpoint(), y = v6 ? at("::1", r6b->port()) : tcp::endpoint();

    struct Case
    {
        const char* name;
        bool needsV6;
        bool anyAddress;
        std::vector<tcp::endpoint> answer;
        std::vector<tcp::endpoint> tried;
        bool connects; // else the last refusal is reported
    };
    const Case cases[] = {
        {"two of each family", true, false, {a, b, x, y}, {a, x}, false},
        {"two of each family, any address", true, true, {a, b, x, y}, {a, b, x, y}, false},
        {"three IPv4", false, false, {a, b, c3}, {a}, false},
        {"three IPv4, any address", false, true, {a, b, c3}, {a, b, c3}, false},
        {"IPv6 refuses, IPv4 answers", true, false, {x, ok}, {x, ok}, true},
        {"second IPv4 answers", false, true, {a, ok}, {a, ok}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsV6 && !v6)
            continue;
        m_journal = std::make_shared<Journal>();
        const size_t before = tried().size();
        Ptr stream = make(c.answer);
        onLoop([&] {
            if (c.anyAddress)
                stream->connectAnyAddress("127.0.0.1", 1, 10);
            else
                stream->connect("127.0.0.1", 1, 10);
        });
        auto peer = c.connects ? listening.accept() : nullptr;
        EXPECT_EQ(peer != nullptr, c.connects);
        ASSERT_TRUE(waitUntil([&] { return m_journal->count(c.connects ? "connected" : "closed") == 1; }));
        if (!c.connects) {
            EXPECT_TRUE(waitSettled(stream));
        }

        std::vector<std::string> expected;
        for (const tcp::endpoint& e : c.tried)
            expected.push_back(text(e));
        const auto all = tried();
        EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), expected);
        if (c.connects) {
            EXPECT_EQ(m_journal->count("error"), 0u);
        } else {
            EXPECT_EQ(m_journal->entries("error"), std::vector<std::string>{"error:4:111:Connection refused"});
        }
    }
    if (v6) {
        EXPECT_GE(logged("skip IPv4 endpoint 127.0.0.1:"), 1u);
    }
}

TEST_F(ClientConnectionTest, TimeOutMovesOnToTheNextAddressWithAFreshTimeOut)
{
    NetTest::HangingListener hanging;
    ASSERT_TRUE(hanging.ready()) << "could not fill the listener's backlog";
    NetTest::LoopbackSocket listening("127.0.0.1", 4);

    Ptr stream = make(std::vector<tcp::endpoint>{at("127.0.0.1", hanging.port()), at("127.0.0.1", listening.port())});
    onLoop([&] { stream->connectAnyAddress("127.0.0.1", 1, 1); });
    auto peer = listening.accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(waitUntil([&] { return m_journal->count("connected") == 1; }));
    // Past the time-out of the attempt that connected (a timer of the same
    // second armed later has fired on the loop, and a step queued after it
    // ran): the cancelled wait must not touch the live connection.
    const auto pastTimeOut = support::timerDone(m_loop.io(), std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return pastTimeOut->load(); }));
    onLoop([] {});
    ASSERT_TRUE(peer->sendAll("still there"));
    EXPECT_TRUE(waitUntil([&] { return m_journal->received() == "still there"; }));
    EXPECT_EQ(onLoop([&] { return stream->getState(); }), ASIO::IOStream::CONNECTED);
    EXPECT_EQ(m_journal->count("error"), 0u);
    EXPECT_EQ(logged("connection timed out. Cancel connection request"), 1u);
    EXPECT_EQ(logged("setup connection timeout to 1"), 3u); // resolution, then each attempt
}

// A closed connection never goes on by itself: a look-up or a connect that
// completes after the owner closed it neither reports nor tries another
// address, and output queued for it (a login) never leaves.
TEST_F(ClientConnectionTest, CloseEndsTheAttemptForGood)
{
    NetTest::HangingListener hanging;
    ASSERT_TRUE(hanging.ready()) << "could not fill the listener's backlog";
    NetTest::LoopbackSocket listening("127.0.0.1", 4);
    const std::string hangingText = text(at("127.0.0.1", hanging.port()));

    struct Case
    {
        const char* name;
        bool waitForAttempt; // close while connecting to the first address
        const char* ignored; // the trace line of the completion that came late
    };
    const Case cases[] = {
        {"while resolving", false, "::onResolved() ignored for state 5"},
        {"while connecting, an address left", true, "::onConnectResult() ignored for state 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_journal = std::make_shared<Journal>();
        const size_t triedBefore = tried().size();
        Ptr stream = make(std::vector<tcp::endpoint>{at("127.0.0.1", hanging.port()),
                                                      at("127.0.0.1", listening.port())});
        onLoop([&] {
            std::string login = "LOGIN user secret\n";
            stream->sendString(login);
            stream->connectAnyAddress("127.0.0.1", 1, 30);
            if (!c.waitForAttempt)
                stream->close();
        });
        if (c.waitForAttempt) {
            ASSERT_TRUE(waitUntil([&] { return tried().size() == triedBefore + 1; }));
            EXPECT_EQ(tried().back(), hangingText);
            onLoop([&] { stream->close(); });
        }
        EXPECT_TRUE(waitSettled(stream));
        EXPECT_EQ(logged(c.ignored), 1u);
        EXPECT_EQ(tried().size(), triedBefore + (c.waitForAttempt ? 1 : 0));
        EXPECT_EQ(m_journal->entries(), std::vector<std::string>{"closed"});
        // Everything has completed, so a connection to the second address
        // would be in the listener's queue by now.
        EXPECT_FALSE(listening.accept(std::chrono::milliseconds(200)));
    }
}

TEST_F(ClientConnectionTest, BadCallsRaiseAndLeaveTheStreamAlone)
{
    NetTest::LoopbackSocket listening("127.0.0.1", 4);
    Ptr stream = make();
    for (int port : {-1, 65536}) {
        const std::string error = support::raisedText([&] { onLoop([&] { stream->connect("127.0.0.1", port, 10); }); });
        EXPECT_NE(error.find("::connect() invalid port " + std::to_string(port)), std::string::npos) << error;
        EXPECT_EQ(onLoop([&] { return stream->getState(); }), ASIO::IOStream::NEW);
    }

    // Both in the step that started the first attempt, so it is surely
    // still connecting.
    onLoop([&] {
        stream->connect("127.0.0.1", listening.port(), 10);
        for (int round = 0; round < 2; ++round) {
            const std::string error = support::raisedText([&] {
                if (round == 0)
                    stream->connect("127.0.0.1", listening.port(), 10);
                else
                    stream->connect(0x7F000001u, listening.port(), 10);
            });
            EXPECT_NE(error.find("ClientConnection["), std::string::npos);
            EXPECT_NE(error.find("]::connect() current state is 1"), std::string::npos) << error;
        }
    });
    // The first attempt runs on.
    EXPECT_TRUE(listening.accept());
    EXPECT_TRUE(waitUntil([&] { return m_journal->count("connected") == 1; }));
    EXPECT_EQ(tried().size(), 1u);
}

} // namespace
