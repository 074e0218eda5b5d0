// Standard output carries only events: every line is a JSON object (checked
// with python3) or a raw-data block; the log never goes there. Also the
// local servers the program starts: the media server listening on the
// loopback address only, and the status service.
#include "EventStreamCheck.h"
#include "RobotProcess.h"
#include "support/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using robottest::linesWith;
using robottest::RobotProcess;
using robottest::runRobot;
using robottest::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

TEST(EventOutput, EveryStandardOutputLineIsAnEvent)
{
    const std::string input = "send-alarm 0\nbogus\nSEND-ALARM 7\nsend-alarm 4294967297\necho x\nhelp\n"
                              "send-alarm\ncall 1 2\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-e", "-d2", "-"}, std::vector<std::string>{"-q", "-"}}) {
        const auto result = runRobot(args, input);
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_THAT(robotest::checkStream(result.out),
                    ElementsAre("J {\"headers\":{\"Event\":\"Alarm\"}}",
                                "J {\"headers\":{\"Event\":\"Alarm\",\"ChanID\":7}}",
                                "J {\"headers\":{\"Event\":\"Alarm\",\"ChanID\":1}}"))
            << result.out;
    }
}

TEST(EventOutput, DemoCommandFileRuns)
{
    const std::string demo = std::string(PELLQUIST_SOURCE_DIR) + "/examples/demo.cmd";
    const auto result = runRobot({"-e", demo});
    EXPECT_EQ(result.code, 0) << result.err;
    const auto events = robotest::checkStream(result.out);
    ASSERT_FALSE(events.empty());
    for (const std::string& item : events)
        EXPECT_THAT(item, testing::StartsWith("J {\"headers\":{\"Event\":\"Alarm\"")) << item;
    EXPECT_THAT(result.err, HasSubstr("--- ECHO : "));
    EXPECT_THAT(result.err, testing::Not(HasSubstr("Unknown command")));
}

// A reader that goes away does not end the program: each lost event is
// logged and the commands after it still run.
TEST(EventOutput, ClosedStandardOutputIsLoggedAndTheProgramRunsOn)
{
    RobotProcess robot({"-e", "-"}, {}, robottest::Stdout::ReaderClosed);
    robot.write("send-alarm 0\nsend-alarm 3\necho still running\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();
    const std::string err = robot.err();
    EXPECT_EQ(linesWith(err, "Couldn't write to STDOUT : Broken pipe").size(), 2u) << err;
    EXPECT_THAT(err, HasSubstr("--- ECHO : still running"));
    EXPECT_THAT(err, HasSubstr("] Finished"));
}

TEST(MediaServer, ListensOnTheLoopbackAddressOnly)
{
    RobotProcess robot({"-i"});
    ASSERT_TRUE(robot.waitForErr("WSServer listening on 127.0.0.1:"));
    ASSERT_TRUE(robot.waitForOut("ROBOT>"));
    const std::string line = linesWith(robot.err(), "WSServer listening on")[0];
    const unsigned port = static_cast<unsigned>(std::stoul(line.substr(line.rfind(':') + 1)));
    ASSERT_NE(port, 0u);

    char local[32];
    std::snprintf(local, sizeof local, ":%04X ", port);
    std::vector<std::string> listening;
    std::ifstream tcp("/proc/net/tcp");
    for (std::string entry; std::getline(tcp, entry);) {
        std::istringstream fields(entry);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (state == "0A" && (address + " ").find(local) != std::string::npos)
            listening.push_back(address.substr(0, 8));
    }
    EXPECT_THAT(listening, ElementsAre("0100007F")); // 127.0.0.1, not 0.0.0.0
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0);
}

} // namespace

namespace {

// The status service starts with the program and is stopped first; a port
// that is taken is reported and the program runs on without the service.
TEST(StatusService, ServesWhileTheProgramRuns)
{
    const uint16_t port = support::ChildProcess::freePort();
    RobotProcess robot({"-i", "-s", std::to_string(port)});
    ASSERT_TRUE(robot.waitForErr("HTTPServer ready"));
    ASSERT_TRUE(robot.waitForOut("ROBOT>"));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/version";
    std::string answer;
    for (int i = 0; i < 200 && answer.empty(); ++i) // listening starts on the UI loop
        answer = support::runCommand("curl -s --max-time 5 " + url);
    EXPECT_EQ(answer, "PELLQUIST version: 1.26 (RELEASE)\r\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0);
    const std::string err = robot.err();
    EXPECT_LT(err.find("Stop HTTP server"), err.find("] Finished"));
}

TEST(StatusService, PortInUseLeavesTheProgramRunning)
{
    const uint16_t port = support::ChildProcess::freePort();
    RobotProcess first({"-i", "-s", std::to_string(port)});
    ASSERT_TRUE(first.waitForErr("HTTPServer ready"));
    ASSERT_TRUE(first.waitForOut("ROBOT>"));
    RobotProcess second({"-i", "-s", std::to_string(port)});
    ASSERT_TRUE(second.waitForErr("HTTPServer ready"));
    ASSERT_TRUE(second.waitForErr("Address already in use"));
    second.write("echo still here\n");
    second.closeInput();
    EXPECT_EQ(second.wait(), 0);
    EXPECT_THAT(second.err(), HasSubstr("--- ECHO : still here"));
    first.closeInput();
    EXPECT_EQ(first.wait(), 0);
}

} // namespace
