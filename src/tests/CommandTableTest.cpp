// Every robot command, run by the program: each operation of the robot
// client runs on the UI loop, in line order, with the arguments converted as
// the command table says. The client has logged in to the service stand-in:
// the main persona (0) is its account, every other persona is unknown, and
// the chats named here are malformed, so each operation shows its arguments
// in its own log line, in a failed look-up, or in the answer of a chat
// command (InvalidChat on the context's channel, which without SET-HANDLER
// CHANNEL is standard output).
#include "Commands/FlowProcessor.h"
#include "RobotProcess.h"
#include "support/ServicePeer.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using robottest::linesWith;
using robottest::RobotProcess;
using robottest::runRobot;
using support::TempDir;
using testing::HasSubstr;
using testing::Not;

namespace {

struct Row
{
    const char* line;                  // the command line (here-documents included)
    std::vector<const char*> messages; // what the operation logs, in order; none when nothing runs
    int context = -1;                  // the context id of its InvalidChat answer, when it has one
};

const Row kRows[] = {
    {"call 11 +4930123", {"Couldn't find persona 11"}},
    {"CALL 18446744073709551615 \"+49 30\" ignored", {"Couldn't find persona 18446744073709551615"}},
    {"call 0 \"+49 30\"", {"RoboClient : startCall : (1001 : ) -> (+49 30)"}},
    {"call 18446744073709551616 5550100", {}}, // numbers are whole decimal numbers in their range
    {"host-meeting 0", {"RoboClient : startMeeting : (1001 : )"}},
    {"join-meeting 0 14 did-x", {"RoboClient : joinMeeting : (1001 : ) -> (did-x)"}},
    {"answer 7", {"RoboClient : answerCall 7", "Couldn't find call ID 7"}},
    {"answer 0x10", {}},
    {"answer 4294967297", {}},
    {"answer 4294967295", {"RoboClient : answerCall 4294967295"}},
    {"play 7 a.wav", {"RoboClient : playFile : 7 : a.wav...", "RoboClient::playFile(7, [\"a.wav\"])"}},
    {"play 7 'b c.mp3' d.pcm",
     {"RoboClient : playFile : 7 : b c.mp3...", "RoboClient::playFile(7, [\"b c.mp3\", \"d.pcm\"])"}},
    {"play-ctl 7 pause", {"RoboClient : playCtl : 7 : pause()"}},
    {"play-ctl 7 forward 5000", {"RoboClient : playCtl : 7 : forward(5000)"}},
    {"record 7 out.mp3", {"RoboClient : recordFile : 7 : out.mp3, options "}},
    {"record 7 out.mp3 speakers", {"RoboClient : recordFile : 7 : out.mp3, options speakers"}},
    {"listen 7 320 pcm", {"RoboClient : listenAudio : 7 : samples 320, format pcm"}},
    {"listen-dtmf 7", {"RoboClient : listenDTMF : 7"}},
    {"media-proxy 7 start", {"RoboClient : mediaProxy : 7 : start", "RoboClient::mediaProxy(7, \"start\", 8000, 0, 16000)"}},
    {"media-proxy 7 start 320 PCM",
     {"RoboClient : mediaProxy : 7 : start", "RoboClient::mediaProxy(7, \"start\", 320, 2, 16000)"}},
    {"media-proxy 7 START 160 mp3 8000",
     {"RoboClient : mediaProxy : 7 : START", "RoboClient::mediaProxy(7, \"START\", 160, 1, 8000)"}},
    {"media-proxy 7 start 160 mp3x 8000",
     {"RoboClient : mediaProxy : 7 : start", "RoboClient::mediaProxy(7, \"start\", 160, 0, 8000)"}},
    {"media-proxy 7 stop", {"RoboClient : mediaProxy : 7 : stop", "RoboClient::mediaProxy(7, \"stop\", 8000, 0, 16000)"}},
    {"dtmf 7 12#*", {"RoboClient : sendDTMF : 7 : 12"}}, // "#" starts a comment
    {"dtmf 7 \"123*\"", {"RoboClient : sendDTMF : 7 : 123*"}},
    {"rt 7 mute", {"RoboClient : sendRT : 7 : mute"}},
    {"hangup 12x", {}},
    {"hangup 012", {"RoboClient : hangupCall : 12"}},
    {"send-message 0 chat-a 5 <<END\n{\"text\": \"two\nlines\"}\nEND",
     {"RoboClient : sendMessage : persona=0 chat=chat-a, json={\"text\": \"two\nlines\"}\n", "Invalid chat chat-a for persona 1001"},
     5},
    {"send-message 0 chat-a 6 <<json\n{\"text\": \"x\"}",
     {"RoboClient : sendMessage : persona=0 chat=chat-a, json={\"text\": \"x\"}", "Invalid chat chat-a for persona 1001"}, 6},
    {"send-message 0 chat-a 7 {\"text\": \"split\"}", {"RoboClient : sendMessage : persona=0 chat=chat-a, json={\"text\":", "Invalid chat chat-a for persona 1001"}, 7},
    {"send-message 1 chat-a 7 {}", {"Couldn't find persona 1"}},
    {"forward-message 0 99 chat-a chat-b 8",
     {"RoboClient : forwardMessage : persona=0, msg=99, fromChat=chat-a, toChat=chat-b", "Invalid chat chat-a",
      "Invalid chat chat-b"},
     8},
    {"get-message-status 0 98 chat-a 9", {"RoboClient : getMessageStatus : persona=0, msgOID=98, chat=chat-a", "Invalid chat chat-a for persona 1001"}, 9},
    {"delete-message 0 chat-a 97 10", {"RoboClient : deleteMessage : persona=0, chat=chat-a, msgOID=97", "Invalid chat chat-a for persona 1001"}, 10},
    {"wipe-message 0 chat-a 96 11", {"RoboClient : wipeMessage : persona=0, chat=chat-a, msgOID=96", "Invalid chat chat-a for persona 1001"}, 11},
    {"typing-indicator 0 chat-a 30 12", {"Invalid chat chat-a for persona 1001"}, 12},
    {"open-chat 0 chat-a 13", {"Invalid chat chat-a for persona 1001"}, 13},
    {"get-chat-title 0 chat-a 14", {"Invalid chat chat-a for persona 1001"}, 14},
    {"get-history-item 0 chat-a 95 15", {"Invalid chat chat-a for persona 1001"}, 15},
    {"get-history-bulk 0 chat-a 94 16 50", {"Invalid chat chat-a for persona 1001"}, 16},
    {"get-contact 0 555 17", {"RoboClient : getContact : persona=0 contact=555"}},
    {"meeting-invite 1 ACCEPT 777", {"RoboClient : meetingInvite : persona=1, action=ACCEPT, meeting=777"}},
    {"lookup-phone-number +4930 18", {"RoboClient : lookupPhoneNumber : pn=+4930, cx=18"}},
    {"create-timer 3 7 - 60", {"RoboClient : createTimer : id=3, callId=7, chatId=, interval=60"}},
    {"create-timer 4 0 -- 5", {"RoboClient : createTimer : id=4, callId=0, chatId=--, interval=5"}},
    {"create-timer 5 0 chat-a 5", {"RoboClient : createTimer : id=5, callId=0, chatId=chat-a, interval=5"}},
    {"delete-timer 3", {"RoboClient : deleteTimer : id=3"}},
    {"delay 7 250", {"RoboClient : delay : 7 : 250"}},
    {"shutdown", {"RoboClient : hangupAllCall"}},
};

// The program run on standard input: it logs in to the service stand-in,
// and the lines follow once it has (Connected) and has its contacts, which
// GET-CONTACT waits for.
struct Connected
{
    support::ServicePeer peer;
    std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/chat";

    robottest::Outcome run(const std::string& lines, std::vector<std::string> options = {})
    {
        peer.command(R"({"cmd":"account","name":"robot","uid":1001,"token":"SECRET"})");
        options.insert(options.end(), {"-e", "-"}); // echo on: the access token must stay masked
        RobotProcess robot(options);
        robot.write("connect " + url + " robot SECRET 10 20\n");
        if (robot.waitForOut(R"("Event":"Connected")") && robot.waitForErr("contacts ready"))
            robot.write(lines);
        robot.closeInput();
        const int code = robot.wait();
        return {code, robot.out(), robot.err()};
    }
};

TEST(CommandTable, EveryRobotOperationRunsOnTheUILoopInLineOrder)
{
    Connected connected;
    std::string lines;
    std::vector<std::string> expected = {"RoboClient::setPersonas([10, 20])", "RoboClient::connect(\"" +
                                                                                connected.url +
                                                                                "\", \"robot\", login flag 1, "
                                                                                "options 29, reconnect 1)"};
    std::string contexts;
    size_t refused = 0;
    size_t operations = 0;
    for (const Row& row : kRows) {
        lines += std::string(row.line) + "\n";
        for (const char* message : row.messages) {
            expected.push_back(message);
            operations += std::string(message).rfind("RoboClient : ", 0) == 0;
        }
        refused += row.messages.empty();
        if (row.context >= 0)
            for (const char* m : row.messages)
                if (std::string(m).rfind("Invalid chat", 0) == 0)
                    contexts += std::to_string(row.context) + " ";
    }
    expected.push_back("RoboClient : hangupAllCall"); // the end of the run
    ++operations;
    // The trace of the operations' arguments needs the module trace level.
    const auto result = connected.run(lines, {"-d"});
    ASSERT_EQ(result.code, 0) << result.err;

    const std::string marker = "] RoboClient : ";
    std::vector<std::string> ran; // the operations' own lines
    for (const std::string& line : linesWith(result.err, marker)) {
        // The main thread's poll for calls at the end aside.
        if (line.find("hasActiveCalls") == std::string::npos) {
            EXPECT_THAT(line, HasSubstr("] [      UI] [")) << line;
        }
        // The client's own notices (its connection's changes, repeated as
        // it retries) and the poll for calls are no operations.
        const bool notice = line.find("Connection changed") != std::string::npos ||
                            line.find("hasActiveCalls") != std::string::npos;
        if (line.find("] [EVT] [") != std::string::npos && !notice)
            ran.push_back(line);
    }
    // Here-document texts span log lines: compare the whole log text instead.
    size_t at = 0;
    for (const std::string& message : expected) {
        const size_t found = result.err.find(message, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << message;
        if (found != std::string::npos)
            at = found + message.size();
    }
    // Nothing else ran.
    EXPECT_EQ(ran.size(), operations);
    EXPECT_EQ(linesWith(result.err, "Wrong arguments").size(), refused);
    EXPECT_THAT(result.err, Not(HasSubstr("Connection does not exist")));
    EXPECT_THAT(result.err, Not(HasSubstr("SECRET")));
    // The chat commands' answers name their context ids.
    std::string answered;
    for (const std::string& line : linesWith(result.out, R"("Event":"InvalidChat","ChanID":)")) {
        const size_t id = line.find("ChanID\":") + 8;
        answered += line.substr(id, line.find(',', id) - id) + " ";
    }
    EXPECT_EQ(answered, contexts);
}

// A command right behind RECONNECT, in the same write, reaches the new
// client: it waits there for the login, which never comes, and the end of
// the run answers it.
TEST(CommandTable, ConnectTwiceKeepsTheFirstClientAndReconnectReplacesIt)
{
    RobotProcess robot({"-e", "-"}); // echo on: the access token must stay masked
    robot.write("connect wss://127.0.0.1:9 robot SECRET 10 20\nconnect wss://127.0.0.1:9/2 other T2\n");
    ASSERT_TRUE(robot.waitForErr("Connection already exists")) << robot.err();
    robot.write("RECONNECT wss://127.0.0.1:9/3 third T3 0 5\ncall 1 2\n");
    robot.closeInput();
    ASSERT_EQ(robot.wait(), 0) << robot.err();
    const std::string err = robot.err();
    const auto already = linesWith(err, "] Connection already exists");
    ASSERT_EQ(already.size(), 1u);
    EXPECT_THAT(already[0], HasSubstr("[      UI] [WRN]"));
    // A script reads the refusal too.
    EXPECT_EQ(linesWith(robot.out(), R"("OpInfo":"CONNECT")"),
              std::vector<std::string>{R"({"headers":{"Event":"Error","ServerSide":false,"OpCode":0,)"
                                       R"("OpInfo":"CONNECT","ErrCode":0,"ErrInfo":"Connection already exists"}})"});
    EXPECT_EQ(linesWith(err, "My public device UUID [").size(), 2u);
    const auto connects = linesWith(err, "RoboClient::connect(");
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_THAT(connects[1], HasSubstr("\"wss://127.0.0.1:9/3\", \"third\""));
    EXPECT_THAT(err, HasSubstr("RoboClient::setPersonas([0, 5])"));
    // The call waited on the new client.
    EXPECT_THAT(err.substr(err.find("RoboClient::connect(\"wss://127.0.0.1:9/3\"")), HasSubstr("the command waits for the login"));
    EXPECT_EQ(linesWith(robot.out(), R"("Event":"CallFailed")"),
              std::vector<std::string>{
                  R"({"headers":{"Event":"CallFailed","Error":"the session ended before the robot logged in"}})"});
    EXPECT_THAT(err, Not(HasSubstr("Connection does not exist")));
    EXPECT_THAT(err, Not(HasSubstr("SECRET")));
}

// Every command that needs a client, given before CONNECT, is answered
// that the robot is not connected: with its own answer event where it has
// one, on its context, else with an Error that names the command. An
// over-long line of a command with such an event gets that event, saying
// so, when the bytes kept of it hold the arguments the event needs whole
// (and its command word, wherever that ends).
TEST(CommandTable, CommandsBeforeConnectAreAnsweredThatTheRobotIsNotConnected)
{
    struct Row
    {
        std::string line;
        std::string event; // the answer's line on standard output
    };
    const std::string why = "the robot is not connected";
    const std::string callFailed = R"({"headers":{"Event":"CallFailed","Error":")" + why + "\"}}";
    const size_t limit = FlowProcessor::kMaxCommandBytes;
    const std::string tooLong = "the command line is longer than " + std::to_string(limit) + " bytes";
    const std::string filler(limit, '5');
    const std::string longCallFailed = R"({"headers":{"Event":"CallFailed","Error":")" + tooLong + "\"}}";
    const auto error = [&](const char* command) {
        return std::string(R"({"headers":{"Event":"Error","ServerSide":false,"OpCode":0,"OpInfo":")") + command +
               R"(","ErrCode":0,"ErrInfo":")" + why + "\"}}";
    };
    const Row rows[] = {
        {"call 0 5550100", callFailed},
        {"host-meeting 0", callFailed},
        {"join-meeting 0 14 did-x", callFailed},
        {"answer 7", error("ANSWER")},
        {"play 7 a.g722", error("PLAY")},
        {"play-ctl 7 pause", error("PLAY-CTL")},
        {"record 7 out.wav", error("RECORD")},
        {"listen 7 320 pcm", error("LISTEN")},
        {"listen-dtmf 7", error("LISTEN-DTMF")},
        {"media-proxy 7 start", error("MEDIA-PROXY")},
        {"dtmf 7 12", error("DTMF")},
        {"rt 7 mute", error("RT")},
        {"hangup 7", error("HANGUP")},
        {"send-message 0 e903000000000000d207000000000000 5 {\"text\":\"hi\"}",
         R"({"headers":{"Event":"ChatMessageFailed","ChanID":5,"ChatID":"E903000000000000D207000000000000","Error":")" +
             why + "\"}}"},
        {"send-message 0 chat-a 6 {}",
         R"({"headers":{"Event":"ChatMessageFailed","ChanID":6,"ChatID":"chat-a","Error":")" + why + "\"}}"},
        {"forward-message 0 99 chat-a chat-b 7",
         R"({"headers":{"Event":"ChatMessageFailed","ChanID":7,"ChatID":"chat-b","Error":")" + why + "\"}}"},
        {"send-message 0 e903000000000000d207000000000000 18 {\"text\":\"" +
             std::string(FlowProcessor::kMaxCommandBytes, 'a') + "\"}",
         R"({"headers":{"Event":"ChatMessageFailed","ChanID":18,"ChatID":"E903000000000000D207000000000000",)"
         R"("Error":"the command line is longer than )" +
             std::to_string(FlowProcessor::kMaxCommandBytes) + " bytes\"}}"},
        {"call 0 " + filler, longCallFailed},
        // The command word is read whole where the bytes kept cut it, or
        // only blanks fill them.
        {std::string(limit - 2, ' ') + "call 0", longCallFailed},
        {std::string(limit + 1, ' ') + "call 0", longCallFailed},
        {"host-meeting 0 " + filler, longCallFailed},
        {"join-meeting 0 14 " + filler, longCallFailed},
        {"forward-message 0 99 chat-a chat-b 19 " + filler,
         R"({"headers":{"Event":"ChatMessageFailed","ChanID":19,"ChatID":"chat-b","Error":")" + tooLong + "\"}}"},
        {"lookup-phone-number +4930 20 " + filler,
         R"({"headers":{"Event":"PhoneNumberInfo","ChanID":20,"Number":"","UserID":0,"CallPrice":-1,"MsgPrice":-1,)"
         R"("Country":"","Name":"","Error":")" + tooLong + "\"}}"},
        {"get-message-status 0 98 chat-a 21 " + filler,
         R"({"headers":{"Event":"ChatMessageStatus","ChanID":21,"Found":false,"Error":")" + tooLong + "\"}}"},
        {"get-chat-title 0 chat-a 22 " + filler,
         R"({"headers":{"Event":"ChatTitle","ChanID":22,"ChatID":"chat-a","Error":")" + tooLong +
             "\"},\"body\":\"\"}"},
        {"get-history-item 0 chat-a 95 23 " + filler,
         R"({"headers":{"Event":"ChatHistoryItem","ChanID":23,"Status":"not-found","HistID":23,"Error":")" +
             tooLong + "\"}}"},
        {"get-history-bulk 0 chat-a 94 24 " + filler,
         R"({"headers":{"Event":"ChatHistoryBulk","ChanID":24,"Error":")" + tooLong + "\"},\"body\":\"[]\"}"},
        {"get-contact 0 555 25 " + filler,
         R"({"headers":{"Event":"ContactItem","ChanID":25,"Status":"not-found","Error":")" + tooLong + "\"}}"},
        {"get-message-status 0 98 chat-a 8",
         R"({"headers":{"Event":"ChatMessageStatus","ChanID":8,"Found":false,"Error":")" + why + "\"}}"},
        {"delete-message 0 chat-a 97 9", error("DELETE-MESSAGE")},
        {"wipe-message 0 chat-a 96 10", error("WIPE-MESSAGE")},
        {"typing-indicator 0 chat-a 30 11", error("TYPING-INDICATOR")},
        {"open-chat 0 chat-a 12", error("OPEN-CHAT")},
        {"GET-CHAT-TITLE 0 e903000000000000d207000000000000 13",
         R"({"headers":{"Event":"ChatTitle","ChanID":13,"ChatID":"E903000000000000D207000000000000","Error":")" +
             why + "\"},\"body\":\"\"}"},
        {"get-history-item 0 chat-a 95 14",
         R"({"headers":{"Event":"ChatHistoryItem","ChanID":14,"Status":"not-found","HistID":14,"Error":")" + why +
             "\"}}"},
        {"get-history-bulk 0 chat-a 94 15 50",
         R"({"headers":{"Event":"ChatHistoryBulk","ChanID":15,"Error":")" + why + "\"},\"body\":\"[]\"}"},
        {"get-contact 0 555 16",
         R"({"headers":{"Event":"ContactItem","ChanID":16,"Status":"not-found","Error":")" + why + "\"}}"},
        {"meeting-invite 0 accept 777", error("MEETING-INVITE")},
        {"lookup-phone-number +4930 17",
         R"({"headers":{"Event":"PhoneNumberInfo","ChanID":17,"Number":"","UserID":0,"CallPrice":-1,"MsgPrice":-1,)"
         R"("Country":"","Name":"","Error":")" + why + "\"}}"},
        {"create-timer 3 7 - 60", error("CREATE-TIMER")},
        {"delete-timer 3", error("DELETE-TIMER")},
        {"delay 7 250", error("DELAY")},
    };
    std::string input;
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        input += row.line + "\n";
        expected.push_back(row.event);
    }
    // Commands that need no client, and one with too few arguments, answer
    // nothing; nor do over-long lines whose bytes kept end before the
    // context id, or inside it (the kept bytes end after "12" of "1234").
    input += "shutdown\nsend-alarm 0\nget-chat-title 0 chat-a\n";
    input += "lookup-phone-number " + filler + " 21\n";
    const std::string forward = "forward-message 0 99 chat-a ";
    input += forward + std::string(limit + 1 - forward.size() - 3, 'c') + " 1234\n";
    expected.push_back(R"({"headers":{"Event":"Alarm"}})");
    const auto result = runRobot({"-"}, input);
    ASSERT_EQ(result.code, 0) << result.err;
    std::vector<std::string> lines;
    for (const std::string& line : linesWith(result.out, "{"))
        lines.push_back(line);
    EXPECT_EQ(lines, expected);
    // All but the over-long lines of the commands whose failure event names
    // no chat: those are refused for their length alone.
    EXPECT_EQ(linesWith(result.err, "Connection does not exist").size(), std::size(rows) - 11);
}

TEST(CommandTable, HolderAndEventCommandsNeedNoClient)
{
    // The channel handler installed here holds a timer of the UI loop: the
    // end of the run must release it before the loop.
    const auto result = runRobot({"-"}, "set-handler CHANNEL 127.0.0.1:9\npump-queue 4\nshutdown\ncall 1 2\n");
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(linesWith(result.err, "Connection does not exist").size(), 1u); // the call only
    EXPECT_THAT(result.err, Not(HasSubstr("RoboClient::")));
    EXPECT_THAT(result.err, Not(HasSubstr("RoboClient : ")));
}

} // namespace
