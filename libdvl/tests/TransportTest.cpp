// The session on an in-memory stream: the upgrade request and its reply,
// the login, keep-alive pings, error texts by state and the end of a
// session with pending requests, told against a message that plausibly
// caused it.
#include "ChatFixtures.h"
#include "SessionHarness.h"

#include "DVL/BaseChat.h"
#include "DVL/BaseRequest.h"
#include "DVL/Transport.h"
#include "DVL/ClientImpl.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "ZWT/LoginInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace dvltest;
using DVL::ClientImpl;

namespace {

// Drives one client session by hand: a test feeds bytes as the service, runs the loop, then checks
// the session state, the lines the listener recorded and the packets the client wrote. What the
// client writes comes back through takeSent(), which returns only what is new since its last call,
// so several tests call it once just to drop earlier packets. Most tests build on the same path of
// upgrade request, 101 reply, login with request id 1 and login reply. The last tests also check
// the address rules directly and search the captured log.
const char* const kRequest = "GET /chat?x=1 HTTP/1.1\r\n"
                             "Upgrade: websocket\r\n"
                             "Connection: Upgrade\r\n"
                             "Host: 127.0.0.1:9000\r\n"
                             "Pragma: no-cache\r\n"
                             "Cache-Control: no-cache\r\n"
                             "Sec-WebSocket-Key: Tq3vNc8XbPe2LrJ5wKd7Ym==\r\n"
                             "Sec-WebSocket-Version: 13\r\n\r\n";

TEST(Upgrade, RequestBytesThenLoginAfter101)
{
    Session s;
    s.connect();
    // Compared whole, so the order of the headers counts, and so does the key: it has to be the
    // same on each connection for this to hold.
    EXPECT_EQ(s.stream().written(), kRequest);
    EXPECT_EQ(s.impl().state(), ClientImpl::CONNECTING);
    s.feed(Session::kUpgrade);
    s.run();
    EXPECT_EQ(s.impl().state(), ClientImpl::LOGIN_SENT);
    // The upgrade request is left out by takeSent(), so the login is the first packet here. It
    // takes request id 1, which the replies built with loginOk(1, ...) rely on.
    const std::vector<Sent> sent = s.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 5u);
    EXPECT_EQ(sent[0].requestId, 1u);
    // State 2 is not reported on this path: the session goes from 1 straight to 3.
    EXPECT_EQ(s.calls().starting("state"), (std::vector<std::string>{"state(1)", "state(3)"}));
}

// An empty path gives two blanks in the request line. An address without
// a host names no service (a resolver would take it for this machine): it
// is refused before anything is sent, and the login never goes out.
TEST(Upgrade, EmptyPathGivesTwoBlanksAndNoHostIsRefused)
{
    Session a;
    a.connect("ws://localhost");
    EXPECT_EQ(a.stream().written().rfind("GET  HTTP/1.1\r\n", 0), 0u);
    // The URL names no port, so the Host header has none either, unlike the one in kRequest.
    EXPECT_NE(a.stream().written().find("\r\nHost: localhost\r\n"), std::string::npos);

    Session b;
    b.connect("ws://");
    EXPECT_EQ(b.impl().state(), ClientImpl::DISCONNECTED);
    EXPECT_EQ(b.stream().written(), "");
    EXPECT_TRUE(b.takeSent().empty());
    // A refused address is reported with type 1, while a bad answer from the service has type 3
    // under the same text.
    EXPECT_EQ(b.calls().starting("error"),
              (std::vector<std::string>{"error(Can't connect to chat server.,kind 1,type 1,0x10000,Malformed URL "
                                        "'ws://' - no host)"}));
}

// The reply cut at every point, with the login reply right behind it in the
// last piece: the reply is collected to its empty line and the packet bytes
// after it are read as the first packet.
TEST(Upgrade, ReplySplitAnywhereAndPipelinedWithFirstPacket)
{
    // The login reply comes in the same bytes that let the client send its login, so the request
    // has to be pending under id 1 before the bytes behind the empty line are parsed.
    const std::string reply = std::string(Session::kUpgrade) + bytesOf(*loginOk(1, 100));
    const size_t headerEnd = std::string(Session::kUpgrade).size();
    // The header has 56 bytes, so the cut runs from 1 to 55. At 55 the first piece ends in \r\n\r
    // and the second starts with the last \n, directly followed by the packet.
    for (size_t cut = 1; cut < headerEnd; ++cut) {
        Session s;
        s.connect();
        s.feed(reply.substr(0, cut));
        s.run();
        // A partial reply must decide nothing yet, even when its status line is already whole.
        EXPECT_EQ(s.impl().state(), ClientImpl::CONNECTING) << cut;
        s.feed(reply.substr(cut));
        s.run();
        EXPECT_EQ(s.impl().state(), ClientImpl::READY) << "cut at " << cut;
        EXPECT_EQ(s.impl().myUID(), 100u);
    }
}

TEST(Upgrade, BadStatusReportsAndCloses)
{
    Session s;
    s.connect();
    // The reply is complete up to its empty line, so it is the status that is refused and not a
    // missing end.
    s.feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    s.run();
    EXPECT_EQ(s.calls().starting("error"),
              (std::vector<std::string>{"error(Can't connect to chat server.,kind 1,type 3,0x10000,Bad WS response code)"}));
    EXPECT_EQ(s.impl().state(), ClientImpl::DISCONNECTED);
}

TEST(Upgrade, OverlongReplyClosesWithoutError)
{
    support::LogCapture log(Log::FLT);
    Session s;
    s.connect();
    // The status line has 34 bytes, so 5034 arrive without an empty line, more than the 4096 the
    // client collects. A good status does not help, as the reply never ends.
    s.feed("HTTP/1.1 101 Switching Protocols\r\n" + std::string(5000, 'x'));
    s.run();
    // The listener learns of this close only through the state; the reason is found in the log
    // alone.
    EXPECT_EQ(s.calls().count("error"), 0u);
    EXPECT_EQ(s.impl().state(), ClientImpl::DISCONNECTED);
    EXPECT_EQ(log.matching("WS response too large (4096 bytes)").size(), 1u);
}

TEST(Login, PacketCarriesSettingsAndVersion)
{
    // An empty version makes the client fill in its own default, and any other text is sent
    // unchanged.
    for (const std::string version : {"", "Robot 1.2"}) {
        Session s(version);
        s.connectAndUpgrade();
        const std::vector<Sent> sent = s.takeSent();
        ASSERT_EQ(sent.size(), 1u);
        ZWT::PKT::PacketPtr packet(ZWT::PKT::Login::create(sent[0].bytes.data()));
        // The copy overwrites the new packet with the whole sent one, header included, so create()
        // must have made room for that many bytes.
        std::memcpy(packet->data(), sent[0].bytes.data(), sent[0].bytes.size());
        ZWT::LoginInfo info;
        info.read(static_cast<ZWT::PKT::Login&>(*packet));
        EXPECT_EQ(static_cast<ZWT::PKT::Login&>(*packet).protocolVersion(), 0x0001001Bu);
        EXPECT_TRUE(info.loginFlag);
        EXPECT_EQ(info.option77, 29u);
        EXPECT_EQ(info.account.toString(), "robot@example.test");
        EXPECT_EQ(info.credential.toString(), "pa55-w0rd");
        EXPECT_EQ(info.accessToken.toString(), "tok-SECRET-123");
        EXPECT_EQ(info.device.text52.toString(), "app");
        EXPECT_EQ(info.device.text53.toString(), "dev-1");
        EXPECT_EQ(info.clientVersion.toString(), version.empty() ? "LIN_0.110.0" : version);
    }
}

TEST(Login, NonFinalOkThenFinal)
{
    Session s;
    s.connectAndUpgrade();
    // A non-final Ok already gives the own uid, but the request stays pending, because more
    // replies with the same id may follow.
    s.feed(*loginOk(1, 100, false));
    s.run();
    EXPECT_EQ(s.impl().state(), ClientImpl::LOGIN_ACCEPTED);
    EXPECT_EQ(s.impl().transport().pendingCount(), 1u);
    EXPECT_EQ(s.impl().myUID(), 100u);
    // Drops what was written so far, so that the check below sees only what the final reply sets
    // off.
    s.takeSent();
    s.feed(*loginOk(1, 100));
    s.run();
    EXPECT_EQ(s.impl().state(), ClientImpl::READY);
    EXPECT_EQ(s.impl().transport().pendingCount(), 0u);
    EXPECT_TRUE(s.calls().has("finished(1)"));
    const std::vector<Sent> sent = s.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 6u); // the own status
}

TEST(Login, ReplyEntries)
{
    Session s;
    s.connectAndUpgrade();
    ZWT::PKT::PacketPtr ok = loginOk(1, 100);
    auto& kv = static_cast<ZWT::PKT::KVPacket&>(*ok);
    // The time is two 32-bit halves: 7 in the upper and 2 in the lower, which the listener prints
    // as 7.2.
    kv.addU64(11, 0x0000000700000002ull);
    kv.addU32(18, 4);
    kv.addU32(29, 8);
    kv.addU32(56, 1);
    // The entries 85 to 87 belong together and reach the listener as one storage record.
    kv.beginGroup(84);
    kv.addString(85, "https://store.test/");
    kv.addString(86, "c1");
    kv.addString(87, "bearer-x");
    kv.endGroup();
    // No check below depends on this entry; the login must still reach READY with it in the reply.
    kv.addU32(99, 1);
    s.feed(*ok);
    s.run();
    EXPECT_EQ(s.impl().state(), ClientImpl::READY);
    EXPECT_TRUE(s.calls().has("serverTime(7.2)"));
    // The reply carries neither the 2 nor the 31536000, so the client supplies these two itself.
    EXPECT_TRUE(s.calls().has("storage(https://store.test/,c1,2,bearer-x,31536000)"));
    EXPECT_EQ(s.impl().rosterType(), 4u);
    EXPECT_TRUE(s.impl().isLimitedSession());
    // Entry 29 sets the timeout of the stream itself, here 8 seconds.
    EXPECT_EQ(s.stream().getIOTimeOutSec(), 8u);
    EXPECT_EQ(s.impl().serverTime(), ZWT::Timestamp(0x0000000700000002ull));
}

TEST(Login, ZeroTimeoutKeepsTheDefault)
{
    Session s;
    s.connectAndUpgrade();
    ZWT::PKT::PacketPtr ok = loginOk(1, 100);
    // A zero in entry 29 counts as not given: the stream stays at 240 seconds, where ReplyEntries
    // gets 8 from the same entry.
    static_cast<ZWT::PKT::KVPacket&>(*ok).addU32(29, 0);
    s.feed(*ok);
    s.run();
    EXPECT_EQ(s.stream().getIOTimeOutSec(), 240u);
}

TEST(Login, RefusalReportsAuthenticationFailedAndSaysBye)
{
    Session s;
    s.connectAndUpgrade();
    s.takeSent();
    s.feed(*errorReply(1, 401, "bad token"));
    s.run();
    // The code of the service is kept in the low bits: 401 is 0x191, and with 0x800000 added it is
    // reported as 0x800191.
    EXPECT_EQ(s.calls().starting("error"),
              (std::vector<std::string>{"error(Authentication failed.,kind 2,type 2,0x800191,bad token)"}));
    const std::vector<Sent> sent = s.takeSent();
    // Even a refused login ends with a packet of type 8 before the session is disconnected.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 8u);
    EXPECT_EQ(s.impl().state(), ClientImpl::DISCONNECTED);
    EXPECT_EQ(s.calls().count("progress"), 0u);
}

TEST(Errors, TextByStateAndNothingWhenDisconnected)
{
    // The state alone picks the text and the kind: 1 and 2 give kind 1, 3 gives kind 2, 4 and 5
    // give kind 3. Type, code and detail pass through unchanged, with 110 printed as 0x6E.
    struct Case
    {
        uint32_t state;
        const char* expected;
    } cases[] = {
        {1, "error(Can't connect to chat server.,kind 1,type 3,0x6E,IO Timeout)"},
        {2, "error(Can't configure transport connection.,kind 1,type 3,0x6E,IO Timeout)"},
        {3, "error(Authentication failed.,kind 2,type 3,0x6E,IO Timeout)"},
        {4, "error(Connection with chat server lost.,kind 3,type 3,0x6E,IO Timeout)"},
        {5, "error(Connection with chat server lost.,kind 3,type 3,0x6E,IO Timeout)"},
    };
    for (const Case& c : cases) {
        Session s;
        // The state is set directly, with no connection behind it. onLoop() runs the step before
        // it returns, so capturing s and c by reference is fine.
        s.onLoop([&s, &c] {
            s.impl().setState(c.state);
            s.impl().transport().onError(3, 110, "IO Timeout");
        });
        EXPECT_EQ(s.calls().starting("error"), std::vector<std::string>{c.expected}) << c.state;
    }
    support::LogCapture log(Log::WRN);
    Session idle;
    // A new session is disconnected, so the same error has nobody waiting for it: it leaves a log
    // line and no call to the listener.
    idle.onLoop([&idle] { idle.impl().transport().onError(3, 110, "IO Timeout"); });
    EXPECT_EQ(idle.calls().count("error"), 0u);
    EXPECT_EQ(log.matching("for disconnected client").size(), 1u);
}

TEST(Pings, ServerPingEchoedClientPingAnsweredWithPong)
{
    Session s;
    s.login();
    s.takeSent();
    ZWT::PKT::PacketPtr ping(new ZWT::PKT::Ping);
    static_cast<ZWT::PKT::Ping&>(*ping).setTime(ZWT::Timestamp(0x0000000900000001ull));
    // Flag 1 asks for an answer and flag 2 marks one.
    static_cast<ZWT::PKT::Ping&>(*ping).setPingFlags(1);
    ping->setRequestId(77);
    s.feed(*ping);
    s.run();
    std::vector<Sent> sent = s.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    std::string echoed = bytesOf(*ping);
    // Byte 24 holds the ping flags. The echo differs in this byte only, so the request id 77 and
    // the time go back as they came.
    echoed[24] = 2;
    EXPECT_EQ(sent[0].bytes, echoed);
    EXPECT_TRUE(s.calls().has("serverTime(9.1)"));
    EXPECT_EQ(s.calls().count("pong"), 0u);

    // The same packet as an answer: it must not be answered again, or both sides would echo each
    // other without end.
    static_cast<ZWT::PKT::Ping&>(*ping).setPingFlags(2);
    s.feed(*ping);
    s.run();
    EXPECT_TRUE(s.takeSent().empty());
    EXPECT_EQ(s.calls().count("pong"), 1u);
}

TEST(Pings, EveryIdleTickOnceLoggedIn)
{
    support::LogCapture log(Log::WRN);
    Session s;
    s.connect();
    // Before the login is out a ping is skipped with a warning, since the login has to be the
    // first packet.
    s.onLoop([&s] { s.impl().transport().ping(); });
    EXPECT_EQ(log.matching("skip ping, login not sent").size(), 1u);
    s.feed(Session::kUpgrade);
    s.run();
    s.takeSent();
    // The login is sent but not yet answered here, and that is enough for pings to go out. Two
    // idle ticks give two pings.
    s.onLoop([&s] {
        s.stream().onIdle(3, 3);
        s.stream().onIdle(2, 2);
    });
    const std::vector<Sent> sent = s.takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, 3u);
    EXPECT_EQ(static_cast<uint8_t>(sent[0].bytes[24]), 1u);
}

TEST(Close, PendingRequestsAbortedOnceAndConnectFreesWithoutReport)
{
    Session s;
    s.connectAndUpgrade();
    EXPECT_EQ(s.impl().transport().pendingCount(), 1u);
    // The service ends the stream while the login is unanswered, so the pending request has to be
    // finished and freed by the close.
    s.stream().feedEnd();
    s.run();
    EXPECT_EQ(s.impl().state(), ClientImpl::DISCONNECTED);
    EXPECT_EQ(s.calls().count("finished(1)"), 1u);
    // The count covers the whole process, so a request left over from another session would show
    // up here too.
    EXPECT_EQ(DVL::BaseRequest::liveCount(), 0u);

    s.connectAndUpgrade(); // a second login request, id 2
    EXPECT_EQ(s.impl().transport().pendingCount(), 1u);
    // Taken before the reconnect, as the close above may have added errors of its own.
    const size_t errors = s.calls().count("error");
    // Connecting again over a live session finishes the old login for the listener but reports no
    // error. Only the new upgrade request is out afterwards, so no request object is alive.
    s.connect();
    EXPECT_EQ(s.calls().count("finished(2)"), 1u);
    EXPECT_EQ(s.calls().count("error"), errors);
    EXPECT_EQ(DVL::BaseRequest::liveCount(), 0u);
}

TEST(Close, ByeWhenConnectedSocketCloseOtherwise)
{
    Session s;
    s.login();
    s.takeSent();
    s.onLoop([&s] { s.impl().transport().close(); });
    const std::vector<Sent> sent = s.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 8u);
    EXPECT_EQ(s.impl().state(), ClientImpl::DISCONNECTED);

    support::LogCapture log(Log::DBG);
    Session t;
    // Both calls run in one step of the loop, so the connection cannot come up between them. With
    // nobody to say goodbye to, the socket is closed at once.
    t.onLoop([&t] {
        t.impl().connect(t.settings());
        t.impl().transport().close();
    });
    EXPECT_EQ(log.matching("not connected, close the socket now").size(), 1u);
    EXPECT_EQ(t.impl().state(), ClientImpl::DISCONNECTED);
}

// The close of the connection is told against the first unanswered message
// (number 12) only when the message plausibly caused it.
TEST(Close, ToldAgainstTheMessageOnlyWhenItPlausiblyCausedIt)
{
    struct Limits // process-wide: back to the defaults after each case
    {
        ~Limits()
        {
            DVL::Transport::setClosedOnWindow(DVL::Transport::kDefaultClosedOnWindowMs);
            DVL::Transport::setSendQueueLimit(DVL::Transport::kDefaultSendQueueLimit);
        }
    };
    // A packet of the service that answers no request.
    ZWT::PKT::PacketPtr push(new ZWT::PKT::Ping);
    // Flag 2 marks an answer, so the client sends nothing back and only a pong is recorded.
    static_cast<ZWT::PKT::Ping&>(*push).setPingFlags(2);
    using Steps = std::function<void(ChatSession&, DVL::GroupChat&)>;
    struct Case
    {
        const char* name;
        Steps steps; // before the service closes
        bool told;
    } cases[] = {
        {"closed once written", [](ChatSession& s, DVL::GroupChat& room) { room.sendText("hi", "", 12); s.run(); },
         true},
        {"closed while written",
         [](ChatSession& s, DVL::GroupChat& room) {
             room.sendText("hi", "", 12);
             // The end is fed before the loop runs, so the message is written and the close is
             // read within the same run.
             s.stream().feedEnd();
             s.run();
         },
         true},
        // As right after a reconnect: the service's pushes come while the
        // message is sent again.
        {"a push read before it was written",
         [&push](ChatSession& s, DVL::GroupChat& room) {
             // Fed before the message is sent: what the service said earlier does not show that it
             // survived the message, so the close is still told.
             s.feed(*push);
             room.sendText("hi", "", 12);
             s.run();
             EXPECT_EQ(s.calls().count("pong"), 1u);
         },
         true},
        {"a push read after it was written",
         [&push](ChatSession& s, DVL::GroupChat& room) {
             room.sendText("hi", "", 12);
             s.run();
             // Here the service still speaks after the message was written, so the message is no
             // longer taken as the cause of the close.
             s.feed(*push);
             s.run();
         },
         false},
        {"closed past the window",
         [](ChatSession& s, DVL::GroupChat& room) {
             // With a window of 10 ms, the sleep of 30 ms puts the close too late to be blamed on
             // the message.
             DVL::Transport::setClosedOnWindow(10);
             room.sendText("hi", "", 12);
             s.run();
             std::this_thread::sleep_for(std::chrono::milliseconds(30));
         },
         false},
        {"the program gave up the connection on its full send queue",
         [](ChatSession& s, DVL::GroupChat& room) {
             // With the limit at 1 the two messages overflow the queue and the client itself ends
             // the connection, so neither message is blamed.
             DVL::Transport::setSendQueueLimit(1);
             room.sendText("hi", "", 12);
             room.sendText("and", "", 13);
             s.run();
             EXPECT_EQ(s.calls().count("error(Connection with chat server lost.,kind 3,type 3,0x10000,Send queue "
                                       "overflow: the service does not read)"),
                       1u);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the session, so it is destroyed after it: the defaults come back only
        // once the session of this case is gone.
        const Limits limits;
        ChatSession s;
        s.apply({launch(1)});
        DVL::GroupChat room(s.impl().chats().getChat(s.key()));
        c.steps(s, room);
        s.stream().feedEnd();
        s.run();
        EXPECT_EQ(s.impl().state(), ClientImpl::DISCONNECTED);
        // The whole list is compared, so a told close must be reported exactly once and only for
        // number 12.
        EXPECT_EQ(s.calls().starting("closedOn"),
                  c.told ? std::vector<std::string>{"closedOn(12)"} : std::vector<std::string>{});
    }
}

TEST(Security, PlainSchemesOnlyToLoopback)
{
    support::LogCapture log(Log::PNC);
    Session s;
    s.onLoop([&s] { s.impl().connect(s.settings("ws://chat.example.com/chat")); });
    EXPECT_EQ(s.impl().state(), ClientImpl::DISCONNECTED);
    EXPECT_EQ(log.matching("refused unencrypted connection to 'chat.example.com'").size(), 1u);
    // Addresses that name no service: refused, whatever the host.
    const struct
    {
        const char* url;
        const char* refusal;
    } refused[] = {
        {"ws://", "Malformed URL 'ws://' - no host"},
        {"wss:///chat", "Malformed URL 'wss:///chat' - no host"},
        {"foo://127.0.0.1:9/chat", "Malformed URL 'foo://127.0.0.1:9/chat' - unknown scheme 'foo'"},
        {"wssx://127.0.0.1/chat", "Malformed URL 'wssx://127.0.0.1/chat' - unknown scheme 'wssx'"},
    };
    // Only the start of the text is compared, so the refusal may say more. The scheme must match
    // as a whole: wssx is unknown although it starts with wss.
    for (const auto& c : refused)
        EXPECT_EQ(DVL::refusedServiceUrl(c.url).rfind(c.refusal, 0), 0u) << c.url << ": " << DVL::refusedServiceUrl(c.url);
    // An empty result means accepted. Schemes are matched in any letter case, and the encrypted
    // ones may go to any host.
    for (const char* url : {"ws://127.0.0.1:9/chat", "WS://localhost", "http://127.0.0.1", "wss://chat.example.com:8443/x",
                            "HTTPS://chat.example.com", "Wss://chat.example.com"})
        EXPECT_EQ(DVL::refusedServiceUrl(url), "") << url;
    EXPECT_TRUE(DVL::isLoopbackHost("127.0.0.1"));
    EXPECT_TRUE(DVL::isLoopbackHost("127.3.2.1"));
    EXPECT_TRUE(DVL::isLoopbackHost("localhost"));
    // The first address past the 127 block, which is loopback as a whole.
    EXPECT_FALSE(DVL::isLoopbackHost("128.0.0.1"));
    // A comparison of the start of the name alone would take this remote host for the local
    // machine.
    EXPECT_FALSE(DVL::isLoopbackHost("localhost.example.com"));
}

TEST(Security, NoSecretInAnyLogLine)
{
    // All bits are set, so that no log level is filtered out.
    support::LogCapture log(0xFFFFFFFFu);
    {
        // The inner block ends the session before the log is read, so lines written while it is
        // torn down are searched too.
        Session s;
        s.login();
        s.onLoop([&s] { s.impl().assignChannel(2, 300, "sub-SECRET-456"); });
        s.impl().secondLogin(300, "sub-SECRET-789", 5);
        s.run();
        s.onLoop([&s] { s.impl().transport().close(); });
    }
    const std::string text = log.text();
    // Shows that the log was really captured; with an empty text the search below would pass
    // without checking anything.
    EXPECT_NE(text.find("Set new client state 5"), std::string::npos);
    for (const char* secret : {"tok-SECRET-123", "pa55-w0rd", "sub-SECRET-456", "sub-SECRET-789"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

} // namespace
