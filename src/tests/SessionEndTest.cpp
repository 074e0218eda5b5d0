// Commands whose answer is still out when something ends the session,
// through the built program against the service stand-in, which withholds
// every answer (a message's confirmation, a chat's opening, history pages,
// number look-ups, calls). Whatever ends it (QUIT, a stop signal, the end
// of the input, a stop signal after QUIT, RECONNECT, the service dropping and
// coming back, the service gone for good) each command is answered exactly once, before the program
// exits or the new session's commands run; a message is reported sent only
// when the service has it; each call placed ends once. A chat that the
// service never describes tells InvalidChat only to commands still owed
// their answer.
#include "EventLine.h"
#include "EventStreamCheck.h"
#include "RobotProcess.h"
#include "support/ServicePeer.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using robottest::answersOn;
using robottest::EventLine;
using robottest::kConnected;
using robottest::RobotProcess;
using support::ServicePeer;
using testing::HasSubstr;
using testing::Not;

namespace {

// Alice (1001, the robot's account) shares a private chat with Bob (1002),
// which the robot opens before the commands, and one with Cy (1003), which
// no command has opened.
constexpr const char* kChat = "E903000000000000EA03000000000000";
constexpr const char* kNewChat = "E903000000000000EB03000000000000";

// A command of the table with its context id, and the events that answer
// it on that context (for FORWARD-MESSAGE, whose confirmation goes to its
// chat, the own-message events whose body is its text).
struct Row
{
    std::string command;
    std::set<std::string> answers;
    std::string body; // an own message's text: its confirmation is found by it
};

std::vector<Row> rows(uint32_t first, uint64_t forwarded)
{
    const auto ctx = [first](uint32_t i) { return std::to_string(first + i); };
    const std::set<std::string> own = {"ChatMessageSent", "ChatMessageFailed"};
    return {
        {"send-message 0 " + std::string(kChat) + " " + ctx(0) + " <<json\n{\"text\":\"row open\",\"wait\":true}",
         own, "row open"},
        {"send-message 0 " + std::string(kNewChat) + " " + ctx(1) + " <<json\n{\"text\":\"row new\",\"wait\":true}",
         own, "row new"},
        {"forward-message 0 " + std::to_string(forwarded) + " " + kChat + " " + kChat + " " + ctx(2), own,
         "forward me"},
        {"get-message-status 0 1 " + std::string(kChat) + " " + ctx(3), {"ChatMessageStatus"}, ""},
        {"get-chat-title 0 " + std::string(kChat) + " " + ctx(4), {"ChatTitle"}, ""},
        {"get-history-item 0 " + std::string(kChat) + " 0 " + ctx(5), {"ChatHistoryItem"}, ""},
        {"get-history-bulk 0 " + std::string(kChat) + " 0 " + ctx(6) + " 50", {"ChatHistoryBulk"}, ""},
        {"get-contact 0 1002 " + ctx(7), {"ContactItem"}, ""},
        {"lookup-phone-number +15550177 " + ctx(8), {"PhoneNumberInfo"}, ""},
    };
}

// The calls of the table: placed at once (CallOutgoing), never put through.
const std::vector<std::string> kCalls = {"call 0 +15550111", "host-meeting 0", "join-meeting 0 2002 did-77"};

// The confirmations of own messages with the text.
std::vector<std::string> confirmationsOf(const std::string& out, const std::string& body)
{
    std::vector<std::string> lines;
    for (const std::string& line : robottest::linesWith(out, R"("Event":"ChatMessage)")) {
        const EventLine event(line);
        const std::string type = event.header("Event");
        if ((type == "ChatMessageSent" || type == "ChatMessageFailed") && event.body() == body)
            lines.push_back(line);
    }
    return lines;
}

enum class End
{
    Quit,
    Signal, // SIGTERM, or another stop signal
    EndOfInput,
    QuitThenSigterm, // the signal comes while QUIT waits for the messages
    Reconnect,
    DropAndBack, // the service drops the session and answers after the reconnection
    DropForGood, // the service drops the session and takes no connection again
};

struct EndCase
{
    const char* name;
    End end;
    uint32_t firstContext;
    int signal = SIGTERM; // of End::Signal
};

// The stand-in with the accounts and Bob's history, the robot, and the
// steps the tests share.
class SessionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t"})");
        peer.command(R"({"cmd":"profile","uid":1001,"name":"Alice","numbers":[{"number":"15550100"}]})");
        peer.command(R"({"cmd":"directory_user","uid":1002,"name":"Bob"})");
        peer.command(R"({"cmd":"directory_user","uid":1003,"name":"Cy"})");
        peer.command(std::string(R"({"cmd":"history","chat":")") + kChat +
                     R"(","messages":[{"from":1002,"to":1001,"text":"old"}]})");
    }

    // The messages' wait at the stop is short, but for SIGTERM, whose own
    // deadline bounds it.
    void start(const std::string& environment, bool shortMessageWait = true)
    {
        robot = std::make_unique<RobotProcess>(
            robottest::Shell{}, environment + " PELLQUIST_RECONNECT_SCALE=0.05" +
                                    (shortMessageWait ? " PELLQUIST_MESSAGE_WAIT_MS=1500" : "") + " exec \"$0\" -");
    }
    std::string connectLine(const char* command = "connect") const { return robottest::connectLine(peer.port(), command); }
    // Logs in, gets a message from Bob (the message to forward), sends him
    // one (which opens his chat), then has the stand-in withhold every
    // answer.
    uint64_t logInAndWithhold()
    {
        robot->write(connectLine());
        EXPECT_TRUE(robot->waitForOut(kConnected)) << robot->err();
        peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat + R"(","from":1002,"text":"forward me"})");
        const std::vector<std::string> got = robottest::waitLines(*robot, R"("Event":"ChatMessage",)");
        const uint64_t id = got.empty() ? 0 : EventLine(got.front()).number("MsgID");
        openBobsChat();
        for (const char* type : {"ChatMessage", "PChatLaunch", "HistoryRequest"})
            peer.command(std::string(R"({"cmd":"rule","match":{"type":")") + type + R"("},"withhold":true,"count":0})");
        peer.command(R"({"cmd":"rule","match":{"type":"ObjectInfo","object_type":3},"withhold":true,"count":0})");
        return id;
    }
    // The requests of the commands have reached the stand-in: their answers
    // are out.
    void waitUntilOut()
    {
        size_t sent = 0, pages = 0, lookups = 0, launches = 0, calls = 0;
        const bool out = support::waitUntil([&] {
            peer.skipAll();
            sent = pages = lookups = launches = calls = 0;
            for (const auto& r : peer.records()) {
                const std::string text = ServicePeer::text(*r, 15);
                sent += ServicePeer::packet(18)(*r) && (text == "row open" || text == "forward me") ? 1 : 0;
                pages += ServicePeer::historyRequest(1)(*r) ? 1 : 0;
                lookups += ServicePeer::packet(36)(*r) && ServicePeer::fixed(*r, "object_type") == 3 ? 1 : 0;
                launches += ServicePeer::packet(12)(*r) ? 1 : 0;
                calls += r->getString("what", "") == "start" ? 1 : 0;
            }
            // The message to the open chat and the forward; the other waits
            // for its chat's opening.
            return sent == 2 && pages > 0 && lookups > 0 && launches > 0 && calls == kCalls.size();
        }, std::chrono::seconds(20));
        ASSERT_TRUE(out) << sent << " sent, " << pages << " pages, " << lookups << " look-ups, " << launches
                         << " launches, " << calls << " calls\n"
                         << robot->out();
        robottest::waitLines(*robot, R"("Event":"CallOutgoing")", kCalls.size());
    }

    // A first message of the robot opens Bob's chat.
    void openBobsChat()
    {
        robot->write(std::string("send-message 0 ") + kChat + " 1 <<json\n{\"text\":\"hello\",\"wait\":true}\n");
        robottest::waitLines(*robot, R"("Event":"ChatMessageSent","ChanID":1,)");
    }
    // Logs in and opens Bob's chat.
    void logInWithBobsChatOpen()
    {
        robot->write(connectLine());
        ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
        openBobsChat();
    }
    // Has the stand-in withhold the confirmation of a message with the
    // text, then sends Bob one, which is out once the stand-in has it.
    void sendHeld(uint32_t context, const std::string& text)
    {
        peer.command(R"({"cmd":"rule","match":{"type":"ChatMessage","text":")" + text + R"("},"withhold":true,"count":0})");
        robot->write("send-message 0 " + std::string(kChat) + " " + std::to_string(context) + " <<json\n{\"text\":\"" +
                     text + "\",\"wait\":true}\n");
        peer.waitFor([&](const JSON::Object& r) { return ServicePeer::packet(18)(r) && ServicePeer::text(r, 15) == text; });
    }

    // Sends SIGTERM: the program ends within the signal's time (stopMs),
    // and a little for its teardown (the sanitizers' exit checks, slow on a
    // machine running many such tests at once). Its exit code.
    int stopInTime(int stopMs)
    {
        robot->signal(SIGTERM);
        const auto signalled = std::chrono::steady_clock::now();
        const bool ended = robot->endsWithin(std::chrono::milliseconds(stopMs + 3500));
        const int code = robot->wait();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
        EXPECT_TRUE(ended) << "the program ended " << took.count() << " ms after the signal";
        return code;
    }

    // The service drops the session and takes no connection until told;
    // the robot has noticed.
    void dropTheService()
    {
        peer.command(R"({"cmd":"upgrade","close":true})");
        peer.command(R"({"cmd":"drop"})");
        ASSERT_TRUE(robot->waitForErr("DVL Connection changed to: 0")) << robot->err();
    }

    ServicePeer peer;
    std::unique_ptr<RobotProcess> robot;
};

class SessionEnd : public SessionFixture, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(SessionEnd, EveryCommandWhoseAnswerIsOutIsAnsweredOnce)
{
    const EndCase& c = GetParam();
    const bool drops = c.end == End::DropAndBack || c.end == End::DropForGood;
    start(drops ? "PELLQUIST_HISTORY_TIMEOUT_MS=1500 PELLQUIST_LOOKUP_TIMEOUT_MS=1500" : "",
          c.end != End::Signal && c.end != End::QuitThenSigterm);
    const uint64_t forwarded = logInAndWithhold();
    ASSERT_NE(forwarded, 0u);
    const std::vector<Row> table = rows(c.firstContext, forwarded);
    std::string commands;
    for (const Row& row : table)
        commands += row.command + "\n";
    for (const std::string& call : kCalls)
        commands += call + "\n";
    robot->write(commands);
    waitUntilOut();

    // The marker's answer comes from the next session's first command.
    const uint32_t marker = c.firstContext + 99;
    switch (c.end) {
    case End::Quit:
        robot->write("quit\n");
        break;
    case End::Signal:
        robot->signal(c.signal);
        break;
    case End::EndOfInput:
        robot->closeInput();
        break;
    case End::QuitThenSigterm: {
        robot->write("quit\n");
        ASSERT_TRUE(robot->waitForErr("for the messages given before the stop")) << robot->err();
        robot->signal(SIGTERM);
        // Within the signal's deadline (4 s), and a little for the teardown.
        EXPECT_TRUE(robot->endsWithin(std::chrono::milliseconds(4000 + 2500)));
        break;
    }
    case End::Reconnect:
        peer.command(R"({"cmd":"clear_rules"})");
        robot->write(connectLine("reconnect") + "get-chat-title 0 " + kChat + " " + std::to_string(marker) + "\n");
        robottest::waitLines(*robot, kConnected, 2);
        robottest::waitLines(*robot, "\"ChanID\":" + std::to_string(marker) + ",");
        robot->write("quit\n");
        break;
    case End::DropAndBack:
        dropTheService();
        peer.command(R"({"cmd":"clear_rules"})");
        peer.command(R"({"cmd":"upgrade"})");
        robottest::waitLines(*robot, kConnected, 2);
        // The messages go again on the new connection and are confirmed.
        robottest::waitLines(*robot, R"("Event":"ChatMessageSent")", 3);
        robot->write("quit\n");
        break;
    case End::DropForGood:
        dropTheService();
        // The history and the look-up are answered at their time-out.
        for (uint32_t i : {5u, 6u, 8u})
            robottest::waitLines(*robot, "\"ChanID\":" + std::to_string(c.firstContext + i) + ",");
        robot->write("quit\n");
        break;
    }
    robot->closeInput();
    const int code = robot->wait();
    EXPECT_TRUE(code == 0 || code == 2) << code << robot->err();
    const std::string out = robot->out();
    const std::string err = robot->err();
    for (const std::string& item : robotest::checkStream(out))
        ASSERT_EQ(item.rfind("J ", 0), 0u) << item;
    EXPECT_THAT(err, Not(HasSubstr("runtime error")));
    EXPECT_THAT(err, Not(HasSubstr("Sanitizer")));
    if (c.end == End::Signal) {
        EXPECT_THAT(err, HasSubstr(std::string("Got SIG") + sigabbrev_np(c.signal)));
    }

    // Where the answers must come before the next session's commands.
    const size_t next = c.end == End::Reconnect ? out.find("\"ChanID\":" + std::to_string(marker) + ",")
                                                : std::string::npos;
    for (size_t i = 0; i < table.size(); ++i) {
        const Row& row = table[i];
        const uint32_t context = c.firstContext + uint32_t(i);
        SCOPED_TRACE(row.command);
        std::vector<std::string> finals;
        if (!row.body.empty()) {
            finals = confirmationsOf(out, row.body);
        } else {
            for (const std::string& line : answersOn(out, context))
                if (row.answers.count(EventLine(line).header("Event")))
                    finals.push_back(line);
        }
        EXPECT_EQ(finals.size(), 1u) << out;
        if (finals.empty())
            continue;
        EXPECT_LT(out.find(finals.front()), next) << out;
        // Sent only for what the service has answered: the two messages it
        // withheld are not, unless the service came back answering.
        if (EventLine(finals.front()).header("Event") == "ChatMessageSent") {
            EXPECT_EQ(c.end, End::DropAndBack) << finals.front();
        }
    }
    // Each call placed ends once.
    const std::vector<std::string> placed = robottest::linesWith(out, R"("Event":"CallOutgoing")");
    ASSERT_EQ(placed.size(), kCalls.size()) << out;
    for (const std::string& line : placed) {
        const std::string id = "\"CallID\":" + std::to_string(EventLine(line).number("CallID"));
        size_t ends = 0;
        for (const char* type : {R"("Event":"CallHangup",)", R"("Event":"CallFailed",)"})
            ends += robottest::linesWith(out, std::string(type) + id + ",").size() +
                    robottest::linesWith(out, std::string(type) + id + "}").size();
        EXPECT_EQ(ends, 1u) << id << "\n" << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, SessionEnd,
                         testing::Values(EndCase{"Quit", End::Quit, 100}, EndCase{"Sigterm", End::Signal, 200},
                                         // A terminal that closes, or a supervisor, hangs up; the
                                         // other signals whose default would end the program at
                                         // once stop it as SIGTERM does.
                                         EndCase{"Sighup", End::Signal, 800, SIGHUP},
                                         EndCase{"Sigusr1", End::Signal, 900, SIGUSR1},
                                         EndCase{"Sigusr2", End::Signal, 1000, SIGUSR2},
                                         EndCase{"Sigalrm", End::Signal, 1100, SIGALRM},
                                         EndCase{"EndOfInput", End::EndOfInput, 300},
                                         EndCase{"QuitThenSigterm", End::QuitThenSigterm, 700},
                                         EndCase{"Reconnect", End::Reconnect, 400},
                                         EndCase{"DropAndBack", End::DropAndBack, 500},
                                         EndCase{"DropForGood", End::DropForGood, 600}),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A script that logs in, sends one message and quits, in one write, with
// the service up: the message reaches the service and is confirmed before
// the program exits.
TEST_F(SessionEnd, OneShotScriptSendsItsMessageBeforeItExits)
{
    robot = std::make_unique<RobotProcess>(robottest::Shell{}, "exec \"$0\" -");
    robot->write(connectLine() + "send-message 0 " + kChat + " 7 <<json\n{\"text\":\"one shot\",\"wait\":true}\nquit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    peer.waitFor([](const JSON::Object& r) { return ServicePeer::packet(18)(r) && ServicePeer::text(r, 15) == "one shot"; });
    const std::vector<std::string> answers = answersOn(robot->out(), 7);
    ASSERT_EQ(answers.size(), 2u) << robot->out() << robot->err();
    EXPECT_EQ(EventLine(answers[0]).header("Event"), "ChatMessageObjectId");
    EXPECT_EQ(EventLine(answers[1]).header("Event"), "ChatMessageSent");
}

// A chat that the service never describes, named while the robot cannot
// reach the service: a history command is answered at its time-out, and a
// message taken on trust waits for the service. When the robot then gives
// the chat up, the history command gets no second answer, and the message
// gets its one final answer: InvalidChat, unless the service confirmed it
// before.
TEST_F(SessionEnd, ChatGivenUpTellsOnlyCommandsStillOwedTheirAnswer)
{
    const std::string silent = "E903000000000000F103000000000000";
    peer.command(R"({"cmd":"directory_chat","chat":")" + silent + R"(","silent":true})");
    start("PELLQUIST_HISTORY_TIMEOUT_MS=1500");
    robot->write(connectLine());
    ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
    dropTheService();
    robot->write("get-history-item 0 " + silent + " 0 41\nsend-message 0 " + silent +
                 " 42 <<json\n{\"text\":\"on trust\",\"wait\":true}\n");
    const std::vector<std::string> timedOut = robottest::waitLines(*robot, R"("ChanID":41,)");
    ASSERT_FALSE(timedOut.empty());
    EXPECT_EQ(EventLine(timedOut.front()).header("Event"), "ChatHistoryItem");
    peer.command(R"({"cmd":"upgrade"})");
    robottest::waitLines(*robot, kConnected, 2);
    // The robot gives the chat up after three rounds of the resolver.
    ASSERT_TRUE(robot->waitForErr("was not described by the service")) << robot->err();
    robot->write("get-chat-title 0 " + std::string(kChat) + " 43\n");
    robottest::waitLines(*robot, R"("ChanID":43,)");
    robot->write("quit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    const std::string out = robot->out();
    EXPECT_EQ(answersOn(out, 41).size(), 1u) << out;
    EXPECT_TRUE(robottest::linesWith(out, R"("Event":"InvalidChat","ChanID":41,)").empty()) << out;
    // The message is answered once: ObjectId, then its final answer.
    const std::vector<std::string> message = answersOn(out, 42);
    ASSERT_EQ(message.size(), 2u) << out;
    EXPECT_EQ(EventLine(message[0]).header("Event"), "ChatMessageObjectId");
    EXPECT_THAT(EventLine(message[1]).header("Event"), testing::AnyOf("InvalidChat", "ChatMessageSent")) << out;
}

// RECONNECT after RECONNECT, each right behind a message given once the
// robot has logged in: every message is answered once, sent only when the
// service has it, else failed when its session ends.
TEST_F(SessionEnd, EachMessageBehindARepeatedReconnectIsAnsweredOnce)
{
    start("");
    robot->write(connectLine());
    for (int i = 0; i < 10; ++i) {
        robottest::waitLines(*robot, kConnected, size_t(i) + 1);
        robot->write("send-message 0 " + std::string(kChat) + " " + std::to_string(60 + i) +
                     " <<json\n{\"text\":\"after reconnect " + std::to_string(i) + "\",\"wait\":true}\n" +
                     connectLine("reconnect"));
    }
    robottest::waitLines(*robot, kConnected, 11);
    robot->write("quit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    const std::string out = robot->out();
    peer.skipAll();
    for (int i = 0; i < 10; ++i) {
        const std::string text = "after reconnect " + std::to_string(i);
        const std::vector<std::string> answers = answersOn(out, 60 + i);
        ASSERT_EQ(answers.size(), 2u) << text << "\n" << out;
        EXPECT_EQ(EventLine(answers[0]).header("Event"), "ChatMessageObjectId");
        const EventLine final(answers[1]);
        if (final.header("Event") == "ChatMessageSent") {
            bool has = false;
            for (const auto& r : peer.records())
                has = has || (ServicePeer::packet(18)(*r) && ServicePeer::text(*r, 15) == text);
            EXPECT_TRUE(has) << text;
        } else {
            EXPECT_EQ(final.header("Event"), "ChatMessageFailed") << answers[1];
        }
    }
}

// A command file that cannot be opened, named after one that logs in,
// sends a message and an alarm: that one is done whole (the message sent
// and confirmed, the alarm written), then the program stops in order with
// code 1. Named first, it ends the run before anything is done.
TEST_F(SessionEnd, CommandFileThatCannotBeOpenedEndsTheRunInOrder)
{
    support::TempDir dir;
    const std::string a = dir.write("a.cmd", connectLine() + "send-message 0 " + kChat +
                                                 " 5 <<json\n{\"text\":\"from a\",\"wait\":true}\nsend-alarm 0\n");
    const std::string missing = dir.path("missing.cmd");
    struct Case
    {
        std::vector<std::string> files;
        bool done; // whether a.cmd runs
    };
    // Named first, before the run that sends: the service holds no message.
    for (const Case& c : {Case{{missing, a}, false}, Case{{a, missing}, true}}) {
        SCOPED_TRACE(c.files[0]);
        RobotProcess run(robottest::Shell{}, "PELLQUIST_RECONNECT_SCALE=0.05 exec \"$0\" \"$1\" \"$2\"", c.files);
        ASSERT_EQ(run.wait(), 1) << run.err();
        const std::string out = run.out();
        EXPECT_THAT(run.err(), HasSubstr(missing + " : No such file or directory"));
        EXPECT_THAT(run.err(), HasSubstr("] Finished"));
        peer.skipAll();
        size_t got = 0;
        for (const auto& r : peer.records())
            got += ServicePeer::packet(18)(*r) && ServicePeer::text(*r, 15) == "from a" ? 1 : 0;
        if (!c.done) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(got, 0u);
            continue;
        }
        EXPECT_EQ(robottest::linesWith(out, R"({"headers":{"Event":"Alarm"}})").size(), 1u) << out;
        EXPECT_EQ(got, 1u);
        const std::vector<std::string> message = answersOn(out, 5);
        ASSERT_EQ(message.size(), 2u) << out;
        EXPECT_EQ(EventLine(message[1]).header("Event"), "ChatMessageSent") << message[1];
    }
}

// Commands in CONNECT's write to a service that cannot be reached, then
// QUIT: the stop waits for the message's login for its bound, then the
// message and the look-up are answered before the program exits.
TEST_F(SessionEnd, CommandsWaitingForAServiceNeverReachedAreAnsweredAtTheStop)
{
    peer.command(R"({"cmd":"upgrade","close":true})");
    start("");
    robot->write(connectLine() + "lookup-phone-number +15550177 51\nsend-message 0 " + kChat +
                 " 52 <<json\n{\"text\":\"never\",\"wait\":true}\nquit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    const std::string out = robot->out();
    const std::vector<std::string> lookup = answersOn(out, 51);
    ASSERT_EQ(lookup.size(), 1u) << out;
    EXPECT_EQ(EventLine(lookup[0]).header("Event"), "PhoneNumberInfo");
    EXPECT_NE(EventLine(lookup[0]).header("Error"), "<none>");
    const std::vector<std::string> message = answersOn(out, 52);
    ASSERT_EQ(message.size(), 1u) << out;
    EXPECT_EQ(EventLine(message[0]).header("Event"), "ChatMessageFailed");
    EXPECT_EQ(EventLine(message[0]).header("Error"), "the session ended before the robot logged in");
    EXPECT_THAT(robot->err(), HasSubstr("Waiting up to 1500 ms for the messages given before the stop"));
}

// RECONNECT with a message that the service has and has not confirmed yet:
// the confirmation, released within the message wait, reports the message
// sent once (it is not sent again), and the new session's command runs
// after it.
TEST_F(SessionEnd, ReconnectWaitsForTheConfirmationOfAMessageOut)
{
    start("PELLQUIST_MESSAGE_WAIT_MS=30000", false);
    ASSERT_NO_FATAL_FAILURE(logInWithBobsChatOpen());
    sendHeld(71, "held");
    robot->write(connectLine("reconnect") + "get-chat-title 0 " + kChat + " 72\n");
    ASSERT_TRUE(robot->waitForErr("for the messages sent before RECONNECT")) << robot->err();
    peer.command(R"({"cmd":"clear_rules"})");
    peer.command(R"({"cmd":"release"})");
    robottest::waitLines(*robot, kConnected, 2);
    robottest::waitLines(*robot, R"("ChanID":72,)");
    robot->write("quit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    EXPECT_THAT(robot->err(), HasSubstr("The messages sent before RECONNECT are answered"));
    const std::string out = robot->out();
    const std::vector<std::string> message = answersOn(out, 71);
    ASSERT_EQ(message.size(), 2u) << out;
    EXPECT_EQ(EventLine(message[0]).header("Event"), "ChatMessageObjectId");
    EXPECT_EQ(EventLine(message[1]).header("Event"), "ChatMessageSent") << message[1];
    const size_t second = out.find(kConnected, out.find(kConnected) + 1);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_LT(out.find(message[1]), second) << out;
    EXPECT_LT(out.find(message[1]), out.find(R"("ChanID":72,)")) << out;
    // The service has it once: it did not go again.
    peer.skipAll();
    size_t sent = 0;
    for (const auto& r : peer.records())
        sent += ServicePeer::packet(18)(*r) && ServicePeer::text(*r, 15) == "held" ? 1 : 0;
    EXPECT_EQ(sent, 1u);
}

// A stop signal while RECONNECT waits for a confirmation: the wait ends at
// once, no new session is made, the message is answered failed once and
// the program ends within the signal's deadline.
TEST_F(SessionEnd, StopSignalEndsTheWaitOfReconnect)
{
    constexpr int kStopMs = 2000;
    start("PELLQUIST_MESSAGE_WAIT_MS=60000 PELLQUIST_STOP_MS=" + std::to_string(kStopMs), false);
    ASSERT_NO_FATAL_FAILURE(logInWithBobsChatOpen());
    sendHeld(71, "held");
    robot->write(connectLine("reconnect") + "get-chat-title 0 " + kChat + " 72\n");
    ASSERT_TRUE(robot->waitForErr("for the messages sent before RECONNECT")) << robot->err();
    ASSERT_EQ(stopInTime(kStopMs), 0) << robot->err();
    const std::string out = robot->out();
    EXPECT_EQ(robottest::linesWith(out, kConnected).size(), 1u) << out;
    EXPECT_THAT(robot->err(), HasSubstr("RECONNECT is not made: the program stops"));
    EXPECT_THAT(robot->err(), HasSubstr("The wait for the messages sent before RECONNECT ended after"));
    const std::vector<std::string> message = answersOn(out, 71);
    ASSERT_EQ(message.size(), 2u) << out;
    EXPECT_EQ(EventLine(message[1]).header("Event"), "ChatMessageFailed") << message[1];
    EXPECT_TRUE(answersOn(out, 72).empty()) << out;
}

// RECONNECT behind commands that hold the robot far longer than the
// message wait (long Markdown texts to convert, for a chat whose opening
// the service holds back, so that they put nothing on the wire), then
// small messages to an open chat: RECONNECT takes effect in its line's
// order, its wait counting from when the messages before it have gone out,
// so the service's prompt confirmations come within it and every one of
// them is reported sent.
TEST_F(SessionEnd, ReconnectBehindSlowCommandsWaitsForThemToRun)
{
    start("PELLQUIST_MESSAGE_WAIT_MS=1500", false);
    ASSERT_NO_FATAL_FAILURE(logInWithBobsChatOpen());
    peer.command(R"({"cmd":"rule","match":{"type":"PChatLaunch"},"withhold":true,"count":0})");
    constexpr uint32_t kSlowFirst = 2000, kSlow = 30, kFirst = 1000, kMessages = 50;
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "**b** _i_ x ";
    std::string commands;
    for (uint32_t i = 0; i < kSlow; ++i)
        commands += std::string("send-message 0 ") + kNewChat + " " + std::to_string(kSlowFirst + i) +
                    " <<json\n{\"text\":\"" + text + "\",\"format\":3,\"wait\":true}\n";
    for (uint32_t i = 0; i < kMessages; ++i)
        commands += std::string("send-message 0 ") + kChat + " " + std::to_string(kFirst + i) +
                    " <<json\n{\"text\":\"m" + std::to_string(i) + "\",\"wait\":true}\n";
    robot->write(commands + connectLine("reconnect"));
    robottest::waitLines(*robot, kConnected, 2);
    robot->write("quit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    const std::string out = robot->out();
    const size_t second = out.find(kConnected, out.find(kConnected) + 1);
    for (uint32_t i = 0; i < kMessages; ++i) {
        std::vector<std::string> finals;
        for (const std::string& line : answersOn(out, kFirst + i))
            if (EventLine(line).header("Event") != "ChatMessageObjectId")
                finals.push_back(line);
        ASSERT_EQ(finals.size(), 1u) << "context " << kFirst + i;
        EXPECT_EQ(EventLine(finals[0]).header("Event"), "ChatMessageSent") << finals[0];
        EXPECT_LT(out.find(finals[0]), second) << "context " << kFirst + i;
    }
}

// Messages not out on a live connection do not hold RECONNECT up, however
// long the message wait: one that went out on a connection that dropped
// since (RECONNECT while the connection is down), one whose chat has not
// opened. Each is answered failed at once.
struct NotOutCase
{
    const char* name;
    bool connectionDown;
};

class ReconnectNotWaiting : public SessionFixture, public ::testing::WithParamInterface<NotOutCase>
{
};

TEST_P(ReconnectNotWaiting, MessagesNotOutAreFailedAtOnce)
{
    const NotOutCase& c = GetParam();
    start("PELLQUIST_MESSAGE_WAIT_MS=60000", false);
    ASSERT_NO_FATAL_FAILURE(logInWithBobsChatOpen());
    if (c.connectionDown) {
        sendHeld(81, "not out");
        // The service takes no connection until the new session's.
        dropTheService();
    } else {
        peer.command(R"({"cmd":"rule","match":{"type":"PChatLaunch"},"withhold":true,"count":0})");
        peer.skipAll();
        robot->write("send-message 0 " + std::string(kNewChat) + " 81 <<json\n{\"text\":\"not out\",\"wait\":true}\n");
        peer.waitFor(ServicePeer::packet(12));
    }
    peer.command(R"({"cmd":"clear_rules"})");
    const auto given = std::chrono::steady_clock::now();
    robot->write(connectLine("reconnect"));
    const std::vector<std::string> failed = robottest::waitLines(*robot, R"("Event":"ChatMessageFailed","ChanID":81,)");
    ASSERT_FALSE(failed.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - given, std::chrono::seconds(20));
    EXPECT_EQ(EventLine(failed.front()).header("Error"), "the session ended before the service confirmed the message");
    peer.command(R"({"cmd":"upgrade"})");
    robottest::waitLines(*robot, kConnected, 2);
    robot->write("quit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    EXPECT_THAT(robot->err(), Not(HasSubstr("for the messages sent before RECONNECT")));
    EXPECT_EQ(answersOn(robot->out(), 81).size(), 2u) << robot->out();
}

INSTANTIATE_TEST_SUITE_P(NotOut, ReconnectNotWaiting,
                         testing::Values(NotOutCase{"ConnectionDown", true}, NotOutCase{"ChatNotOpen", false}),
                         [](const testing::TestParamInfo<NotOutCase>& info) { return std::string(info.param.name); });

// The robot timers are the session's: RECONNECT and the end of the run end
// those still pending without their Timer event, logging each by its id; a
// timer that fired is not named.
TEST_F(SessionEnd, TimersPendingWhenTheSessionEndsAreLogged)
{
    start("");
    robot->write(connectLine());
    ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
    robot->write("create-timer 76 0 - 0\n");
    robottest::waitLines(*robot, R"("Event":"Timer")");
    robot->write("create-timer 77 0 - 2\ncreate-timer 78 0 - 600\n" + connectLine("reconnect"));
    robottest::waitLines(*robot, kConnected, 2);
    ASSERT_TRUE(robot->waitForErr("timer 78 ends unfired")) << robot->err();
    robot->write("create-timer 79 0 - 600\nquit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    const std::string err = robot->err();
    for (const char* id : {"77", "78", "79"})
        EXPECT_EQ(robottest::linesWith(err, std::string("timer ") + id + " ends unfired: its session ended").size(), 1u)
            << id << "\n" << err;
    EXPECT_THAT(err, Not(HasSubstr("timer 76 ends unfired")));
    const std::vector<std::string> fired = robottest::linesWith(robot->out(), R"("Event":"Timer")");
    ASSERT_EQ(fired.size(), 1u) << robot->out();
    EXPECT_EQ(EventLine(fired[0]).number("TimerID"), 76u);
}

// A stop signal while the end of the input waits for a message, with a
// few hundred commands still queued for the UI loop (each a long Markdown
// text to convert, seconds of work in all): the program ends within the
// signal's deadline, having written every event whole, each command
// answered once (those that did not get to run, that they were not run).
// The wait for the message is short, so that what comes after it (the
// commands given up, the session's end) has time to spare on a busy
// machine; on one slower still, the answers the deadline leaves unwritten
// are counted in the log, and the exit is 2.
TEST_F(SessionEnd, StopSignalKeepsItsDeadlineBehindCommandsQueued)
{
    constexpr int kStopMs = 4000;
    start("PELLQUIST_STOP_MS=" + std::to_string(kStopMs));
    ASSERT_NO_FATAL_FAILURE(logInWithBobsChatOpen());
    sendHeld(2, "held");
    constexpr uint32_t kFirst = 1000, kCommands = 200;
    std::string text;
    for (int i = 0; i < 6000; ++i)
        text += "**b** _i_ x ";
    std::string commands;
    for (uint32_t i = 0; i < kCommands; ++i)
        commands += std::string("send-message 0 ") + kChat + " " + std::to_string(kFirst + i) + " <<json\n{\"text\":\"" +
                    text + "\",\"format\":3,\"wait\":true}\n";
    robot->write(commands);
    robot->closeInput();
    ASSERT_TRUE(robot->waitForErr("Got EOF")) << robot->err();
    const int code = stopInTime(kStopMs);
    // 2: on a slow machine the deadline came before the last answers were
    // written, and the log counts them.
    ASSERT_TRUE(code == 0 || code == 2) << code << robot->err();
    size_t unwritten = 0;
    // With the loop still at work when the time is up, the commands it left
    // unrun are counted apart, and the held message, whose command ran and
    // waits for the service, goes unanswered uncounted.
    size_t unanswered = 0;
    if (code == 2) {
        const std::vector<std::string> counted = robottest::linesWith(robot->err(), " events were not written");
        ASSERT_EQ(counted.size(), 1u) << robot->err();
        const std::string& line = counted[0];
        unwritten = std::stoul(line.substr(line.rfind(": ") + 2));
        constexpr const char* kAtWork = "The program ends with the UI loop still at work: ";
        for (const std::string& atWork : robottest::linesWith(robot->err(), kAtWork)) {
            const size_t from = atWork.find(kAtWork) + std::string(kAtWork).size();
            unanswered = std::stoul(atWork.substr(from)) + 1;
        }
    }
    const std::string out = robot->out();
    // Every line whole; every command's final answer there, once, or
    // counted among those not written.
    std::map<uint64_t, std::vector<std::string>> finals;
    for (const std::string& item : robotest::checkStream(out)) {
        ASSERT_EQ(item.rfind("J ", 0), 0u) << item;
        const EventLine event(item.substr(2));
        const std::string type = event.header("Event");
        if (type == "ChatMessageSent" || type == "ChatMessageFailed")
            finals[event.number("ChanID")].push_back(event.header("Error"));
    }
    size_t missing = 0;
    size_t notRun = 0;
    for (uint64_t context = 2; context < kFirst + kCommands; context = context == 2 ? kFirst : context + 1) {
        const std::vector<std::string>& answers = finals[context];
        ASSERT_LE(answers.size(), 1u) << "context " << context;
        missing += answers.empty() ? 1 : 0;
        if (context == 2 && !answers.empty()) {
            EXPECT_EQ(answers[0], "the session ended before the service confirmed the message");
        }
        notRun += !answers.empty() && answers[0] == "the program stopped before the command ran" ? 1 : 0;
    }
    EXPECT_LE(missing, unwritten + unanswered) << out;
    // The stop cut into the queue: commands answered unrun, or answers the
    // deadline left unwritten or unmade.
    EXPECT_GT(notRun + missing, 0u);
    EXPECT_THAT(robot->err(), Not(HasSubstr("Sanitizer")));
}

// A stop signal while one command holds the UI loop longer than the
// signal's time (a Markdown text that takes long to convert): the program
// ends within the deadline all the same, every line it wrote whole.
TEST_F(SessionEnd, StopSignalKeepsItsDeadlineWithOneCommandHoldingTheLoop)
{
    constexpr int kStopMs = 2000;
    start("PELLQUIST_STOP_MS=" + std::to_string(kStopMs), false);
    ASSERT_NO_FATAL_FAILURE(logInWithBobsChatOpen());
    std::string text;
    for (int i = 0; i < 150000; ++i)
        text += "**b** _i_ x ";
    robot->write(std::string("send-message 0 ") + kChat + " 2 <<json\n{\"text\":\"" + text +
                 "\",\"format\":3,\"wait\":true}\n");
    robot->closeInput();
    ASSERT_TRUE(robot->waitForErr("Got EOF")) << robot->err();
    const int code = stopInTime(kStopMs);
    // 2: the loop was still at work, which the log tells.
    ASSERT_TRUE(code == 0 || code == 2) << code << robot->err();
    if (code == 2) {
        EXPECT_THAT(robot->err(), HasSubstr("The program ends with the UI loop still at work"));
    }
    for (const std::string& item : robotest::checkStream(robot->out()))
        ASSERT_EQ(item.rfind("J ", 0), 0u) << item;
    EXPECT_THAT(robot->err(), Not(HasSubstr("Sanitizer")));
}

// A stop signal whose deadline, and the half second after it, meet the UI
// loop still converting long Markdown messages, with short messages queued
// behind them: the program ends with 2 without waiting for the loop, and the
// log counts the robot commands left unrun and so without an answer: at
// least the one at work and every one behind it. None of those behind
// has any event.
TEST_F(SessionEnd, StopThatMeetsTheLoopAtWorkCountsTheCommandsItLeavesUnanswered)
{
    start("PELLQUIST_STOP_MS=100", false);
    ASSERT_NO_FATAL_FAILURE(logInWithBobsChatOpen());
    std::string text;
    for (int i = 0; i < 150000; ++i)
        text += "**b** _i_ x ";
    constexpr uint32_t kLong = 8, kBehind = 5, kFirstBehind = 100;
    std::string commands;
    for (uint32_t i = 0; i < kLong; ++i)
        commands += std::string("send-message 0 ") + kChat + " " + std::to_string(10 + i) + " <<json\n{\"text\":\"" +
                    text + "\",\"format\":3}\n";
    for (uint32_t i = 0; i < kBehind; ++i)
        commands += std::string("send-message 0 ") + kChat + " " + std::to_string(kFirstBehind + i) +
                    " <<json\n{\"text\":\"behind\"}\n";
    robot->write(commands);
    robot->closeInput();
    ASSERT_TRUE(robot->waitForErr("Got EOF")) << robot->err();
    ASSERT_EQ(stopInTime(100), 2) << robot->err();
    const std::string err = robot->err();
    const std::vector<std::string> ends = robottest::linesWith(err, "The program ends with the UI loop still at work");
    ASSERT_EQ(ends.size(), 1u) << err;
    const std::string& line = ends[0];
    const size_t from = line.find("at work: ");
    ASSERT_NE(from, std::string::npos) << line;
    const size_t notRun = std::stoul(line.substr(from + 9));
    EXPECT_GE(notRun, kBehind + 1) << line;
    EXPECT_LE(notRun, kLong + kBehind) << line;
    EXPECT_THAT(line, HasSubstr(" robot commands given before the stop were not run"));
    for (uint32_t context = kFirstBehind; context < kFirstBehind + kBehind; ++context)
        EXPECT_THAT(err, Not(HasSubstr("\"ChanID\":" + std::to_string(context) + ","))) << context;
    EXPECT_THAT(err, Not(HasSubstr("Sanitizer")));
}

// The commands that are no robot commands but run on the UI loop all the
// same (CONNECT, SET-HANDLER, PUMP-QUEUE, SEND-ALARM, SHUTDOWN, and a
// RECONNECT that waits for the loop), queued behind one long Markdown
// message that holds the loop past a stop signal's deadline and the half
// second after it: the log's count of the commands left unrun holds each of
// them and the one at work, and none of them has an event.
TEST_F(SessionEnd, StopThatMeetsTheLoopAtWorkCountsEveryCommandQueuedBehind)
{
    start("PELLQUIST_STOP_MS=100", false);
    ASSERT_NO_FATAL_FAILURE(logInWithBobsChatOpen());
    // Three messages of the longest here-document hold the loop well past
    // the deadline and its half second, also on a fast machine.
    std::string text;
    for (int i = 0; i < 600000; ++i)
        text += "**b** _i_ x ";
    constexpr size_t kLong = 3;
    std::string commands;
    for (size_t i = 0; i < kLong; ++i)
        commands += std::string("send-message 0 ") + kChat + " " + std::to_string(10 + i) + " <<json\n{\"text\":\"" +
                    text + "\",\"format\":3}\n";
    const char* const others[] = {"connect ws://127.0.0.1:9/chat alice t", "connect ws:// alice t",
                                  "set-handler CHANNEL 127.0.0.1:9", "pump-queue 3", "send-alarm 0", "shutdown",
                                  "reconnect ws://192.0.2.10:9/chat alice t"};
    for (const char* other : others)
        commands += std::string(other) + "\n";
    robot->write(commands);
    robot->closeInput();
    // RECONNECT, given every command before it, waits for the loop; its
    // address is refused for good, which the log tells before the wait.
    ASSERT_TRUE(robot->waitForErr("RECONNECT makes no connection")) << robot->err();
    ASSERT_EQ(stopInTime(100), 2) << robot->err();
    const std::string err = robot->err();
    const std::vector<std::string> ends = robottest::linesWith(err, "The program ends with the UI loop still at work");
    ASSERT_EQ(ends.size(), 1u) << err;
    // Every other command, the message at work, and those of the long ones
    // behind it: more than the long messages alone could make.
    const size_t from = ends[0].find("at work: ");
    ASSERT_NE(from, std::string::npos) << ends[0];
    const size_t notRun = std::stoul(ends[0].substr(from + 9));
    EXPECT_GE(notRun, std::size(others) + 1) << ends[0];
    EXPECT_LE(notRun, std::size(others) + kLong) << ends[0];
    for (const char* event : {R"("Event":"Error")", R"("Event":"Alarm")", R"("Event":"ShutdownComplete")"})
        EXPECT_THAT(err, Not(HasSubstr(event))) << err;
    EXPECT_THAT(err, Not(HasSubstr("Sanitizer")));
}

// The service's copy of a message the robot sent, come before the send's
// answer: in a page of history, live without the message's uuid, or, after
// the connection closed on the send, in the chat's synchronisation (without
// the uuid) ahead of the resend's answer (the stand-in knows the resend by
// its uuid and answers it with the copy's id and time). The answer then
// finds the message in the chat already: it is reported sent, once, and
// QUIT does not wait for it.
enum class Copy
{
    HistoryPage,
    Live,
    SyncAfterDrop,
};

struct CopyCase
{
    const char* name;
    Copy copy;
};

class CopyBeforeTheAnswer : public SessionFixture, public ::testing::WithParamInterface<CopyCase>
{
};

TEST_P(CopyBeforeTheAnswer, MessageIsReportedSentOnce)
{
    const CopyCase& c = GetParam();
    // A wait far longer than the test's: QUIT must not spend it.
    start("PELLQUIST_MESSAGE_WAIT_MS=60000", false);
    ASSERT_NO_FATAL_FAILURE(logInWithBobsChatOpen());
    const auto isCopied = [](const JSON::Object& r) {
        return ServicePeer::packet(18)(r) && ServicePeer::text(r, 15) == "copied";
    };
    const auto isStored = [](const JSON::Object& r) {
        return ServicePeer::event("stored")(r) && r.getString("text", "") == "copied";
    };
    uint64_t id = 0;
    if (c.copy == Copy::SyncAfterDrop) {
        // The connection closes on the send, and no new one is taken until
        // the service's history holds the copy.
        peer.command(R"({"cmd":"upgrade","close":true})");
        peer.command(R"({"cmd":"rule","match":{"type":"ChatMessage","text":"copied"},"close":true})");
        peer.command(R"({"cmd":"rule","match":{"type":"ChatMessage","text":"copied"},"withhold":true,"count":0})");
        robot->write("send-message 0 " + std::string(kChat) + " 31 <<json\n{\"text\":\"copied\",\"wait\":true}\n");
        const std::string uuid = ServicePeer::text(peer.waitFor(isCopied), 40);
        ASSERT_FALSE(uuid.empty());
        ASSERT_TRUE(robot->waitForErr("DVL Connection changed to: 0")) << robot->err();
        id = EventLine(robottest::waitLines(*robot, R"("Event":"ChatMessageSent","ChanID":1,)").at(0)).number("MsgID") + 1;
        peer.command(std::string(R"({"cmd":"history","chat":")") + kChat +
                     R"(","messages":[{"from":1001,"to":1002,"text":"copied","time":)" + std::to_string(id) +
                     R"(,"id":)" + std::to_string(id) + R"(,"uuid":")" + uuid + R"(","echo_uuid":false}]})");
        peer.command(R"({"cmd":"upgrade"})");
        robottest::waitLines(*robot, kConnected, 2);
        robottest::waitLines(*robot, R"("Event":"ChatMessage","ChatID":")" + std::string(kChat) + R"(","MsgID":)" +
                                         std::to_string(id) + ",");
        // The message goes again; the stand-in knows it.
        EXPECT_EQ(peer.waitFor(isStored).getUInt64("time", 0), id);
    } else {
        sendHeld(31, "copied");
        // The answer will give the stored message's time; the copy has it
        // as its id.
        id = peer.waitFor(isStored).getUInt64("time", 0);
        ASSERT_NE(id, 0u);
    }
    if (c.copy == Copy::HistoryPage) {
        peer.command(std::string(R"({"cmd":"history","chat":")") + kChat +
                     R"(","messages":[{"from":1001,"to":1002,"text":"copied","time":)" + std::to_string(id) +
                     R"(,"id":)" + std::to_string(id) + "}]}");
        // The bulk loads a page; then the copy follows the pending message.
        robot->write("get-history-bulk 0 " + std::string(kChat) + " 0 32 50\nget-history-item 0 " + kChat + " 0 33\n");
        const std::vector<std::string> item = robottest::waitLines(*robot, R"("Event":"ChatHistoryItem","ChanID":33,)");
        ASSERT_FALSE(item.empty());
        ASSERT_EQ(EventLine(item[0]).number("MsgID"), id) << item[0];
    } else if (c.copy == Copy::Live) {
        peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat +
                     R"(","from":1001,"to":1002,"text":"copied","message_id":)" + std::to_string(id) +
                     R"(,"time":)" + std::to_string(id) + "}");
        robottest::waitLines(*robot, R"("Event":"ChatMessage","ChatID":")" + std::string(kChat) + R"(","MsgID":)" +
                                         std::to_string(id) + ",");
    }
    peer.command(R"({"cmd":"clear_rules"})");
    peer.command(R"({"cmd":"release"})");
    const std::vector<std::string> sent = robottest::waitLines(*robot, R"("Event":"ChatMessageSent","ChanID":31,)");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(EventLine(sent[0]).number("MsgID"), id);
    robot->write("quit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    const std::string out = robot->out();
    const std::vector<std::string> answers = answersOn(out, 31);
    ASSERT_EQ(answers.size(), 2u) << out;
    EXPECT_EQ(EventLine(answers[0]).header("Event"), "ChatMessageObjectId");
    EXPECT_EQ(EventLine(answers[1]).header("Event"), "ChatMessageSent");
    EXPECT_TRUE(robottest::linesWith(out, R"("Event":"ChatMessageFailed")").empty()) << out;
    EXPECT_THAT(robot->err(), Not(HasSubstr("for the messages given before the stop")));
}

INSTANTIATE_TEST_SUITE_P(Copies, CopyBeforeTheAnswer,
                         testing::Values(CopyCase{"InAHistoryPage", Copy::HistoryPage},
                                         CopyCase{"LiveWithoutUuid", Copy::Live},
                                         CopyCase{"InTheSyncAfterADrop", Copy::SyncAfterDrop}),
                         [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// RECONNECT begins a new session, whose chats load their messages anew: a
// message sent and one received before it are no longer loaded.
// GET-MESSAGE-STATUS finds neither by its MsgOID, and FORWARD-MESSAGE of
// either by its MsgID says that it is not loaded (rather than that the chat
// has no such message, as for an id within what the chat has loaded). Once a
// history command has loaded it again, FORWARD-MESSAGE finds the received
// one.
TEST_F(SessionEnd, MessagesLoadedBeforeReconnectAreLoadedAnew)
{
    start("");
    robot->write(connectLine());
    ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
    peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat + R"(","from":1002,"text":"received","store":true})");
    const std::vector<std::string> got = robottest::waitLines(*robot, R"("Event":"ChatMessage",)");
    ASSERT_FALSE(got.empty());
    robot->write(std::string("send-message 0 ") + kChat + " 1 <<json\n{\"text\":\"sent\",\"wait\":true}\n");
    const std::vector<std::string> sent = robottest::waitLines(*robot, R"("Event":"ChatMessageSent","ChanID":1,)");
    ASSERT_FALSE(sent.empty());
    // Before RECONNECT each is found.
    const EventLine received(got[0]), own(sent[0]);
    robot->write("get-message-status 0 " + std::to_string(own.number("MsgOID")) + " " + kChat + " 2\n");
    const std::vector<std::string> before = robottest::waitLines(*robot, R"("Event":"ChatMessageStatus","ChanID":2,)");
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(EventLine(before[0]).header("Found"), "true");

    robot->write(connectLine("reconnect"));
    robottest::waitLines(*robot, kConnected, 2);
    const std::string chat = kChat;
    const std::string notLoaded = " is not among the loaded messages of chat " + chat +
                                  ": a session loads a chat's messages anew (RECONNECT's too) and keeps the newest "
                                  "1,000; GET-HISTORY-ITEM and GET-HISTORY-BULK load older ones";
    uint32_t context = 10;
    for (const EventLine* message : {&own, &received}) {
        SCOPED_TRACE(message->body());
        const std::string status = std::to_string(context), forward = std::to_string(context + 1);
        robot->write("get-message-status 0 " + std::to_string(message->number("MsgOID")) + " " + chat + " " + status +
                     "\nforward-message 0 " + std::to_string(message->number("MsgID")) + " " + chat + " " + chat +
                     " " + forward + "\n");
        const std::vector<std::string> found =
            robottest::waitLines(*robot, R"("Event":"ChatMessageStatus","ChanID":)" + status + ",");
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0], R"({"headers":{"Event":"ChatMessageStatus","ChanID":)" + status + R"(,"Found":false}})");
        const std::vector<std::string> refused =
            robottest::waitLines(*robot, R"("Event":"ChatMessageFailed","ChanID":)" + forward + ",");
        ASSERT_FALSE(refused.empty());
        EXPECT_EQ(EventLine(refused[0]).header("Error"),
                  "message " + std::to_string(message->number("MsgID")) + notLoaded);
        context += 2;
    }
    // Loaded again (the whole history: it has fewer messages than a page),
    // each is found; an id within it that the chat does not have is told
    // as that.
    robot->write("get-history-bulk 0 " + chat + " 0 21 10\n");
    robottest::waitLines(*robot, R"("Event":"ChatHistoryBulk","ChanID":21)");
    robot->write("forward-message 0 " + std::to_string(own.number("MsgID") + 1) + " " + chat + " " + chat + " 20\n");
    const std::vector<std::string> unknown = robottest::waitLines(*robot, R"("Event":"ChatMessageFailed","ChanID":20,)");
    ASSERT_FALSE(unknown.empty());
    EXPECT_EQ(EventLine(unknown[0]).header("Error"),
              "chat " + chat + " has no message " + std::to_string(own.number("MsgID") + 1));
    robot->write("forward-message 0 " + std::to_string(received.number("MsgID")) + " " + chat + " " + chat + " 22\n");
    const std::vector<std::string> forwarded = robottest::waitLines(*robot, R"("Event":"ChatMessageSent","ChatID")");
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(EventLine(forwarded[0]).body(), "received");
    robot->write("quit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
}

} // namespace
