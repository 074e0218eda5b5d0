// The session core against the service stand-in over loopback TCP: the
// upgrade and login as the service sees them, the intermediate login state,
// pings and the IO time-out, requests and their aborts, second logins.
#include "LiveClient.h"

#include "DVL/BaseRequest.h"
#include "DVL/ClientImpl.h"
#include "DVL/Transport.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

using namespace dvltest;
using support::ServicePeer;

namespace {

std::string url(const ServicePeer& peer, const char* scheme = "ws")
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(peer.port()) + "/chat?v=2";
}

std::string rawOf(const JSON::Object& record)
{
    return record.getString("raw", "");
}

DVL::GenericRequest* markAsUnread(DVL::ClientImpl& impl, uint32_t number)
{
    return new DVL::GenericRequest("MarkAsUnread", impl, new ZWT::PKT::ChatInfo(ZWT::ChatID(1, 2), 6, 0), number);
}

TEST(Service, LoginToReadyOverTcp)
{
    ServicePeer peer;
    peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"tok-alice"})");
    LiveClient c;
    c.client().connect(LiveClient::settings(url(peer)));
    ASSERT_TRUE(c.waitFor("state(5)"));
    const JSON::Object& upgrade = peer.waitFor(ServicePeer::event("upgrade"));
    EXPECT_EQ(rawOf(upgrade), "GET /chat?v=2 HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nHost: 127.0.0.1:" +
                                  std::to_string(peer.port()) +
                                  "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                                  "Sec-WebSocket-Key: Tq3vNc8XbPe2LrJ5wKd7Ym==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const JSON::Object& login = peer.waitFor(ServicePeer::packet(5));
    EXPECT_EQ(ServicePeer::text(login, 6), "alice");
    EXPECT_EQ(ServicePeer::number(login, 77), 29u);
    EXPECT_EQ(ServicePeer::text(login, 96), "LIN_0.110.0");
    const JSON::Object& accepted = peer.waitFor(ServicePeer::event("login"));
    EXPECT_TRUE(accepted.getBool("token_ok", false));
    EXPECT_EQ(c.client().getMyUID(), 1001u);
    EXPECT_TRUE(c.waitFor("storage(https://storage.invalid/,container-1,2,storage-secret,"));
    EXPECT_TRUE(c.waitFor("sessionReady(0,1001)"));
    peer.waitFor(ServicePeer::packet(6)); // the own status
    EXPECT_EQ(c.calls().starting("state"), (std::vector<std::string>{"state(1)", "state(3)", "state(5)"}));
}

TEST(Service, NonFinalLoginOkAndRefusal)
{
    ServicePeer peer;
    peer.command(R"({"cmd":"rule","match":{"type":"Login"},"pre":[{"ok":true}],"delay":0.3})");
    LiveClient c;
    c.client().connect(LiveClient::settings(url(peer)));
    ASSERT_TRUE(c.waitFor("state(5)"));
    EXPECT_EQ(c.calls().starting("state"), (std::vector<std::string>{"state(1)", "state(3)", "state(4)", "state(5)"}));
    c.shutdown();

    ServicePeer strict;
    strict.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"right"})");
    LiveClient d;
    d.client().connect(LiveClient::settings(url(strict), "wrong"));
    ASSERT_TRUE(d.waitFor("state(0)"));
    EXPECT_EQ(d.calls().starting("error"),
              (std::vector<std::string>{"error(Authentication failed.,kind 2,type 2,0x800002,Invalid token)"}));
    strict.waitFor(ServicePeer::packet(8)); // Bye
}

TEST(Service, UpgradeSplitAndPipelinedWithAPing)
{
    ServicePeer peer;
    peer.command(R"({"cmd":"upgrade","split":5,"trailing":[{"type":"Ping","fixed":{"ping_flags":1}}]})");
    LiveClient c;
    c.client().connect(LiveClient::settings(url(peer)));
    ASSERT_TRUE(c.waitFor("state(5)"));
    const JSON::Object& echo = peer.waitFor(ServicePeer::packet(3));
    EXPECT_EQ(ServicePeer::fixed(echo, "ping_flags"), 2u);
}

TEST(Service, PingsAtAQuarterOfTheTimeoutThenIOTimeout)
{
    ServicePeer peer;
    peer.command(R"({"cmd":"login","timeout":2})");
    LiveClient c;
    c.client().connect(LiveClient::settings(url(peer)));
    ASSERT_TRUE(c.waitFor("state(5)"));
    peer.skipAll();
    for (int i = 0; i < 3; ++i) {
        const JSON::Object& ping = peer.waitFor(ServicePeer::packet(3), 3000);
        EXPECT_EQ(ServicePeer::fixed(ping, "ping_flags"), 1u);
    }
    ASSERT_TRUE(c.waitFor("pong()")); // the stand-in answers the pings
    peer.command(R"({"cmd":"stall"})");
    ASSERT_TRUE(c.waitFor("state(0)"));
    EXPECT_EQ(c.calls().starting("error"),
              (std::vector<std::string>{"error(Connection with chat server lost.,kind 3,type 3,0x6E,IO Timeout)"}));
}

// While the program cannot take more, reading the service is held: what
// the service sends waits (TCP holds it back), the session lives on with
// its pings although nothing is read for longer than its IO time-out, and
// once reading resumes the waiting ping gets its echo.
TEST(Service, HeldReadingKeepsTheSessionAndResumes)
{
    ServicePeer peer;
    peer.command(R"({"cmd":"login","timeout":2})");
    LiveClient c;
    c.client().connect(LiveClient::settings(url(peer)));
    ASSERT_TRUE(c.waitFor("state(5)"));
    c.client().holdReading(true);
    c.loop().run([] {}); // the hold is posted to this loop
    peer.skipAll();
    peer.command(R"({"cmd":"ping"})"); // asks for an echo
    const auto echo = [](const JSON::Object& r) {
        return ServicePeer::packet(3)(r) && ServicePeer::fixed(r, "ping_flags") == 2;
    };
    const auto ownPing = [](const JSON::Object& r) {
        return ServicePeer::packet(3)(r) && ServicePeer::fixed(r, "ping_flags") == 1;
    };
    // Six pings of the client's own, one every half second: longer than the
    // 2 s in which an unread session would have timed out.
    for (int i = 0; i < 6; ++i)
        peer.waitFor(ownPing, 3000);
    EXPECT_EQ(c.calls().starting("state").back(), "state(5)");
    for (const auto& record : peer.records())
        EXPECT_FALSE(echo(*record)) << "the service's ping is not read yet";
    c.client().holdReading(false);
    peer.waitFor(echo);
    EXPECT_EQ(c.calls().starting("error"), std::vector<std::string>{});
}

// A service that stops reading while the client has more and more to send:
// past the limit the connection counts as lost, and is closed.
TEST(Service, SendQueuePastItsLimitIsALostConnection)
{
    struct Limit
    {
        Limit() { DVL::Transport::setSendQueueLimit(65536); }
        ~Limit() { DVL::Transport::setSendQueueLimit(DVL::Transport::kDefaultSendQueueLimit); }
    } limit;
    ServicePeer peer;
    LiveClient c;
    c.client().connect(LiveClient::settings(url(peer)));
    ASSERT_TRUE(c.waitFor("state(5)"));
    peer.command(R"({"cmd":"stall"})");
    // Some 12 MB of pings that each ask for an echo of the same size: far
    // more than the sockets between take.
    peer.command(R"({"cmd":"ping","count":3000,"pad":4000})");
    ASSERT_TRUE(c.waitFor("state(0)"));
    EXPECT_EQ(c.calls().starting("error"),
              (std::vector<std::string>{
                  "error(Connection with chat server lost.,kind 3,type 3,0x10000,Send queue overflow: the service "
                  "does not read)"}));
}

// A plain URL to another host would carry the credentials in clear: refused
// before any connection, reported as an error that is not worth a retry.
TEST(Service, PlainUrlToAnotherHostIsRefusedAsFinal)
{
    LiveClient c;
    c.client().connect(LiveClient::settings("ws://192.0.2.7:9/chat"));
    ASSERT_TRUE(c.waitFor("error("));
    const std::vector<std::string> errors = c.calls().starting("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("error(Can't connect to chat server.,kind 1,type 1,0x10000,refused unencrypted "
                              "connection to '192.0.2.7'",
                              0),
              0u)
        << errors[0];
    EXPECT_TRUE(c.waitFor("state(0)"));
}

TEST(Service, RequestsRoutedAndAbortedOnceWhenTheConnectionDrops)
{
    ServicePeer peer;
    peer.command(R"({"cmd":"rule","match":{"type":"ChatInfo"},"pre":[{"error":{"code":7,"text":"soon"}}],"count":1})");
    LiveClient c;
    c.client().connect(LiveClient::settings(url(peer)));
    ASSERT_TRUE(c.waitFor("state(5)"));
    DVL::ClientImpl& impl = c.client().impl();
    markAsUnread(impl, 11)->start();
    ASSERT_TRUE(c.waitFor("progress(0,11,3", 1));
    EXPECT_EQ(c.calls().starting("progress"),
              (std::vector<std::string>{"progress(0,11,2,0x800007,soon)", "progress(0,11,3,0x0,)"}));

    peer.command(R"({"cmd":"rule","match":{"type":"ChatInfo"},"withhold":true,"count":0})");
    markAsUnread(impl, 12)->start();
    markAsUnread(impl, 13)->start();
    peer.waitFor(ServicePeer::event("withheld"));
    peer.waitFor(ServicePeer::event("withheld"));
    peer.command(R"({"cmd":"drop"})");
    ASSERT_TRUE(c.waitFor("state(0)"));
    ASSERT_TRUE(c.waitFor("finished", 4)); // the login, 11, 12 and 13
    EXPECT_EQ(c.calls().count("progress(0,12,4,0x10004,Command aborted)"), 1u);
    EXPECT_EQ(c.calls().count("progress(0,13,4,0x10004,Command aborted)"), 1u);
    EXPECT_TRUE(support::waitUntil([] { return DVL::BaseRequest::liveCount() == 0; }));
}

TEST(Service, SecondLoginGetsItsChannel)
{
    ServicePeer peer;
    peer.command(R"({"cmd":"account","name":"bob","uid":2002,"token":"tok-bob"})");
    LiveClient c;
    c.client().connect(LiveClient::settings(url(peer)));
    ASSERT_TRUE(c.waitFor("state(5)"));
    const uint32_t number = c.client().secondLogin(2002, "tok-bob", 0);
    ASSERT_TRUE(c.waitFor("secondLogin(0," + std::to_string(number) + ",3"));
    ASSERT_TRUE(c.waitFor("subChannel(1,2002,"));
    EXPECT_EQ(c.client().impl().uidForChannel(1), 2002u);

    c.client().secondLogin(2002, "wrong", 40);
    ASSERT_TRUE(c.waitFor("secondLogin(0,40,4,"));
}

} // namespace
