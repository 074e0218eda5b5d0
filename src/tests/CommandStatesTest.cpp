// Robot commands in every state of the session, through the built program
// against the service stand-in: before any CONNECT, in the same write as
// CONNECT or RECONNECT, while the service cannot be reached before the first
// login, logged in, and after the service dropped the session. Each command
// that takes a context id is answered exactly once on that context, with its
// own answer event (the chat commands that answer nothing: nothing), and the
// robot then logs in and sends a message. A command given before the first
// login waits for it: persona 0 is the account that logs in. A command that
// reads what the service sends only after the login (the contacts, a chat's
// description) waits for that too, and is answered once all the same.
#include "EventLine.h"
#include "EventStreamCheck.h"
#include "RobotProcess.h"
#include "support/ServicePeer.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using robottest::answersOn;
using robottest::EventLine;
using robottest::kConnected;
using robottest::RobotProcess;
using robottest::replaced;
using support::ServicePeer;
using testing::HasSubstr;

namespace {

// Alice (1001, the robot's account) and Bob (1002) share this private chat.
constexpr const char* kChat = "E903000000000000EA03000000000000";

// A command of the table, its context id added last (or before the
// arguments that follow it), and the answer event it gets on that context:
// when it runs, and when it is refused unrun; empty for none.
struct Row
{
    std::string command; // "%" stands for the context id
    const char* whenRun;
    const char* whenRefused;
    bool persona = true; // names a persona, so waits for the login
};

const std::vector<Row> kRows = {
    {"send-message 0 CHAT % <<json\n{\"text\":\"row\"}", "ChatMessageObjectId", "ChatMessageFailed"},
    // A message the chat never holds: the forward waits for the chat's
    // description and is then refused on its context (a found one would
    // be answered in the chat, not on the context).
    {"forward-message 0 4242 CHAT CHAT %", "ChatMessageFailed", "ChatMessageFailed"},
    {"get-message-status 0 1 CHAT %", "ChatMessageStatus", "ChatMessageStatus"},
    {"delete-message 0 CHAT 1 %", "", ""},
    {"wipe-message 0 CHAT 1 %", "", ""},
    {"typing-indicator 0 CHAT 5 %", "", ""},
    {"open-chat 0 CHAT %", "", ""},
    {"get-chat-title 0 CHAT %", "ChatTitle", "ChatTitle"},
    {"get-history-item 0 CHAT 0 %", "ChatHistoryItem", "ChatHistoryItem"},
    {"get-history-bulk 0 CHAT 0 % 3", "ChatHistoryBulk", "ChatHistoryBulk"},
    {"get-contact 0 1002 %", "ContactItem", "ContactItem"},
    {"lookup-phone-number +15550100 %", "PhoneNumberInfo", "PhoneNumberInfo", false},
};

// The commands with an answer event of their own: they must never get the
// context-less Error instead.
const std::vector<std::string> kOwnAnswer = {"SEND-MESSAGE",   "FORWARD-MESSAGE", "GET-MESSAGE-STATUS",
                                             "GET-CHAT-TITLE", "GET-HISTORY-ITEM", "GET-HISTORY-BULK",
                                             "GET-CONTACT",    "LOOKUP-PHONE-NUMBER"};

enum class State
{
    BeforeConnect,       // no client: refused at once
    WithConnect,         // in CONNECT's write: they wait for the login
    WithReconnect,       // in RECONNECT's write: they wait for the new login
    UnreachableAtFirst,  // the first login does not come in time: refused
    LoggedIn,
    Dropped,             // logged in once, then the service went away
};

struct StateCase
{
    const char* name;
    State state;
    uint32_t firstContext;
    const char* reason; // the Error of a refused command; empty: they run
};

class RobotCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t"})");
        peer.command(R"({"cmd":"directory_user","uid":1002,"name":"Bob"})");
        std::string messages;
        for (int i = 1; i <= 5; ++i)
            messages += (i > 1 ? "," : "") + std::string(R"({"from":1002,"to":1001,"text":"m)") +
                        std::to_string(i) + "\"}";
        peer.command(std::string(R"({"cmd":"history","chat":")") + kChat + R"(","messages":[)" + messages + "]}");
    }

    void start(const std::string& environment)
    {
        robot = std::make_unique<RobotProcess>(robottest::Shell{},
                                               environment + " PELLQUIST_RECONNECT_SCALE=0.05 exec \"$0\" -");
    }
    std::string connectLine(const char* command = "connect") const { return robottest::connectLine(peer.port(), command); }
    // Every row's line, with its context id.
    std::string commands(uint32_t firstContext) const
    {
        std::string out;
        for (size_t i = 0; i < kRows.size(); ++i)
            out += replaced(replaced(kRows[i].command, "CHAT", kChat), "%", std::to_string(firstContext + i)) + "\n";
        return out;
    }
    // The robot has noticed that the service is gone.
    void waitUntilUnreachable()
    {
        ASSERT_TRUE(robot->waitForErr("DVL Connection changed to: 0")) << robot->err();
    }

    // The first answer on the context, once it has come.
    EventLine waitAnswer(uint32_t context)
    {
        std::vector<std::string> lines;
        support::waitUntil([&] {
            lines = answersOn(robot->out(), context);
            return !lines.empty() || robot->outputEnded();
        });
        EXPECT_FALSE(lines.empty()) << "no answer on " << context << "\n" << robot->out() << robot->err();
        return EventLine(lines.empty() ? "{}" : lines.front());
    }

    ServicePeer peer;
    std::unique_ptr<RobotProcess> robot;
};

class RobotCommandStates : public RobotCommands, public ::testing::WithParamInterface<StateCase>
{
};

TEST_P(RobotCommandStates, EachCommandIsAnsweredOnceOnItsContextAndTheRobotThenSends)
{
    const StateCase& c = GetParam();
    const bool refused = c.reason[0] != '\0';
    // Short where nothing has to come in time: the refusals of a first login
    // that does not come, and the history and look-ups of a dropped session.
    const bool shortWaits = c.state == State::UnreachableAtFirst || c.state == State::Dropped;
    start(shortWaits ? "PELLQUIST_HISTORY_TIMEOUT_MS=1500 PELLQUIST_LOOKUP_TIMEOUT_MS=1500" : "");
    switch (c.state) {
    case State::BeforeConnect:
        robot->write(commands(c.firstContext));
        break;
    case State::WithConnect:
        robot->write(connectLine() + commands(c.firstContext));
        break;
    case State::WithReconnect:
        robot->write(connectLine());
        ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
        robot->write(connectLine("reconnect") + commands(c.firstContext));
        break;
    case State::UnreachableAtFirst:
        peer.command(R"({"cmd":"upgrade","close":true})");
        robot->write(connectLine());
        waitUntilUnreachable();
        robot->write(commands(c.firstContext));
        break;
    case State::LoggedIn:
        robot->write(connectLine());
        ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
        robot->write(commands(c.firstContext));
        break;
    case State::Dropped:
        robot->write(connectLine());
        ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
        peer.command(R"({"cmd":"upgrade","close":true})");
        peer.command(R"({"cmd":"drop"})");
        waitUntilUnreachable();
        robot->write(commands(c.firstContext));
        break;
    }
    // Every row with an answer gets it.
    for (size_t i = 0; i < kRows.size(); ++i) {
        const char* expected = refused ? kRows[i].whenRefused : kRows[i].whenRun;
        if (expected[0] == '\0')
            continue;
        const EventLine answer = waitAnswer(c.firstContext + uint32_t(i));
        EXPECT_EQ(answer.header("Event"), expected) << kRows[i].command;
        if (refused && (kRows[i].persona || c.state == State::BeforeConnect)) {
            EXPECT_EQ(answer.header("Error"), c.reason) << kRows[i].command;
        }
    }
    // Then the robot logs in (again) and a message goes out.
    if (c.state == State::BeforeConnect)
        robot->write(connectLine());
    if (c.state == State::UnreachableAtFirst || c.state == State::Dropped)
        peer.command(R"({"cmd":"upgrade"})");
    const size_t logins = c.state == State::WithReconnect || c.state == State::Dropped ? 2 : 1;
    robottest::waitLines(*robot, kConnected, logins);
    robot->write(std::string("send-message 0 ") + kChat + " 999 <<json\n{\"text\":\"after\",\"wait\":true}\n");
    robottest::waitLines(*robot, R"("Event":"ChatMessageSent","ChanID":999,)");
    peer.waitFor([](const JSON::Object& r) {
        return ServicePeer::packet(18)(r) && ServicePeer::text(r, 15) == "after";
    });

    robot->write("quit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    const std::string out = robot->out();
    for (const std::string& item : robotest::checkStream(out))
        ASSERT_EQ(item.rfind("J ", 0), 0u) << item;
    for (size_t i = 0; i < kRows.size(); ++i) {
        const uint32_t context = c.firstContext + uint32_t(i);
        const char* expected = refused ? kRows[i].whenRefused : kRows[i].whenRun;
        EXPECT_EQ(answersOn(out, context).size(), expected[0] == '\0' ? 0u : 1u) << kRows[i].command << "\n" << out;
    }
    for (const std::string& command : kOwnAnswer)
        EXPECT_THAT(out, testing::Not(HasSubstr(R"("OpInfo":")" + command + "\""))) << out;
    EXPECT_THAT(robot->err(), testing::Not(HasSubstr("Zero objects was resolved")));
}

INSTANTIATE_TEST_SUITE_P(
    States, RobotCommandStates,
    testing::Values(StateCase{"BeforeConnect", State::BeforeConnect, 100, "the robot is not connected"},
                    StateCase{"WithConnect", State::WithConnect, 200, ""},
                    StateCase{"WithReconnect", State::WithReconnect, 300, ""},
                    StateCase{"UnreachableAtFirst", State::UnreachableAtFirst, 400,
                              "the robot did not log in within 1500 ms"},
                    StateCase{"LoggedIn", State::LoggedIn, 500, ""},
                    StateCase{"Dropped", State::Dropped, 600, ""}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// A user's first steps: CONNECT to a service that is not reachable yet, at
// once a chat's title and a history item; the service comes up later. The
// commands wait for the login and are answered once, for the account that
// logged in, and a message sent afterwards is sent.
TEST_F(RobotCommands, BeforeTheFirstLoginRunOnceTheServiceComes)
{
    peer.command(R"({"cmd":"upgrade","close":true})");
    start("");
    robot->write(connectLine());
    robot->write(std::string("get-chat-title 0 ") + kChat + " 11\nget-history-item 0 " + kChat + " 0 12\n");
    // The robot has tried and failed at least twice before the service comes.
    peer.waitFor(ServicePeer::event("closed"));
    peer.waitFor(ServicePeer::event("closed"));
    peer.command(R"({"cmd":"upgrade"})");
    ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
    const EventLine title = waitAnswer(11);
    EXPECT_EQ(title.header("Event"), "ChatTitle");
    EXPECT_FALSE(title.has("Error")) << title.header("Error");
    const EventLine item = waitAnswer(12);
    EXPECT_EQ(item.header("Event"), "ChatHistoryItem");
    EXPECT_EQ(item.header("Status"), "found");
    EXPECT_EQ(item.number("PersonaUID"), 1001u);
    robot->write(std::string("send-message 0 ") + kChat + " 13 <<json\n{\"text\":\"hello\",\"wait\":true}\n");
    robottest::waitLines(*robot, R"("Event":"ChatMessageSent","ChanID":13,)");
    peer.waitFor([](const JSON::Object& r) {
        return ServicePeer::packet(18)(r) && ServicePeer::text(r, 15) == "hello";
    });
    robot->write("quit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    EXPECT_EQ(answersOn(robot->out(), 11).size(), 1u) << robot->out();
    EXPECT_EQ(answersOn(robot->out(), 12).size(), 1u) << robot->out();
    EXPECT_THAT(robot->err(), testing::Not(HasSubstr("Zero objects was resolved")));
}

// The stand-in holds its answers to the robot's synchronisations of the
// address book until released; the address book holds Bob and the number of
// a desk.
void holdContacts(ServicePeer& peer)
{
    peer.command(R"({"cmd":"contacts_answer","chunks":[{"version":3,"records":[)"
                 R"({"contact_id":7,"user_id":1002,"first":"Bob","last":"Stone"},)"
                 R"({"contact_id":8,"user_id":72057609589162503,"first":"Desk",)"
                 R"("numbers":[{"e164":"15551234567","country":"US"}]}]}]})");
    peer.command(R"({"cmd":"rule","match":{"type":"ContactCmd","subtype":1},"withhold":true,"count":0})");
}

// GET-CONTACT in CONNECT's write: the contacts come after the login (here
// only once the test lets them go, after Connected), and the command answers
// from them once they have come. Commands that need no contacts do not wait
// for them; a later GET-CONTACT answers after the earlier one.
TEST_F(RobotCommands, GetContactWithConnectAnswersOnceTheContactsHaveCome)
{
    holdContacts(peer);
    start("");
    robot->write(connectLine() + "get-contact 0 1002 21\nsend-message 0 " + kChat +
                 " 22 <<json\n{\"text\":\"meanwhile\",\"wait\":true}\nget-contact 0 1005 23\n"
                 "get-contact 0 72057609589162503 24\n");
    ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
    peer.waitFor(ServicePeer::event("withheld"));
    // The message goes while the contacts are held.
    robottest::waitLines(*robot, R"("Event":"ChatMessageSent","ChanID":22,)");
    peer.command(R"({"cmd":"release"})");
    const EventLine bob = waitAnswer(21);
    EXPECT_EQ(bob.header("Event"), "ContactItem");
    EXPECT_EQ(bob.header("Status"), "found");
    EXPECT_EQ(bob.number("ContactUID"), 1002u);
    EXPECT_EQ(bob.header("DisplayName"), "Bob");
    EXPECT_FALSE(bob.has("Error")) << bob.header("Error");
    const EventLine stranger = waitAnswer(23);
    EXPECT_EQ(stranger.header("Status"), "not-found");
    EXPECT_FALSE(stranger.has("Error")) << stranger.header("Error");
    const EventLine desk = waitAnswer(24);
    EXPECT_EQ(desk.header("Status"), "found");
    EXPECT_EQ(desk.number("ContactUID"), 72057609589162503u);
    EXPECT_EQ(desk.header("PhoneNumbers"), R"([{"value":"+15551234567","country":"","display":"+15551234567"}])");
    robot->write("quit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    const std::string out = robot->out();
    EXPECT_LT(out.find(R"("ChanID":21,)"), out.find(R"("ChanID":23,)")) << out;
    EXPECT_LT(out.find(R"("ChanID":23,)"), out.find(R"("ChanID":24,)")) << out;
    for (uint32_t context : {21u, 23u, 24u})
        EXPECT_EQ(answersOn(out, context).size(), 1u) << context << "\n" << out;
}

// GET-CHAT-TITLE in CONNECT's write answers from the chat's description,
// which the robot gets from the service after the login: a chat's title; a
// chat the persona is not a member of, and one the service describes nothing
// of, InvalidChat alone.
TEST_F(RobotCommands, GetChatTitleWithConnectAnswersFromTheChatsDescription)
{
    struct Case
    {
        const char* chat;
        const char* directory; // the stand-in's record of it
        const char* event;
        const char* title;
    };
    const Case cases[] = {
        {"0100000000000000AA00000000000000", R"("title":"Team","members":[1001,1002])", "ChatTitle", "Team"},
        {"0200000000000000AA00000000000000", R"("title":"Closed","members":[1002])", "InvalidChat", ""},
        {"0300000000000000AA00000000000000", R"("silent":true)", "InvalidChat", ""},
        {"0400000000000000AA00000000000000", R"("title":"Later","members":[1001])", "ChatTitle", "Later"},
    };
    std::string lines = connectLine();
    uint32_t context = 30;
    for (const Case& c : cases) {
        peer.command(std::string(R"({"cmd":"directory_chat","chat":")") + c.chat + "\"," + c.directory + "}");
        lines += std::string("get-chat-title 0 ") + c.chat + " " + std::to_string(++context) + "\n";
    }
    start("");
    robot->write(lines);
    ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
    context = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chat);
        const EventLine answer = waitAnswer(++context);
        EXPECT_EQ(answer.header("Event"), c.event);
        EXPECT_EQ(answer.header("ChatID"), c.chat);
        if (std::string(c.event) == "ChatTitle") {
            EXPECT_EQ(answer.body(), c.title);
        }
    }
    robot->write("quit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    // Each is answered once; each waits for its own chat only, so the
    // answers come as their chats are described, not in the commands' order.
    const std::string out = robot->out();
    for (context = 31; context <= 30 + std::size(cases); ++context)
        EXPECT_EQ(answersOn(out, context).size(), 1u) << context << "\n" << out;
}

// The contacts do not come: GET-CONTACT, given once the robot has logged
// in, is answered once, when the login wait's time is up, with the reason.
TEST_F(RobotCommands, GetContactIsAnsweredWithTheReasonWhenTheContactsDoNotCome)
{
    holdContacts(peer);
    start("PELLQUIST_HISTORY_TIMEOUT_MS=1500");
    robot->write(connectLine());
    ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
    peer.waitFor(ServicePeer::event("withheld"));
    robot->write("get-contact 0 1002 41\nget-contact 0 1005 42\n");
    for (uint32_t context : {41u, 42u}) {
        const EventLine answer = waitAnswer(context);
        EXPECT_EQ(answer.header("Event"), "ContactItem");
        EXPECT_EQ(answer.header("Status"), "not-found");
        EXPECT_EQ(answer.header("Error"), "the contacts were not loaded within 1500 ms");
    }
    // Contacts that come later answer nothing more; a command given then
    // answers from them.
    peer.command(R"({"cmd":"release"})");
    ASSERT_TRUE(robot->waitForErr("contacts ready")) << robot->err();
    robot->write("get-contact 0 1002 43\nquit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    const std::string out = robot->out();
    for (uint32_t context : {41u, 42u, 43u})
        EXPECT_EQ(answersOn(out, context).size(), 1u) << context << "\n" << out;
    EXPECT_EQ(EventLine(answersOn(out, 43).at(0)).header("Status"), "found") << out;
}

// QUIT while commands wait for data that comes after the login: each is
// answered once, with the reason, before the program ends.
TEST_F(RobotCommands, QuitAnswersTheCommandsWaitingForTheirData)
{
    holdContacts(peer);
    peer.command(R"({"cmd":"directory_chat","chat":"0100000000000000AA00000000000000","title":"Team",)"
                 R"("members":[1001,1002]})");
    start("");
    robot->write(connectLine());
    ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
    // From now on the service describes nothing: the chat is asked for, and
    // its description held.
    peer.command(R"({"cmd":"rule","match":{"type":"ResolveRequest"},"withhold":true,"count":0})");
    robot->write("get-contact 0 1002 51\nget-chat-title 0 0100000000000000AA00000000000000 52\n");
    // The robot asks for the chat's description: the commands are waiting.
    peer.waitFor(ServicePeer::event("withheld"));
    peer.waitFor(ServicePeer::event("withheld"));
    robot->write("quit\n");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    const EventLine contact = waitAnswer(51);
    EXPECT_EQ(contact.header("Event"), "ContactItem");
    EXPECT_EQ(contact.header("Status"), "not-found");
    EXPECT_EQ(contact.header("Error"), "the session ended before the contacts were loaded");
    const EventLine title = waitAnswer(52);
    EXPECT_EQ(title.header("Event"), "ChatTitle");
    EXPECT_EQ(title.body(), "");
    EXPECT_EQ(title.header("Error"), "the session ended before the chat was described");
    const std::string out = robot->out();
    for (uint32_t context : {51u, 52u})
        EXPECT_EQ(answersOn(out, context).size(), 1u) << context << "\n" << out;
}

} // namespace
