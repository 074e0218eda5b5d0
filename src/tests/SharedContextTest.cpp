// Commands that share one context id, through the built program against the
// service stand-in, as a script that gives every command the same context
// would: each command gets its one answer, paid by that answer and no other,
// while the session lasts where it lasts, and no second one when it ends;
// whatever ends the wait of the other command (its chat given up, its page
// refused or timed out, RECONNECT, QUIT, or its chat refused right before
// RECONNECT or QUIT). A command that waits for a chat's description waits for
// its own chat only.
#include "EventLine.h"
#include "EventStreamCheck.h"
#include "RobotProcess.h"
#include "support/ServicePeer.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Alice (1001) is the robot. Her chat with Bob (1002) has a history the
// robot loads first; the service never describes her chat with Cy (1003);
// her chat with Dee (1004) is described, but its history pages are what the
// ending withholds or refuses.
constexpr const char* kLoaded = "E903000000000000EA03000000000000";
constexpr const char* kSilent = "E903000000000000EB03000000000000";
constexpr const char* kPaged = "E903000000000000EC03000000000000";
// A group chat of Bob's without the robot: the robot may not use it.
constexpr const char* kOthers = "0A000000000000104700000000000000";

// The answers that a command of the table may get on its context.
const std::set<std::string> kAnswers = {"ChatHistoryItem", "ChatHistoryBulk", "ChatTitle", "InvalidChat",
                                        "InvalidPersona"};

enum class Ending
{
    GivenUp,     // the other chat is never described: the robot gives it up
    PageRefused, // the service refuses the other chat's history page
    TimeOut,     // the service keeps the other chat's history page
    Reconnect,   // RECONNECT while the other command still waits
    Quit,        // QUIT while the other command still waits
};

struct EndingCase
{
    const char* name;
    Ending ending;
    uint32_t firstContext;
};

// Two commands on one context, given in one write: the first waits for the
// other chat, the second (but for the same chat twice) may be answered at
// once.
struct Pair
{
    const char* name;
    std::string first;
    std::string second;
};

std::vector<Pair> pairs(const std::string& other, uint32_t first)
{
    const auto ctx = [first](uint32_t i) { return " " + std::to_string(first + i); };
    const std::string silent = kSilent;
    const std::string loaded = kLoaded;
    return {
        {"one kind, two chats", "get-history-item 0 " + other + " 0" + ctx(0),
         "get-history-item 0 " + loaded + " 0" + ctx(0)},
        {"two kinds", "get-history-bulk 0 " + other + " 0" + ctx(1) + " 5", "get-chat-title 0 " + loaded + ctx(1)},
        {"one chat twice", "get-history-item 0 " + other + " 0" + ctx(2),
         "get-history-bulk 0 " + other + " 0" + ctx(2) + " 5"},
        // The robot's account is its one persona: the other one names an
        // account the robot does not have.
        {"two personas, one chat id", "get-history-item 0 " + other + " 0" + ctx(3),
         "get-history-item 77 " + other + " 0" + ctx(3)},
        {"two titles", "get-chat-title 0 " + silent + ctx(4), "get-chat-title 0 " + loaded + ctx(4)},
    };
}

// The answers of the table's commands on the context.
std::vector<std::string> answersOf(const std::string& out, uint32_t context)
{
    std::vector<std::string> found;
    for (const std::string& line : answersOn(out, context))
        if (kAnswers.count(EventLine(line).header("Event")))
            found.push_back(line);
    return found;
}

class SharedContext : public ::testing::TestWithParam<EndingCase>
{
protected:
    void SetUp() override
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t"})");
        for (const char* user : {R"("uid":1002,"name":"Bob")", R"("uid":1003,"name":"Cy")", R"("uid":1004,"name":"Dee")"})
            peer.command(std::string(R"({"cmd":"directory_user",)") + user + "}");
        peer.command(std::string(R"({"cmd":"history","chat":")") + kLoaded +
                     R"(","messages":[{"from":1002,"to":1001,"text":"one"},{"from":1001,"to":1002,"text":"two"},)"
                     R"({"from":1002,"to":1001,"text":"three"}]})");
        peer.command(std::string(R"({"cmd":"directory_chat","chat":")") + kSilent + R"(","silent":true})");
        peer.command(std::string(R"({"cmd":"directory_chat","chat":")") + kPaged +
                     R"(","title":"Dee","members":[1001,1004]})");
        peer.command(std::string(R"({"cmd":"directory_chat","chat":")") + kOthers +
                     R"(","title":"Others","members":[1002]})");
    }

    void start(const std::string& environment)
    {
        robot = std::make_unique<RobotProcess>(robottest::Shell{},
                                               environment + " PELLQUIST_RECONNECT_SCALE=0.05 exec \"$0\" -");
    }
    std::string connectLine(const char* command = "connect") const { return robottest::connectLine(peer.port(), command); }
    // Logs in and loads the history of Bob's chat, on a context of its own.
    // The item is asked once the robot is logged in: a short page time-out
    // also bounds its wait for the login, which a slow machine may pass.
    void logInAndLoad()
    {
        robot->write(connectLine());
        ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
        robot->write(std::string("get-history-item 0 ") + kLoaded + " 0 90\n");
        const std::vector<std::string> loaded = robottest::waitLines(*robot, R"("ChanID":90,)");
        ASSERT_FALSE(loaded.empty());
        ASSERT_EQ(EventLine(loaded.front()).header("Status"), "found") << loaded.front();
    }
    // Waits until every context of the table has had count answers.
    bool waitAnswered(uint32_t first, size_t count, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        return support::waitUntil(
            [&] {
                const std::string out = robot->out();
                for (uint32_t i = 0; i < table.size(); ++i)
                    if (answersOf(out, first + i).size() < count)
                        return false;
                return true;
            },
            limit);
    }

    ServicePeer peer;
    std::unique_ptr<RobotProcess> robot;
    std::vector<Pair> table;
};

TEST_P(SharedContext, EachCommandGetsItsOwnAnswerOnce)
{
    const EndingCase& c = GetParam();
    start(c.ending == Ending::TimeOut ? "PELLQUIST_HISTORY_TIMEOUT_MS=2000" : "");
    logInAndLoad();
    if (HasFatalFailure())
        return;
    switch (c.ending) {
    case Ending::PageRefused:
        peer.command(R"({"cmd":"rule","match":{"type":"HistoryRequest"},"error":{"code":5,"text":"no"},"count":0})");
        break;
    case Ending::GivenUp:
        break;
    default:
        peer.command(R"({"cmd":"rule","match":{"type":"HistoryRequest"},"withhold":true,"count":0})");
        break;
    }
    table = pairs(c.ending == Ending::GivenUp ? kSilent : kPaged, c.firstContext);
    std::string commands;
    for (const Pair& pair : table)
        commands += pair.first + "\n" + pair.second + "\n";
    robot->write(commands);

    // What may be answered at once is: the commands on Bob's chat, and the
    // unknown persona.
    for (uint32_t i : {0u, 1u, 3u, 4u})
        robottest::waitLines(*robot, "\"ChanID\":" + std::to_string(c.firstContext + i) + ",");
    const uint32_t marker = c.firstContext + 99;
    switch (c.ending) {
    case Ending::GivenUp:
    case Ending::PageRefused:
    case Ending::TimeOut:
        // Each command is answered while the session lasts.
        EXPECT_TRUE(waitAnswered(c.firstContext, 2)) << robot->out() << robottest::failureLog(robot->err());
        robot->write("quit\n");
        break;
    case Ending::Reconnect:
        peer.command(R"({"cmd":"clear_rules"})");
        robot->write(connectLine("reconnect") + "get-chat-title 0 " + kLoaded + " " + std::to_string(marker) +
                     "\n");
        robottest::waitLines(*robot, "\"ChanID\":" + std::to_string(marker) + ",");
        robot->write("quit\n");
        break;
    case Ending::Quit:
        robot->write("quit\n");
        break;
    }
    robot->closeInput();
    EXPECT_EQ(robot->wait(), 0) << robot->err();
    const std::string out = robot->out();
    for (const std::string& item : robotest::checkStream(out))
        ASSERT_EQ(item.rfind("J ", 0), 0u) << item;
    EXPECT_THAT(robot->err(), Not(HasSubstr("Sanitizer")));
    EXPECT_THAT(robot->err(), Not(HasSubstr("runtime error")));

    // RECONNECT: the old session's answers come before the new session's.
    const size_t next = c.ending == Ending::Reconnect ? out.find("\"ChanID\":" + std::to_string(marker) + ",")
                                                       : std::string::npos;
    for (uint32_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(std::string(table[i].name) + ": " + table[i].first + " / " + table[i].second);
        const std::vector<std::string> answers = answersOf(out, c.firstContext + i);
        ASSERT_EQ(answers.size(), 2u) << out;
        for (const std::string& answer : answers)
            EXPECT_LT(out.find(answer), next) << answer;
    }
    // The described chat's title is not held behind the chat that is not
    // described: it comes first, without a reason.
    const std::vector<std::string> titles = answersOf(out, c.firstContext + 4);
    const EventLine title(titles.front());
    EXPECT_EQ(title.header("Event"), "ChatTitle") << titles.front();
    EXPECT_EQ(title.header("ChatID"), kLoaded) << titles.front();
    EXPECT_EQ(title.header("Error"), "<none>") << titles.front();
}

INSTANTIATE_TEST_SUITE_P(Endings, SharedContext,
                         testing::Values(EndingCase{"GivenUp", Ending::GivenUp, 100},
                                         EndingCase{"PageRefused", Ending::PageRefused, 200},
                                         EndingCase{"TimeOut", Ending::TimeOut, 300},
                                         EndingCase{"Reconnect", Ending::Reconnect, 400},
                                         EndingCase{"Quit", Ending::Quit, 500}),
                         [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// Two GET-CHAT-TITLE on one context while the service describes one chat
// at a time: the first chat turns out one the robot may not use, and the
// session ends (QUIT or RECONNECT) as soon as its InvalidChat is read. That
// InvalidChat was the first command's answer: the session's end answers the
// second command, with its own chat, and nothing answers the first again.
class RefusedThenEnded : public SharedContext
{
};

TEST_P(RefusedThenEnded, TheSessionsEndAnswersOnlyTheCommandStillWaiting)
{
    const Ending ending = GetParam().ending;
    const uint32_t context = GetParam().firstContext;
    const std::string ctx = " " + std::to_string(context);
    start("");
    logInAndLoad();
    if (HasFatalFailure())
        return;
    peer.command(R"({"cmd":"rule","match":{"type":"ResolveRequest"},"withhold":true,"count":0})");
    // Each chat's description is asked for on its own, and held back: the
    // second chat's is asked for once the first one's came.
    const auto heldBack = [this](const char* chat) { robottest::heldResolveOf(peer, chat); };
    peer.skipAll();
    robot->write("get-chat-title 0 " + std::string(kOthers) + ctx + "\n");
    heldBack(kOthers);
    robot->write("get-chat-title 0 " + std::string(kPaged) + ctx + "\necho second given\n");
    ASSERT_TRUE(robot->waitForErr("--- ECHO : second given")) << robot->err();
    peer.command(R"({"cmd":"release"})");
    ASSERT_FALSE(robottest::waitLines(*robot, "\"Event\":\"InvalidChat\",\"ChanID\":" + std::to_string(context) + ",")
                     .empty());
    // The second chat's description is asked for and held back: the
    // session's end finds its command waiting. (Rules cleared before the
    // robot asks would let the service describe the chat.)
    heldBack(kPaged);
    const std::string marker = std::to_string(context + 99);
    if (ending == Ending::Reconnect) {
        peer.command(R"({"cmd":"clear_rules"})");
        robot->write(connectLine("reconnect") + "get-chat-title 0 " + kLoaded + " " + marker + "\n");
        robottest::waitLines(*robot, "\"ChanID\":" + marker + ",");
    }
    robot->write("quit\n");
    robot->closeInput();
    EXPECT_EQ(robot->wait(), 0) << robot->err();
    const std::string out = robot->out();
    const std::vector<std::string> answers = answersOf(out, context);
    ASSERT_EQ(answers.size(), 2u) << out;
    EXPECT_EQ(answers[0], R"({"headers":{"Event":"InvalidChat","ChanID":)" + std::to_string(context) +
                              R"(,"ChatID":")" + kOthers + "\"}}");
    const EventLine second(answers[1]);
    EXPECT_EQ(second.header("Event"), "ChatTitle") << answers[1];
    EXPECT_EQ(second.header("ChatID"), kPaged) << answers[1];
    EXPECT_EQ(second.header("Error"), "the session ended before the chat was described") << answers[1];
    EXPECT_THAT(robot->err(), Not(HasSubstr("answered already")));
    EXPECT_THAT(robot->err(), Not(HasSubstr("Sanitizer")));
}

INSTANTIATE_TEST_SUITE_P(Endings, RefusedThenEnded,
                         testing::Values(EndingCase{"Reconnect", Ending::Reconnect, 600},
                                         EndingCase{"Quit", Ending::Quit, 700}),
                         [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// GET-CHAT-TITLE of a described chat, given while another chat's description
// is still out (the service holds it back): answered at once, not when the
// other chat's wait ends.
TEST_F(SharedContext, TitleOfADescribedChatDoesNotWaitForAnotherChat)
{
    start("");
    logInAndLoad();
    if (HasFatalFailure())
        return;
    peer.command(R"({"cmd":"rule","match":{"type":"ResolveRequest"},"withhold":true,"count":0})");
    robot->write("get-chat-title 0 " + std::string(kPaged) + " 11\n");
    // The robot has asked the service for the chat.
    peer.waitFor(ServicePeer::packet(26));
    robot->write("get-chat-title 0 " + std::string(kLoaded) + " 12\n");
    const std::vector<std::string> title = robottest::waitLines(*robot, R"("ChanID":12,)");
    ASSERT_FALSE(title.empty());
    EXPECT_EQ(EventLine(title.front()).header("Event"), "ChatTitle");
    EXPECT_EQ(EventLine(title.front()).header("Error"), "<none>");
    // The other chat still waits for its description.
    EXPECT_TRUE(answersOn(robot->out(), 11).empty()) << robot->out();
    robot->write("quit\n");
    robot->closeInput();
    EXPECT_EQ(robot->wait(), 0) << robot->err();
    const std::vector<std::string> other = answersOn(robot->out(), 11);
    ASSERT_EQ(other.size(), 1u) << robot->out();
    EXPECT_EQ(EventLine(other.front()).header("Error"), "the session ended before the chat was described");
}

} // namespace
