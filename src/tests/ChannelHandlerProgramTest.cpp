// The event-channel handler in the built program, set up by SET-HANDLER
// with the test consumer listening on loopback. The robot operations behind
// the commands post no call, chat or meeting event yet, so from the command
// language no channel opens: what the program shows is the handler's
// routing of client-wide and answering events, pumps of unknown channels,
// "/channels" and the shutdown report. The channels themselves (NewChannel,
// pumps, raw blocks, CloseChannel, idle closing) are tested on the
// EventsProcessor with the same consumer.
#include "EventStreamCheck.h"
#include "RobotProcess.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using robottest::RobotProcess;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

const char* const kAlarm = "J {\"headers\":{\"Event\":\"Alarm\"}}";
const char* const kShutdownComplete = "J {\"headers\":{\"Event\":\"ShutdownComplete\"}}";

TEST(ChannelHandlerProgram, RoutesPumpsAndReportsShutdownOncePerMode)
{
    support::ChildProcess consumer({"python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    const std::string portLine = consumer.nextLine(20000).value_or(consumer.outputEnded() ? "<eof>" : "<timeout>");
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    const std::string port = portLine.substr(5);
    const std::string address = "127.0.0.1:" + port;
    const uint16_t http = support::ChildProcess::freePort();
    // The handler's timer ticks every 50 ms instead of every second.
    RobotProcess robot(robottest::Shell{}, "PELLQUIST_CHANNEL_TICK_MS=50 exec \"$0\" -s \"$1\" -",
                       {std::to_string(http)});

    // Addresses without a port or a host keep the standard-output handler,
    // on which SHUTDOWN reports nothing.
    robot.write("set-handler channel 127.0.0.1\nset-handler Channel :" + port + "\nshutdown\n");
    // Then the channel handler: client-wide events still go to standard
    // output; an answer and a pump for a channel that is not open are dropped.
    robot.write("set-handler CHANNEL " + address + "\nsend-alarm 0\nsend-alarm 7\npump-queue 7\n");
    ASSERT_TRUE(robot.waitForErr("Channel 7 doesn't exists for pump queue"));
    ASSERT_TRUE(robottest::waitForHttp(http));
    const auto channels = robottest::httpGet(http, "/channels");
    EXPECT_EQ(channels.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(channels.body, "[]");

    // With no channel open SHUTDOWN is reported on the next tick, once: the
    // waits span further ticks. RECONNECT leaves the mode, so the next
    // SHUTDOWN is reported again.
    const auto reports = [&] { return robottest::linesWith(robot.out(), "ShutdownComplete").size(); };
    robot.write("shutdown\n");
    ASSERT_TRUE(support::waitUntil([&] { return reports() == 1; })) << robot.out();
    robot.write("wait 0.3\nreconnect wss://127.0.0.1:9 robot token\nshutdown\n");
    ASSERT_TRUE(support::waitUntil([&] { return reports() == 2; })) << robot.out();
    robot.write("wait 0.3\n");
    robot.closeInput();
    EXPECT_EQ(robot.wait(), 0) << robot.err();

    // The client of RECONNECT finds nothing listening on port 9: the Error
    // events of its attempts may come in between; they are not counted here.
    std::vector<std::string> events = robotest::checkStream(robot.out());
    std::erase_if(events, [](const std::string& e) { return e.find("\"Event\":\"Error\"") != std::string::npos; });
    EXPECT_THAT(events, ElementsAre(kAlarm, kShutdownComplete, kShutdownComplete)) << robot.out();
    const std::string err = robot.err();
    EXPECT_THAT(err, HasSubstr("Couldn't parse tcp queue address 127.0.0.1\n"));
    EXPECT_THAT(err, HasSubstr("Couldn't parse tcp queue address :" + port + "\n"));
    EXPECT_THAT(err, HasSubstr("Channel 7 doesn't exists for event {\"headers\":{\"Event\":\"Alarm\",\"ChanID\":7}}"));
    // Nothing reached the consumer: no connection was opened and closed.
    EXPECT_EQ(consumer.nextLine(300).value_or(consumer.outputEnded() ? "<eof>" : "<timeout>"), "<timeout>");
    consumer.closeInput();
    consumer.waitExit(5000);
}

} // namespace
