// Standard output carries only events: every line is a JSON object (checked
// with python3) or a raw-data block; the log never goes there. Also the
// local servers the program starts: the media server listening on the
// loopback address only, and the status service.
#include "EventStreamCheck.h"
#include "RobotProcess.h"
#include "support/TestSupport.h"
#include "support/ChildProcess.h"
#include "support/HttpAnswer.h"
#include "support/LoopbackPeer.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using robottest::linesWith;
using robottest::RobotProcess;
using robottest::runRobot;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

TEST(EventOutput, EveryStandardOutputLineIsAnEvent)
{
    const std::string input = "send-alarm 0\nbogus\nSEND-ALARM 7\nsend-alarm 4294967295\nsend-alarm 4294967297\n"
                              "echo x\nhelp\nsend-alarm\ncall 1 2\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-e", "-d2", "-"}, std::vector<std::string>{"-q", "-"}}) {
        const auto result = runRobot(args, input);
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_THAT(robotest::checkStream(result.out),
                    ElementsAre("J {\"headers\":{\"Event\":\"Alarm\"}}",
                                "J {\"headers\":{\"Event\":\"Alarm\",\"ChanID\":7}}",
                                "J {\"headers\":{\"Event\":\"Alarm\",\"ChanID\":4294967295}}",
                                "J {\"headers\":{\"Event\":\"CallFailed\",\"Error\":\"the robot is not connected\"}}"))
            << result.out;
    }
}

TEST(EventOutput, DemoCommandFileRuns)
{
    const std::string demo = std::string(PELLQUIST_SOURCE_DIR) + "/examples/demo.cmd";
    const auto result = runRobot({"-e", demo});
    EXPECT_EQ(result.code, 0) << result.err;
    // The alarms of channels 0 and 7 on the standard-output handler, then
    // channel 0's again once the channel handler is installed: it writes
    // client-wide events to standard output and opens no channel for them.
    EXPECT_THAT(robotest::checkStream(result.out),
                ElementsAre("J {\"headers\":{\"Event\":\"Alarm\"}}",
                            "J {\"headers\":{\"Event\":\"Alarm\",\"ChanID\":7}}",
                            "J {\"headers\":{\"Event\":\"Alarm\"}}"))
        << result.out;
    EXPECT_THAT(result.err, HasSubstr("--- ECHO : Quotes keep    blanks together"));
    EXPECT_THAT(result.err, HasSubstr("--- ECHO : The here-document reads: first line\n"
                                      "  second line, indented, # not a comment here\n"));
    EXPECT_THAT(result.err, HasSubstr("\nconnect <sbc> <login> <token> [<persona1> [<personaN>]]\n"));
    EXPECT_THAT(result.err, testing::Not(HasSubstr("Unknown command")));
    EXPECT_THAT(result.err, testing::Not(HasSubstr("Wrong arguments")));
    EXPECT_THAT(result.err, testing::Not(HasSubstr("not reached")));
    EXPECT_THAT(result.err, testing::Not(HasSubstr("try to connect")));
}

// A reader that is gone does not end the program: the commands after the
// first lost event still run; the failure is logged once, the end counts
// the events lost and the exit code says so.
TEST(EventOutput, ClosedStandardOutputIsLoggedOnceCountedAndTheProgramRunsOn)
{
    RobotProcess robot({"-e", "-"}, {}, robottest::Stdout::ReaderClosed);
    robot.write("send-alarm 0\nsend-alarm 3\necho still running\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 2) << robot.err();
    const std::string err = robot.err();
    EXPECT_EQ(linesWith(err, "Couldn't write to STDOUT : Broken pipe").size(), 1u) << err;
    EXPECT_THAT(err, HasSubstr("--- ECHO : still running"));
    EXPECT_EQ(linesWith(err, "Standard output failed: 2 events were not written").size(), 1u) << err;
    EXPECT_THAT(err, HasSubstr("] Finished"));
}

// The start's line for a closed standard output says what the end does:
// it counts the events lost, and exits with 2 only if there were any. A
// run that made no event ends with 0.
TEST(EventOutput, StandardOutputClosedAtTheStartWithoutAnEventEndsWithZero)
{
    RobotProcess robot(robottest::Shell{}, "exec \"$0\" -e - >&-");
    robot.write("echo no event\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();
    const std::string err = robot.err();
    const std::vector<std::string> panics = linesWith(err, "[PNC]");
    ASSERT_EQ(panics.size(), 1u) << err;
    EXPECT_THAT(panics[0], HasSubstr("Standard output is closed: every event is lost; the end counts them, and exits "
                                     "with 2 if there were any"));
    EXPECT_THAT(err, HasSubstr("--- ECHO : no event"));
    EXPECT_THAT(err, testing::Not(HasSubstr("events were not written")));
}

// Standard output closed before the program starts: nobody can read an
// event. The loss is that of a reader gone: told at the start, each event
// counted, the end counts them and exits with 2. No event goes into a
// descriptor opened later in its place (the log file).
TEST(EventOutput, StandardOutputClosedAtTheStartLosesEveryEventCountedAndEndsWithTwo)
{
    support::TempDir dir;
    RobotProcess robot(robottest::Shell{}, "exec \"$0\" -e -l \"$1\" - >&-", {dir.path()});
    robot.write("send-alarm 0\nsend-alarm 0\necho still running\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 2) << robot.err();
    const std::string err = robot.err();
    const size_t told = err.find("Standard output is closed: every event is lost");
    ASSERT_NE(told, std::string::npos) << err;
    EXPECT_LT(told, err.find("\"Event\":\"Alarm\"")) << "told before the first event";
    EXPECT_EQ(linesWith(err, "Couldn't write to STDOUT : Bad file descriptor").size(), 1u) << err;
    EXPECT_THAT(err, HasSubstr("--- ECHO : still running"));
    EXPECT_EQ(linesWith(err, "Standard output failed: 2 events were not written").size(), 1u) << err;
    std::ifstream logFile(dir.path("pellquist-all.log"));
    std::stringstream logText;
    logText << logFile.rdbuf();
    ASSERT_THAT(logText.str(), HasSubstr("still running"));
    // Each event once, as its log line shows it: none written there as an event.
    EXPECT_EQ(linesWith(logText.str(), "POST event:").size(), 2u) << logText.str();
    EXPECT_EQ(linesWith(logText.str(), "{\"headers\":{\"Event\":\"Alarm\"}}").size(), 2u) << logText.str();
}

TEST(MediaServer, ListensOnTheLoopbackAddressOnly)
{
    RobotProcess robot({"-i"});
    ASSERT_TRUE(robot.waitForErr("Listening for WS requests on port "));
    ASSERT_TRUE(robot.waitForErr("ROBOT>"));
    const std::string line = linesWith(robot.err(), "Listening for WS requests on port ")[0];
    const unsigned port = static_cast<unsigned>(std::stoul(line.substr(line.rfind(' ') + 1)));
    ASSERT_NE(port, 0u);

    std::vector<std::string> listening;
    for (const support::ListedSocket& s : support::socketsOnPort("tcp", static_cast<uint16_t>(port)))
        if (s.state == support::kTcpListen)
            listening.push_back(s.address);
    EXPECT_THAT(listening, ElementsAre("127.0.0.1")); // not 0.0.0.0
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0);
}

} // namespace

namespace {

// The status service starts with the program and is stopped first.
TEST(StatusService, AnswersEveryPathWhileTheProgramRuns)
{
    const uint16_t port = support::ChildProcess::freePort();
    RobotProcess robot({"-i", "-s", std::to_string(port)});
    ASSERT_TRUE(robot.waitForErr("HTTPServer ready"));
    ASSERT_TRUE(robot.waitForErr("ROBOT>"));
    ASSERT_TRUE(robottest::waitForHttp(port));

    const std::string zeroMetrics = "calls_active            0\ncalls_total             0\ncalls_count             0\n"
                                    "messages_sent_total     0\nmessages_sent_count     0\n"
                                    "messages_received_total 0\nmessages_received_count 0\n"
                                    "stdout_queued           0\nstdout_queued_bytes     0\n"
                                    "stdout_waiting_since    0\nstdout_lost             0\n";
    const struct {
        const char* path;
        const char* options;
        const char* status;
        const char* type;
        std::string body;
    } cases[] = {
        {"/version", "", "200 OK", "text/plain", "PELLQUIST version: 1.26 (RELEASE)\r\n"},
        {"/metrics", "", "200 OK", "text/plain", zeroMetrics},
        {"/metrics", "", "200 OK", "text/plain", zeroMetrics},
        {"/channels", "", "200 OK", "application/json", "[]"},
        {"/", "", "404 Not Found", "text/plain", "Page not found"},
        {"/Version", "", "404 Not Found", "text/plain", "Page not found"},
        {"/metrics/", "", "404 Not Found", "text/plain", "Page not found"},
        {"/channels?all=1", "", "404 Not Found", "text/plain", "Page not found"},
        {"/version", "-X POST -d a=1", "404 Not Found", "text/plain", "Page not found"},
    };
    for (const auto& c : cases) {
        const auto answer = robottest::httpGet(port, c.path, c.options);
        EXPECT_EQ(answer.statusLine, std::string("HTTP/1.1 ") + c.status) << c.options << " " << c.path;
        EXPECT_EQ(answer.header("Content-Type"), std::string(c.type) + "; charset=utf-8") << c.path;
        EXPECT_EQ(answer.body, c.body) << c.options << " " << c.path;
    }
    // No channel, robot object or buffer of the robot's own is alive; the
    // buffer lines count whatever the loops hold, so only their form is fixed.
    const auto memory = robottest::httpGet(port, "/meminfo");
    EXPECT_EQ(memory.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(memory.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_THAT(memory.body, testing::MatchesRegex("event_channels  0\nrobo_personas   0\nrobo_calls      0\n"
                                                   "robo_voip_chans 0\nrobo_chats      0\nrobo_messages   0\n"
                                                   "robo_users      0\nrobo_contacts   0\nrtp_streams     0\n"
                                                   "rtp_senders     0\nrtp_receivers   0\nws_connectors   0\n"
                                                   "buffers_count   [0-9]+\nbuffers_size    [0-9]+\n"));

    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0);
    const std::string err = robot.err();
    EXPECT_LT(err.find("Stop HTTP server"), err.find("] Finished"));
}

// A status service that cannot listen fails the start: code 1, one clear
// line, no command read, and no "ready" for it.
TEST(StatusService, PortInUseFailsTheStartWithCodeOne)
{
    RobotProcess first({"-i", "-s", "0"});
    const uint16_t port = robottest::boundHttpPort(first);
    ASSERT_NE(port, 0) << first.err();
    RobotProcess second({"-i", "-s", std::to_string(port)});
    second.write("echo never\n");
    EXPECT_EQ(second.wait(), 1);
    const std::string err = second.err();
    const std::vector<std::string> failure = linesWith(err, "[PNC]");
    ASSERT_EQ(failure.size(), 1u) << err;
    EXPECT_THAT(failure[0], HasSubstr("The HTTP status service cannot start on 127.0.0.1:" + std::to_string(port) +
                                      ": Can't open TCP socket"));
    EXPECT_THAT(failure[0], HasSubstr("Address already in use"));
    EXPECT_THAT(err, testing::Not(HasSubstr("HTTPServer ready")));
    EXPECT_THAT(err, testing::Not(HasSubstr("--- ECHO")));
    EXPECT_THAT(err, testing::Not(HasSubstr("ROBOT>")));
    // The first one was not disturbed.
    EXPECT_EQ(robottest::httpGet(port, "/version").statusLine, "HTTP/1.1 200 OK");
    first.closeInput();
    EXPECT_EQ(first.wait(), 0);
}

// A request line that does not parse (NUL bytes) is the client's fault.
TEST(StatusService, MalformedRequestIsABadRequest)
{
    RobotProcess robot({"-i", "-s", "0"});
    const uint16_t port = robottest::boundHttpPort(robot);
    ASSERT_NE(port, 0) << robot.err();
    const auto peer = support::connectLoopback(port);
    ASSERT_TRUE(peer && peer->sendAll(std::string(16, '\0') + "\r\n\r\n"));
    bool closed = false;
    const support::HttpAnswer answer = support::parseHttpAnswer(peer->recvUntilClosed(&closed, support::kPatience));
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(closed);
    EXPECT_EQ(robottest::httpGet(port, "/version").statusLine, "HTTP/1.1 200 OK");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0);
}

} // namespace
