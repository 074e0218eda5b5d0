// Every robot command, run by the program from a command file: the stand-in
// client logs each operation it runs, which must happen on the UI loop, in
// line order, with the arguments converted as the command table says.
#include "RobotProcess.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using robottest::linesWith;
using robottest::RobotProcess;
using robottest::runRobot;
using support::TempDir;
using testing::HasSubstr;
using testing::Not;

namespace {

struct Row
{
    const char* line;     // the command line (here-documents included)
    const char* expected; // the stand-in's log message, "" when nothing runs
};

const Row kRows[] = {
    {"call 11 +4930123", "RoboClient::startCall(11, \"+4930123\")"},
    {"CALL 18446744073709551615 \"+49 30\" ignored", "RoboClient::startCall(18446744073709551615, \"+49 30\")"},
    {"call 18446744073709551616 5550100", ""}, // numbers are whole decimal numbers in their range
    {"host-meeting 12", "RoboClient::startMeeting(12)"},
    {"join-meeting 13 14 did-x", "RoboClient::joinMeeting(13, 14, \"did-x\")"},
    {"answer 7", "RoboClient::answerCall(7)"},
    {"answer 0x10", ""},
    {"answer 4294967297", ""},
    {"answer 4294967295", "RoboClient::answerCall(4294967295)"},
    {"play 7 a.wav", "RoboClient::playFile(7, [\"a.wav\"])"},
    {"play 7 a.wav 'b c.mp3' d.pcm", "RoboClient::playFile(7, [\"a.wav\", \"b c.mp3\", \"d.pcm\"])"},
    {"play-ctl 7 pause", "RoboClient::playCtl(7, \"pause\", \"\")"},
    {"play-ctl 7 forward 5000", "RoboClient::playCtl(7, \"forward\", \"5000\")"},
    {"record 7 out.mp3", "RoboClient::recordFile(7, \"out.mp3\", \"\")"},
    {"record 7 out.mp3 speakers", "RoboClient::recordFile(7, \"out.mp3\", \"speakers\")"},
    {"listen 7 320 pcm", "RoboClient::listenAudio(7, 320, \"pcm\")"},
    {"listen-dtmf 7", "RoboClient::listenDTMF(7)"},
    {"media-proxy 7 start", "RoboClient::mediaProxy(7, \"start\", 8000, 0, 16000)"},
    {"media-proxy 7 start 320 PCM", "RoboClient::mediaProxy(7, \"start\", 320, 2, 16000)"},
    {"media-proxy 7 START 160 mp3 8000", "RoboClient::mediaProxy(7, \"START\", 160, 1, 8000)"},
    {"media-proxy 7 start 160 mp3x 8000", "RoboClient::mediaProxy(7, \"start\", 160, 0, 8000)"},
    {"media-proxy 7 stop", "RoboClient::mediaProxy(7, \"stop\", 8000, 0, 16000)"},
    {"dtmf 7 12#*", "RoboClient::sendDTMF(7, \"12\")"}, // "#" starts a comment
    {"dtmf 7 \"123*\"", "RoboClient::sendDTMF(7, \"123*\")"},
    {"rt 7 mute", "RoboClient::sendRT(7, \"mute\")"},
    {"hangup 12x", ""},
    {"hangup 012", "RoboClient::hangupCall(12)"},
    {"send-message 1 chat-a 5 <<END\n{\"text\": \"two\nlines\"}\nEND",
     "RoboClient::sendMessage(1, \"chat-a\", 5, \"{\"text\": \"two\nlines\"}\n\")"},
    {"send-message 1 chat-a 6 <<json\n{\"text\": \"x\"}", "RoboClient::sendMessage(1, \"chat-a\", 6, \"{\"text\": \"x\"}\")"},
    {"send-message 1 chat-a 7 {\"text\": \"split\"}", "RoboClient::sendMessage(1, \"chat-a\", 7, \"{\"text\":\")"},
    {"forward-message 1 99 chat-a chat-b 8", "RoboClient::forwardMessage(1, 99, \"chat-a\", \"chat-b\", 8)"},
    {"get-message-status 1 98 chat-a 9", "RoboClient::getMessageStatus(1, 98, \"chat-a\", 9)"},
    {"delete-message 1 chat-a 97 10", "RoboClient::deleteMessage(1, \"chat-a\", 97, 10)"},
    {"wipe-message 1 chat-a 96 11", "RoboClient::wipeMessage(1, \"chat-a\", 96, 11)"},
    {"typing-indicator 1 chat-a 30 12", "RoboClient::typingIndicator(1, \"chat-a\", 30, 12)"},
    {"open-chat 1 chat-a 13", "RoboClient::openChat(1, \"chat-a\", 13)"},
    {"get-chat-title 1 chat-a 14", "RoboClient::getChatTitle(1, \"chat-a\", 14)"},
    {"get-history-item 1 chat-a 95 15", "RoboClient::getHistoryItem(1, \"chat-a\", 95, 15)"},
    {"get-history-bulk 1 chat-a 94 16 50", "RoboClient::getHistoryBulk(1, \"chat-a\", 94, 16, 50)"},
    {"get-contact 1 555 17", "RoboClient::getContact(1, 555, 17)"},
    {"meeting-invite 1 ACCEPT 777", "RoboClient::meetingInvite(1, \"ACCEPT\", 777)"},
    {"lookup-phone-number +4930 18", "RoboClient::lookupPhoneNumber(\"+4930\", 18)"},
    {"create-timer 3 7 - 60", "RoboClient::createTimer(3, 7, \"\", 60)"},
    {"create-timer 4 0 -- 5", "RoboClient::createTimer(4, 0, \"--\", 5)"},
    {"create-timer 5 0 chat-a 5", "RoboClient::createTimer(5, 0, \"chat-a\", 5)"},
    {"delete-timer 3", "RoboClient::deleteTimer(3)"},
    {"delay 7 250", "RoboClient::delay(7, 250)"},
    {"shutdown", "RoboClient::hangupAllCall()"},
};

// The program run on a command file that connects, waits for the UI loop to
// create the client, then runs the lines.
robottest::Outcome runConnected(const std::string& lines)
{
    TempDir dir;
    // A loopback port with nothing behind it: the client needs no name service.
    const std::string file = dir.write("table.cmd", "connect wss://127.0.0.1:9 robot SECRET 10 20\nwait 0.3\n" + lines);
    return runRobot({"-e", file}); // echo on: the access token must stay masked
}

TEST(CommandTable, EveryRobotOperationRunsOnTheUILoopInLineOrder)
{
    std::string lines;
    std::vector<std::string> expected = {"RoboClient::setPersonas([10, 20])",
                                         "RoboClient::connect(\"wss://127.0.0.1:9\", \"robot\", login flag 1, "
                                         "options 29, reconnect 1)"};
    size_t refused = 0;
    for (const Row& row : kRows) {
        lines += std::string(row.line) + "\n";
        if (row.expected[0] != '\0')
            expected.push_back(row.expected);
        else
            ++refused;
    }
    expected.push_back("RoboClient::hangupAllCall()"); // the end of the run
    const auto result = runConnected(lines);
    ASSERT_EQ(result.code, 0) << result.err;

    std::vector<std::string> ran;
    const std::string marker = "] RoboClient::";
    for (const std::string& line : linesWith(result.err, marker)) {
        EXPECT_THAT(line, HasSubstr("] [      UI] [INF]")) << line;
        ran.push_back(line.substr(line.find(marker) + 2));
    }
    // Here-document texts span log lines: compare the whole log text instead.
    size_t at = 0;
    for (const std::string& message : expected) {
        const size_t found = result.err.find(message, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << message;
        if (found != std::string::npos)
            at = found + message.size();
    }
    EXPECT_EQ(ran.size(), expected.size()); // nothing else ran
    EXPECT_EQ(linesWith(result.err, "Wrong arguments").size(), refused);
    EXPECT_THAT(result.err, Not(HasSubstr("Connection does not exist")));
    EXPECT_THAT(result.err, Not(HasSubstr("SECRET")));
}

TEST(CommandTable, ConnectTwiceKeepsTheFirstClientAndReconnectReplacesIt)
{
    // RECONNECT closes the old client on the UI loop, and until its NET side
    // has let go there is no client for a command: a loaded machine can take
    // seconds for that. The new client is there once its connect is logged,
    // so the call is sent only then.
    RobotProcess robot({"-e", "-"}); // echo on: the access token must stay masked
    robot.write("connect wss://127.0.0.1:9 robot SECRET 10 20\nconnect sbc2 other T2\n");
    ASSERT_TRUE(robot.waitForErr("Connection already exists")) << robot.err();
    robot.write("RECONNECT sbc3 third T3 0 5\n");
    ASSERT_TRUE(robot.waitForErr("RoboClient::connect(\"sbc3\", \"third\"")) << robot.err();
    robot.write("call 1 2\n");
    robot.closeInput();
    ASSERT_EQ(robot.wait(), 0) << robot.err();
    const std::string err = robot.err();
    const auto already = linesWith(err, "Connection already exists");
    ASSERT_EQ(already.size(), 1u);
    EXPECT_THAT(already[0], HasSubstr("[      UI] [WRN]"));
    EXPECT_EQ(linesWith(err, "My public device UUID [").size(), 2u);
    const auto connects = linesWith(err, "RoboClient::connect(");
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_THAT(connects[1], HasSubstr("\"sbc3\", \"third\""));
    EXPECT_THAT(err, HasSubstr("RoboClient::setPersonas([0, 5])"));
    EXPECT_THAT(err, HasSubstr("RoboClient::startCall(1, \"2\")"));
    EXPECT_THAT(err, Not(HasSubstr("Connection does not exist")));
    EXPECT_THAT(err, Not(HasSubstr("SECRET")));
}

TEST(CommandTable, HolderAndEventCommandsNeedNoClient)
{
    // The channel handler installed here holds a timer of the UI loop: the
    // end of the run must release it before the loop.
    const auto result = runRobot({"-"}, "set-handler CHANNEL 127.0.0.1:9\npump-queue 4\nshutdown\ncall 1 2\n");
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(linesWith(result.err, "Connection does not exist").size(), 1u); // the call only
    EXPECT_THAT(result.err, Not(HasSubstr("RoboClient::")));
}

} // namespace
