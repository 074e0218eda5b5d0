// The event-channel handler in the built program, set up by SET-HANDLER
// with the test consumer listening on loopback: the handler's routing of
// client-wide and answering events, pumps of unknown channels, "/channels"
// and the shutdown report; and, with a chat message from the service
// stand-in opening a chat's channel, what becomes of the events of a
// channel that cannot connect or whose consumer stops reading. The channels
// themselves (NewChannel, pumps, raw blocks, CloseChannel, idle closing)
// are tested on the EventsProcessor with the same consumer.
#include "EventStreamCheck.h"
#include "RobotProcess.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPeer.h"
#include "support/ServicePeer.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using robottest::RobotProcess;
using support::ServicePeer;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The private chat of Alice (1001, the robot's account) and Bob (1002).
constexpr const char* kChat = "E903000000000000EA03000000000000";

const char* const kAlarm = "J {\"headers\":{\"Event\":\"Alarm\"}}";
const char* const kShutdownComplete = "J {\"headers\":{\"Event\":\"ShutdownComplete\"}}";

TEST(ChannelHandlerProgram, RoutesPumpsAndReportsShutdownOncePerMode)
{
    support::ChildProcess consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    const std::string portLine = consumer.nextLine(robottest::kWaitMs).value_or(consumer.outputEnded() ? "<eof>" : "<timeout>");
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    const std::string port = portLine.substr(5);
    const std::string address = "127.0.0.1:" + port;
    const uint16_t http = support::ChildProcess::freePort();
    // The handler's timer ticks every 50 ms instead of every second.
    RobotProcess robot(robottest::Shell{}, "PELLQUIST_CHANNEL_TICK_MS=50 exec \"$0\" -s \"$1\" -",
                       {std::to_string(http)});

    // Another handler's name, and addresses without a port or a host, keep
    // the standard-output handler, on which SHUTDOWN reports nothing.
    robot.write("set-handler FOO " + address + "\nset-handler channel 127.0.0.1\nset-handler Channel :" + port +
                "\nshutdown\n");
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
    const std::vector<std::string> unknown =
        robottest::linesWith(err, "SET-HANDLER : unknown handler FOO (CHANNEL is the only one)");
    ASSERT_THAT(unknown, testing::SizeIs(1)) << err;
    EXPECT_THAT(unknown.front(), HasSubstr("[FLT]"));
    EXPECT_THAT(err, HasSubstr("Couldn't parse tcp queue address 127.0.0.1\n"));
    EXPECT_THAT(err, HasSubstr("Couldn't parse tcp queue address :" + port + "\n"));
    EXPECT_THAT(err, HasSubstr("Channel 7 doesn't exists for event {\"headers\":{\"Event\":\"Alarm\",\"ChanID\":7}}"));
    // Nothing reached the consumer: no connection was opened and closed.
    EXPECT_EQ(consumer.nextLine(300).value_or(consumer.outputEnded() ? "<eof>" : "<timeout>"), "<timeout>");
    consumer.closeInput();
    consumer.waitExit(5000);
}

// The robot logged in as Alice on the service stand-in, its events going to
// channels at channelPort; environment: NAME=value words it runs with.
class ChatChannels : public ::testing::Test
{
protected:
    void start(uint16_t channelPort, const std::string& environment = {})
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t"})");
        peer.command(R"({"cmd":"directory_user","uid":1002,"name":"Bob"})");
        robot = std::make_unique<RobotProcess>(robottest::Shell{}, environment + " exec \"$0\" -");
        robot->write("set-handler CHANNEL 127.0.0.1:" + std::to_string(channelPort) + "\nconnect ws://127.0.0.1:" +
                     std::to_string(peer.port()) + "/chat alice t\n");
        ASSERT_TRUE(robot->waitForOut(R"({"headers":{"Event":"Connected")")) << robot->err();
    }

    void message(const std::string& text)
    {
        peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat +
                     R"(","from":1002,"to":1001,"text":")" + text + "\"}");
    }

    // Ends the program; every line it wrote must be an event line.
    void finish()
    {
        robot->write("quit\n");
        robot->closeInput();
        EXPECT_EQ(robot->wait(), 0) << robot->err();
        for (const std::string& item : robotest::checkStream(robot->out()))
            ASSERT_EQ(item.rfind("J ", 0), 0u) << item;
    }

    // The bodies of the program's ChatMessage events on standard output, in
    // order.
    std::vector<std::string> messagesOnStdout() const
    {
        std::vector<std::string> bodies;
        const std::regex body(R"re("Event":"ChatMessage".*"body":"([^"]*)")re");
        for (const std::string& line : robottest::linesWith(robot->out(), "\"Event\":\"ChatMessage\"")) {
            std::smatch m;
            if (std::regex_search(line, m, body))
                bodies.push_back(m[1]);
        }
        return bodies;
    }

    ServicePeer peer;
    std::unique_ptr<RobotProcess> robot;
};

// Nothing listens at the address: each chat channel fails to connect, and
// the messages it held reach standard output in order; once a consumer
// listens there, a new channel carries the later messages.
TEST_F(ChatChannels, EventsOfAChannelThatCannotConnectGoToStandardOutput)
{
    const uint16_t port = support::ChildProcess::freePort();
    start(port);
    for (const char* text : {"m1", "m2", "m3"})
        message(text);
    ASSERT_TRUE(support::waitUntil([&] { return messagesOnStdout().size() == 3; })) << robot->out() << robot->err();
    EXPECT_THAT(messagesOnStdout(), ElementsAre("m1", "m2", "m3"));
    const std::string failed = "Event channel 1 (chat " + std::string(kChat) + ") to 127.0.0.1:" +
                               std::to_string(port) + " failed: can't connect - ";
    const std::vector<std::string> logged = robottest::waitLogLines(*robot, failed);
    ASSERT_FALSE(logged.empty()) << robot->err();
    EXPECT_THAT(logged.front(), HasSubstr("[FLT]"));

    support::ChildProcess consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py"), std::to_string(port)},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    ASSERT_EQ(consumer.nextLine(robottest::kWaitMs).value_or("<none>"), "PORT " + std::to_string(port));
    message("m4");
    std::smatch opened;
    ASSERT_TRUE(consumer.waitForOutput("\"Event\":\"NewChannel\"", robottest::kWaitMs)) << consumer.output();
    const std::string newChannel = consumer.output();
    ASSERT_TRUE(std::regex_search(newChannel, opened, std::regex(R"("ChanID":(\d+),"Cause":"Chat")"))) << newChannel;
    robot->write("pump-queue " + opened[1].str() + "\n");
    ASSERT_TRUE(consumer.waitForOutput(R"("body":"m4")", robottest::kWaitMs)) << consumer.output();
    finish();
    EXPECT_THAT(messagesOnStdout(), ElementsAre("m1", "m2", "m3"));
    consumer.closeInput();
    consumer.waitExit(5000);
}

// A consumer that reads as it should gets an answer larger than the bound
// of what may wait on its channel's connection (lowered here to 4 KiB): the
// bound is on what waits before an event, and nothing did.
TEST_F(ChatChannels, AnswerLargerThanTheByteBoundReachesAConsumerThatReads)
{
    support::ChildProcess consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    const std::string portLine = consumer.nextLine(robottest::kWaitMs).value_or("<none>");
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    std::string messages;
    for (int i = 0; i < 4; ++i)
        messages += (i > 0 ? "," : "") + std::string(R"({"from":1002,"to":1001,"text":")") +
                    std::string(3000, static_cast<char>('a' + i)) + "\"}";
    peer.command(std::string(R"({"cmd":"history","chat":")") + kChat + R"(","messages":[)" + messages + "]}");
    start(static_cast<uint16_t>(std::stoi(portLine.substr(5))), "PELLQUIST_CHANNEL_BYTE_LIMIT=4096");
    message("open");
    ASSERT_TRUE(consumer.waitForOutput(R"("Event":"NewChannel","ChanID":1,)", robottest::kWaitMs)) << consumer.output();
    robot->write("pump-queue 1\n");
    ASSERT_TRUE(consumer.waitForOutput(R"("body":"open")", robottest::kWaitMs)) << consumer.output();
    robot->write("get-history-bulk 0 " + std::string(kChat) + " 0 1 10\n");
    ASSERT_TRUE(consumer.waitForOutput(R"("Event":"ChatHistoryBulk","ChanID":1})", robottest::kWaitMs))
        << consumer.output() << robot->err();
    // The channel goes on.
    robot->write("send-alarm 1\n");
    EXPECT_TRUE(consumer.waitForOutput(R"("Event":"Alarm","ChanID":1})", robottest::kWaitMs)) << consumer.output();
    finish();
    EXPECT_THAT(robot->err(), testing::Not(HasSubstr("[FLT]"))) << robot->err();
    EXPECT_EQ(robot->out().find("ChatHistoryBulk"), std::string::npos);
    const std::string bulk = robottest::linesWith(consumer.output(), "ChatHistoryBulk").front();
    EXPECT_GT(bulk.size(), 12000u);
    consumer.closeInput();
    consumer.waitExit(5000);
}

// Two answers come at once while the consumer, which reads, has not yet
// read the whole of an answer larger than the byte bound (lowered here to
// 4 KiB; the consumer's socket takes a few kilobytes at a time until then):
// they wait behind it, and the channel goes on.
TEST_F(ChatChannels, AnswersBehindOneLargerThanTheByteBoundReachAConsumerThatReads)
{
    support::LoopbackListener listener;
    // 20 messages of 20 kB: an answer of some 400 kB.
    for (int i = 0; i < 20; ++i)
        peer.command(std::string(R"({"cmd":"history","chat":")") + kChat +
                     R"(","messages":[{"from":1002,"to":1001,"text":")" +
                     std::string(20000, static_cast<char>('a' + i % 26)) + "\"}]}");
    start(listener.port(), "PELLQUIST_CHANNEL_BYTE_LIMIT=4096");
    message("open");
    const std::unique_ptr<support::PeerSocket> consumer = listener.accept();
    ASSERT_TRUE(consumer);
    consumer->setRecvBuf(4096);
    robot->write("get-history-bulk 0 " + std::string(kChat) + " 0 1 20\n");
    // The program has the answer (its log shows each event it posts); the
    // consumer reads once both alarms are posted behind it.
    ASSERT_TRUE(robot->waitForErr(R"({"headers":{"Event":"ChatHistoryBulk","ChanID":1})")) << robot->err();
    robot->write("send-alarm 1\nsend-alarm 1\n");
    const std::string alarm = R"({"headers":{"Event":"Alarm","ChanID":1}})";
    ASSERT_TRUE(support::waitUntil([&] { return robottest::linesWith(robot->err(), alarm).size() >= 2; }))
        << robot->err();
    // From now on the consumer takes what comes at once.
    consumer->setRecvBuf(1 << 20);
    std::string got;
    const auto failed = [&] { return robot->err().find("the consumer does not read") != std::string::npos; };
    ASSERT_TRUE(support::waitUntil([&] {
        got += consumer->recvFor(std::chrono::milliseconds(10));
        return robottest::linesWith(got, alarm).size() >= 2 || failed();
    })) << got.size() << " bytes read";
    EXPECT_EQ(robottest::linesWith(got, "\"Event\":\"ChatHistoryBulk\"").size(), 1u);
    EXPECT_LT(got.find("ChatHistoryBulk"), got.find(alarm));
    finish();
    EXPECT_FALSE(failed()) << testing::PrintToString(robottest::linesWith(robot->err(), "[FLT]"));
    EXPECT_EQ(robot->out().find("Alarm"), std::string::npos) << robot->out();
}

// A consumer that reads but never pumps: at QUIT the messages its channel
// still queues go to standard output, in order, before the program ends.
TEST_F(ChatChannels, QuitLeavesWhatAChannelQueuesToStandardOutput)
{
    support::LoopbackListener listener;
    start(listener.port());
    message("q1");
    const std::unique_ptr<support::PeerSocket> consumer = listener.accept();
    ASSERT_TRUE(consumer);
    for (const char* text : {"q2", "q3"})
        message(text);
    // The program has them all (its log shows each event it posts).
    ASSERT_TRUE(robot->waitForErr(R"("body":"q3")")) << robot->err();
    finish();
    EXPECT_THAT(messagesOnStdout(), ElementsAre("q1", "q2", "q3")) << robot->err();
    bool closed = false;
    const std::string got = consumer->recvUntilClosed(&closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got.find("ChatMessage"), std::string::npos) << got;
}

// A consumer that takes its channel's first line and then reads nothing
// while the channel's answers keep coming: past the bound of what the
// connection may hold the channel fails, and nothing is lost: what did not
// reach the consumer's socket goes to standard output, the queued message
// first (it came first), then the answers; answers for the channel once it
// is gone are dropped with their log line, as for any channel not open.
TEST_F(ChatChannels, ConsumerThatStopsReadingLosesTheChannelNotTheEvents)
{
    support::LoopbackListener listener;
    start(listener.port(), "PELLQUIST_CHANNEL_QUEUE_LIMIT=20");
    message("queued");
    const std::unique_ptr<support::PeerSocket> consumer = listener.accept();
    ASSERT_TRUE(consumer);
    consumer->setRecvBuf(4096);
    const std::string newChannel = R"({"headers":{"Event":"NewChannel","ChanID":1,"Cause":"Chat","ChatID":")" +
                                   std::string(kChat) + R"(","PersonaUID":1001}})" + "\n";
    ASSERT_EQ(consumer->recvExactly(newChannel.size()), newChannel);

    constexpr size_t kAlarms = 20000;
    std::string alarms;
    for (size_t i = 0; i < kAlarms; ++i)
        alarms += "send-alarm 1\n";
    robot->write(alarms + "send-alarm 0\n");
    const std::string done = R"({"headers":{"Event":"Alarm"}})";
    ASSERT_TRUE(robot->waitForOut(done, std::chrono::minutes(2))) << robot->err();
    EXPECT_TRUE(robot->waitForErr("failed: the consumer does not read: ")) << robot->err();
    EXPECT_THAT(robot->err(), testing::ContainsRegex("\\[FLT\\] .*Event channel 1 \\(chat " + std::string(kChat) +
                                                     "\\) to 127.0.0.1:[0-9]+ failed: the consumer does not read: "))
        << robot->err();

    // The channel's connection is closed: the consumer reads what its socket
    // got.
    bool closed = false;
    const std::string got = consumer->recvUntilClosed(&closed);
    EXPECT_TRUE(closed);
    const std::string alarm = R"({"headers":{"Event":"Alarm","ChanID":1}})";
    const size_t delivered = robottest::linesWith(got, alarm).size();
    finish();
    const size_t logged = robottest::linesWith(robot->err(), "Channel 1 doesn't exists for event " + alarm).size();
    const std::vector<std::string> events = robotest::checkStream(robot->out());
    const auto first = std::find(events.begin(), events.end(), "J " + alarm);
    ASSERT_NE(first, events.end()) << "answers past the bound go to standard output";
    const size_t spilled = static_cast<size_t>(std::count(events.begin(), events.end(), "J " + alarm));
    EXPECT_THAT(messagesOnStdout(), ElementsAre("queued"));
    EXPECT_LT(std::find_if(events.begin(), events.end(),
                           [](const std::string& e) { return e.find("\"body\":\"queued\"") != std::string::npos; }),
              first);
    // An answer whose write was under way when the connection closed may
    // reach both; none is lost.
    EXPECT_GE(delivered + spilled + logged, kAlarms);
    EXPECT_LE(spilled + logged, kAlarms);
}

} // namespace
