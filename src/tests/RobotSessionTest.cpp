// The built program logs in to the service stand-in through command lines
// on its standard input: Connected and Error on standard output, the
// reconnect schedule after lost connections, RECONNECT closing the old
// session before the new one logs in, and SHUTDOWN's report.
#include "EventStreamCheck.h"
#include "RobotProcess.h"
#include "EventLine.h"
#include "support/ChildProcess.h"
#include "support/OpenSSLServer.h"
#include "support/ServicePeer.h"
#include "support/TestCA.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using robottest::RobotProcess;
using support::ServicePeer;
using testing::HasSubstr;

namespace {

class RobotSession : public ::testing::Test
{
protected:
    void SetUp() override { peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"tok-1"})"); }

    std::string connectLine(const char* command = "connect", const char* token = "tok-1") const
    {
        return robottest::connectLine(peer.port(), command, token);
    }

    static ServicePeer::Match eventOn(const char* name, uint32_t conn)
    {
        return [name, conn](const JSON::Object& r) {
            return r.getString("ev", "") == name && r.getUInt("conn", 0) == conn;
        };
    }

    // Ends the run with QUIT: its one Error event is the refusal of command
    // with the reason, and no CONNECT found a client in its way.
    static void quitWithOneRefusal(RobotProcess& robot, const char* command, const std::string& reason)
    {
        robot.write("quit\n");
        robot.closeInput();
        EXPECT_EQ(robot.wait(), 0) << robot.err();
        const std::vector<std::string> errors = robottest::linesWith(robot.out(), R"("Event":"Error")");
        ASSERT_EQ(errors.size(), 1u) << robot.out();
        EXPECT_THAT(errors[0], HasSubstr(R"("OpInfo":")" + std::string(command) + R"(",)"));
        EXPECT_THAT(errors[0], HasSubstr(reason));
        EXPECT_THAT(robot.err(), testing::Not(HasSubstr("Connection already exists")));
    }

    ServicePeer peer;
};

const std::string kConnected = R"({"headers":{"Event":"Connected","Pellquist":"1.26","WSPort":)";

TEST_F(RobotSession, ConnectReportsConnectedWithVersionAndMediaProxyPort)
{
    RobotProcess robot({"-"});
    robot.write(connectLine());
    ASSERT_TRUE(robot.waitForOut(kConnected)) << robot.err();
    const auto& login = peer.waitFor(ServicePeer::event("login"));
    EXPECT_EQ(login.getString("name", ""), "alice");
    EXPECT_TRUE(login.getBool("token_ok", false));
    // The main persona loaded its profile on the way.
    EXPECT_EQ(peer.waitFor(ServicePeer::event("profile_load")).getUInt("uid", 0), 1001u);
    robot.write("quit\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();
    // Exactly one event, whose port is the listening media proxy's.
    const std::string out = robot.out();
    ASSERT_EQ(out.rfind(kConnected, 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_GT(std::stoul(out.substr(kConnected.size())), 0u) << out;
    // The session ended with the program: the stand-in saw it close.
    peer.waitFor(eventOn("closed", 1));
}

TEST_F(RobotSession, RefusedLoginReportsAServerSideError)
{
    peer.command(R"({"cmd":"refuse_login","code":2,"text":"Invalid token"})");
    RobotProcess robot({"-"});
    robot.write(connectLine());
    ASSERT_TRUE(robot.waitForOut(R"("Event":"Error")")) << robot.err();
    robot.write("quit\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();
    const std::string error = robottest::linesWith(robot.out(), R"("Event":"Error")").front();
    EXPECT_THAT(error, HasSubstr(R"("ServerSide":true)"));
    EXPECT_THAT(error, HasSubstr(R"("ErrCode":2,)"));
    EXPECT_THAT(error, HasSubstr(R"("Invalid token")")); // the service's text
    EXPECT_EQ(peer.waitFor(ServicePeer::event("login")).getUInt("refused", 0), 2u);
}

// The delays after consecutive losses grow by 2500 ms from 1500 ms; here at
// a twentieth of the scale. A connection that is closed during its upgrade is a
// loss too, so the stand-in makes three attempts fail before it lets one in.
TEST_F(RobotSession, LostConnectionsReconnectOnTheGrowingSchedule)
{
    RobotProcess robot(robottest::Shell{}, "PELLQUIST_RECONNECT_SCALE=0.05 exec \"$0\" -");
    robot.write(connectLine());
    ASSERT_TRUE(robot.waitForOut(kConnected)) << robot.err();
    peer.command(R"({"cmd":"upgrade","close":true})");
    peer.command(R"({"cmd":"drop"})");
    // Each gap runs from the stand-in's close to its next accept, both on
    // the stand-in's clock: the close is stamped before the stand-in closes
    // (the robot cannot have started its delay sooner) and the accept once
    // the robot has connected, so a gap is never shorter than the delay.
    std::vector<double> gaps;
    double closedAt = peer.waitFor(eventOn("closed", 1)).getFloat("t", 0);
    for (uint32_t conn = 2; conn <= 4; ++conn) {
        const double connectedAt = peer.waitFor(eventOn("connect", conn)).getFloat("t", 0);
        gaps.push_back(connectedAt - closedAt);
        if (conn == 4)
            peer.command(R"({"cmd":"upgrade"})");
        closedAt = peer.waitFor(eventOn("closed", conn)).getFloat("t", 0);
    }
    peer.waitFor(eventOn("login", 5));
    ASSERT_TRUE(robot.waitForOut(kConnected + "", robottest::kWaitLimit));
    const double expected[] = {0.075, 0.200, 0.325};
    for (size_t i = 0; i < gaps.size(); ++i) {
        // Never early; late only by the scheduling of a loaded machine.
        EXPECT_GE(gaps[i], expected[i] - 0.01) << "attempt " << i + 1;
        EXPECT_LT(gaps[i], expected[i] + 2.0) << "attempt " << i + 1;
    }
    robot.write("quit\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();
}

// What the program orders: the old session's core is told to close, on the
// network thread, before the new one starts to connect there (its own log
// says so, on the one thread that runs both); the old core then closes and
// is gone. Its close ends when its last bytes are out and the socket is
// shut, which the new connection does not wait for: the core may go just
// after the new connection has begun. (The stand-in reads the two sockets
// apart, so the order in which it notices them proves nothing.)
TEST_F(RobotSession, ReconnectClosesTheOldSessionBeforeTheNewLogin)
{
    RobotProcess robot({"-d2", "-"});
    robot.write(connectLine());
    ASSERT_TRUE(robot.waitForOut(kConnected)) << robot.err();
    robot.write(connectLine("reconnect"));
    peer.waitFor(eventOn("login", 2));
    ASSERT_TRUE(robot.waitForErr("::~ClientImpl()")) << robot.err();
    const std::string log = robot.err();
    const std::string connecting = "DVL::Transport connect ...";
    const size_t firstConnect = log.find(connecting);
    const size_t secondConnect = log.find(connecting, firstConnect + 1);
    ASSERT_NE(secondConnect, std::string::npos) << log;
    // The client's disconnect, or the holder's close after it, whichever
    // reaches the network thread first.
    const size_t told = log.find("DVL::Transport close ...", firstConnect);
    const size_t closed = log.find("DVL:: Set new client state 0");
    const size_t gone = log.find("::~ClientImpl()");
    EXPECT_LT(told, secondConnect) << log;
    EXPECT_LT(told, closed) << log;
    EXPECT_LT(closed, gone) << log;
    // A Connected for each session.
    robot.write("wait 0\n");
    EXPECT_TRUE(support::waitUntil([&] { return robottest::linesWith(robot.out(), kConnected).size() == 2; },
                                   robottest::kWaitLimit))
        << robot.out() << robot.err();
    robot.write("quit\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();
}

// A service that stops reading while it floods the robot with pings that
// ask for an echo: the echoes queue up to the limit (64 KiB here), then the
// connection counts as lost: an Error event, and a new session.
TEST_F(RobotSession, ServiceThatStopsReadingLosesItsConnectionAtTheQueueLimit)
{
    RobotProcess robot(robottest::Shell{},
                       "PELLQUIST_SERVICE_QUEUE_LIMIT=65536 PELLQUIST_RECONNECT_SCALE=0.01 exec \"$0\" -");
    robot.write(connectLine());
    ASSERT_TRUE(robot.waitForOut(kConnected)) << robot.err();
    peer.command(R"({"cmd":"stall"})");
    // Some 12 MB of pings that each ask for an echo of the same size: far
    // more than the sockets between take.
    peer.command(R"({"cmd":"ping","count":3000,"pad":4000})");
    ASSERT_TRUE(robot.waitForOut(R"("Event":"Error")")) << robot.err();
    peer.waitFor(eventOn("login", 2));
    ASSERT_TRUE(support::waitUntil([&] { return robottest::linesWith(robot.out(), kConnected).size() == 2; }))
        << robot.out();
    robot.write("quit\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robottest::failureLog(robot.err());
    const std::vector<std::string> errors = robottest::linesWith(robot.out(), R"("Event":"Error")");
    ASSERT_EQ(errors.size(), 1u) << robot.out();
    EXPECT_THAT(errors[0], HasSubstr(R"("ServerSide":false)"));
    EXPECT_THAT(errors[0], HasSubstr(R"("OpInfo":"Send queue overflow: the service does not read")"));
    EXPECT_THAT(errors[0], HasSubstr(R"("ErrInfo":"Connection with chat server lost.")"));
    EXPECT_THAT(robot.err(), HasSubstr("bytes wait to go out (limit 65536)"));
}

TEST_F(RobotSession, ShutdownEndsWithShutdownComplete)
{
    support::ChildProcess consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    const std::string portLine = consumer.nextLine(robottest::kWaitMs).value_or(consumer.outputEnded() ? "<eof>" : "<timeout>");
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    // The report comes on the channel handler's next tick: every 50 ms here.
    RobotProcess robot(robottest::Shell{}, "PELLQUIST_CHANNEL_TICK_MS=50 exec \"$0\" -");
    robot.write("set-handler CHANNEL 127.0.0.1:" + portLine.substr(5) + "\n" + connectLine());
    ASSERT_TRUE(robot.waitForOut(kConnected)) << robot.err();
    robot.write("shutdown\n");
    EXPECT_TRUE(robot.waitForOut(R"({"headers":{"Event":"ShutdownComplete"}})")) << robot.out() << robot.err();
    robot.write("quit\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();
    peer.waitFor(eventOn("closed", 1));
    consumer.closeInput();
    consumer.waitExit(5000);
}

// A plain ws:// URL to another host than this one would carry the login
// and the token in clear: refused once, as an Error event, and never tried
// (the reconnect delays are a hundredth of their length here).
TEST(RobotConnect, PlainWebSocketToAnotherHostIsOneErrorWithoutRetry)
{
    RobotProcess robot(robottest::Shell{}, "PELLQUIST_RECONNECT_SCALE=0.01 exec \"$0\" -");
    robot.write("connect ws://192.0.2.7:9/chat alice tok-1\n");
    ASSERT_TRUE(robot.waitForOut(R"("Event":"Error")")) << robot.err();
    // Many times the first reconnect delay (15 ms): a retry would have come.
    robot.write("wait 0.5\necho done\n");
    ASSERT_TRUE(robot.waitForErr("--- ECHO : done"));
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();
    const std::vector<std::string> errors = robottest::linesWith(robot.out(), R"("Event":"Error")");
    ASSERT_EQ(errors.size(), 1u) << robot.out();
    EXPECT_THAT(errors[0], HasSubstr(R"("OpInfo":"CONNECT","ErrCode":0,"ErrInfo":"refused unencrypted connection )"
                                     R"(to '192.0.2.7')"));
    EXPECT_EQ(robottest::linesWith(robot.err(), "CONNECT makes no connection").size(), 1u) << robot.err();
    // No client was made: nothing tried to connect.
    EXPECT_THAT(robot.err(), testing::Not(HasSubstr("fail start connection")));
}

// A CONNECT refused for good leaves the robot free to connect: the next
// CONNECT, once the refusal is out, logs in, and the commands after it are
// answered on the new session.
TEST_F(RobotSession, ConnectAfterOneGivenUpConnects)
{
    peer.command(R"({"cmd":"directory_user","uid":1002,"name":"Bob"})");
    RobotProcess robot({"-"});
    robot.write("connect ws://192.0.2.10:9/chat alice tok-1\n");
    ASSERT_TRUE(robot.waitForOut(R"("Event":"Error")")) << robot.err();
    robot.write(connectLine());
    ASSERT_TRUE(robot.waitForOut(kConnected)) << robot.err();
    robot.write("send-message 0 E903000000000000EA03000000000000 7 <<json\n{\"text\":\"after\",\"wait\":true}\n");
    ASSERT_TRUE(robot.waitForOut(R"("Event":"ChatMessageSent","ChanID":7,)")) << robot.out();
    robot.write("quit\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();
    EXPECT_THAT(robot.err(), testing::Not(HasSubstr("Connection already exists")));
    EXPECT_EQ(robottest::linesWith(robot.out(), R"("Event":"Error")").size(), 1u) << robot.out();
}

// An address refused for good makes no client: the CONNECT written right
// behind it, in the same write, finds none and logs in. The refused one is
// answered with an Error that names CONNECT and the reason.
TEST_F(RobotSession, ConnectRightBehindOneRefusedForGoodConnects)
{
    struct Case
    {
        const char* address;
        const char* reason;
    };
    const Case cases[] = {
        {"ws://192.0.2.10:9/chat", "refused unencrypted connection to '192.0.2.10'"},
        {"ws://127.0.0.1:70000/chat", "Malformed URL 'ws://127.0.0.1:70000/chat' - bad port"},
        {"127.0.0.1:9/chat", "Malformed URL '127.0.0.1:9/chat'"},
        // No host, which a resolver takes for this machine, and a scheme
        // that is neither WebSocket's nor HTTP's: no address of a service.
        {"ws://", "Malformed URL 'ws://' - no host"},
        {"wss:///chat", "Malformed URL 'wss:///chat' - no host"},
        {"foo://127.0.0.1:9/chat", "Malformed URL 'foo://127.0.0.1:9/chat' - unknown scheme 'foo' (use wss or https)"},
    };
    uint32_t conn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        RobotProcess robot({"-"});
        robot.write("connect " + std::string(c.address) + " alice tok-1\n" + connectLine());
        ASSERT_TRUE(robot.waitForOut(kConnected)) << robot.out() << robot.err();
        peer.waitFor(eventOn("login", ++conn));
        quitWithOneRefusal(robot, "CONNECT", c.reason);
        peer.waitFor(eventOn("closed", conn));
    }
}

// RECONNECT to an address refused for good closes the session all the same
// and makes no client: an Error names RECONNECT, and the CONNECT right
// behind it logs in again.
TEST_F(RobotSession, ReconnectToAnAddressRefusedForGoodLeavesNoClient)
{
    RobotProcess robot({"-"});
    robot.write(connectLine());
    ASSERT_TRUE(robot.waitForOut(kConnected)) << robot.err();
    robot.write("reconnect ws://192.0.2.10:9/chat alice tok-1\n" + connectLine());
    peer.waitFor(eventOn("login", 2));
    ASSERT_TRUE(support::waitUntil([&] { return robottest::linesWith(robot.out(), kConnected).size() == 2; }))
        << robot.out() << robot.err();
    quitWithOneRefusal(robot, "RECONNECT", "refused unencrypted connection to '192.0.2.10'");
}

// The robot's own refusal of the service's certificate (self-signed, so
// that no trusted root vouches for it) is no error of the service: an Error
// with ServerSide false that names CONNECT and the certificate's failure,
// without the address of an object of the program.
TEST(RobotConnect, RefusedServerCertificateIsTheRobotsOwnConnectError)
{
    support::TestCA ca;
    const support::TestCA::Issued self =
        ca.issue("self", {.commonName = "127.0.0.1", .ipAddresses = {"127.0.0.1"}, .selfSigned = true});
    support::OpenSSLServer server({.certFile = self.certFile, .keyFile = self.keyFile, .args = {}, .workDir = {}});
    RobotProcess robot(robottest::Shell{}, "SSL_CERT_FILE=\"$1\" exec \"$0\" -", {ca.caFile()});
    robot.write("connect wss://127.0.0.1:" + std::to_string(server.port()) + "/chat alice tok-1\n");
    ASSERT_TRUE(robot.waitForOut(R"("Event":"Error")")) << robot.err();
    robot.write("quit\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();
    const std::vector<std::string> errors = robottest::linesWith(robot.out(), R"("Event":"Error")");
    ASSERT_FALSE(errors.empty());
    const robottest::EventLine error(errors[0]);
    EXPECT_THAT(errors[0], HasSubstr(R"("ServerSide":false,"OpCode":0,"OpInfo":"CONNECT",)"));
    EXPECT_EQ(error.header("OpInfo"), "CONNECT") << errors[0];
    EXPECT_EQ(error.number("ErrCode"), 0u) << errors[0];
    EXPECT_EQ(error.header("ErrInfo"),
              "the service's certificate was refused: certificate verification failed for [127.0.0.1]")
        << errors[0];
    EXPECT_THAT(robot.err(), HasSubstr("BAD CERTIFICATE FOUND"));
}

// A connect the host refuses is an Error event on standard output, and the
// connection given up on leaves no panic line in the log.
TEST(RobotConnect, RefusedConnectIsAnErrorWithoutPanic)
{
    const uint16_t closed = support::ChildProcess::freePort(); // nothing listens there
    RobotProcess robot({"-"});
    robot.write("connect ws://127.0.0.1:" + std::to_string(closed) + "/chat alice tok-1\n");
    ASSERT_TRUE(robot.waitForOut(R"("Event":"Error")")) << robot.err();
    robot.write("wait 0.2\necho done\n");
    ASSERT_TRUE(robot.waitForErr("--- ECHO : done"));
    robot.write("quit\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();
    EXPECT_THAT(robot.out(), HasSubstr("Connection refused"));
    EXPECT_EQ(robottest::linesWith(robot.err(), "[PNC]"), std::vector<std::string>{}) << robot.err();
}

} // namespace
