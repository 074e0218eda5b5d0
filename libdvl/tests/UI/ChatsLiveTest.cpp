// Two accounts against one service stand-in, in the same private and group
// chats: each client opens the chat, and what one account does there (a
// message, a wipe, a publish, read marks, the unread mark, mute, renames,
// joins, kicks, leaves, shared history, a new group chat, an upgraded
// private chat, typing and call-state notifications) reaches the service
// as its packet and the other account's model through the relay.
//
// The chat actions that carry an operation to the service are still the
// least bodies (they record their run and send nothing); each case
// therefore runs the operation on the model and then makes the core call
// that its action makes (sendOnCore).

#include "UIHarness.h"

#include "DVL/BaseChat.h"
#include "DVL/Client.h"
#include "DVL/ConfInvite.h"
#include "DVL/ClientImpl.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Chats/AMember.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UserChatID.h"
#include "JSON/Array.h"
#include "Log/Log.h"
#include "ZWT/PKT/RoomPackets.h"
#include "support/LogCapture.h"
#include "support/ServicePeer.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using DVL::UserChatID;
using DVL::UI::AChat;
using DVL::UI::AMessage;
using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;
using Trace = std::vector<std::string>;

constexpr uint64_t kAlice = 1001, kBob = 1002, kCy = 1003;
const ZWT::ChatID kPrivate = ZWT::ChatID::privateChat(kAlice, kBob);
const ZWT::ChatID kTeam(0x1000000000000A01ull, 0x42);

std::string textOf(const AMessage& m) { return std::string(m.text().c_str(), static_cast<size_t>(m.text().length())); }

// Records its hooks as short lines (UI thread only).
class LiveChat : public AChat
{
public:
    using AChat::AChat;

    void onNewMessage(AMessage* m, bool) override
    {
        if (m->kind() == DVL::UI::MessageInfo::MESSAGE)
            trace.push_back("new " + textOf(*m) + " from " + std::to_string(m->senderUid()));
        else
            trace.push_back("entry " + std::to_string(m->kind()));
    }
    void onMessageChanged(AMessage* m, bool) override { trace.push_back("changed " + textOf(*m)); }
    void onMessageRemoved(AMessage* m) override { trace.push_back("removed " + textOf(*m)); }
    void onMemberAdded(DVL::UI::AMember* m, uint32_t) override { trace.push_back("added " + std::to_string(m->uid())); }
    void onMemberRemoved(DVL::UI::AMember* m) override { trace.push_back("gone " + std::to_string(m->uid())); }
    void onMemberMRSChanged(DVL::UI::AMember* m) override { trace.push_back("mrs " + std::to_string(m->uid())); }
    void onMemberTyping(DVL::UI::AMember* m) override { trace.push_back("typing " + std::to_string(m->uid())); }
    void onMemberCallState(uint64_t uid, uint32_t state) override
    {
        trace.push_back("call-state " + std::to_string(uid) + " " + std::to_string(state));
    }
    void onTitleChanged() override { trace.push_back("title " + profile().title); }
    void onInfoChanged() override { trace.push_back("info"); }

    Trace trace;
};

class LiveChatsList : public DVL::UI::AChatsList
{
public:
    using AChatsList::AChatsList;
    AChat* createChat(DVL::UI::AChatInfo* info) override { return new LiveChat(info, owner()); }
};

class LivePersona : public uitest::TestPersona
{
public:
    using TestPersona::TestPersona;

protected:
    DVL::UI::BaseChatsList* createChatsList() override { return new LiveChatsList(netClient()); }
};

// One account's client on its own NET and UI loops.
struct Account
{
    explicit Account(uint64_t uid) : uid(uid), h(nullptr, models()) {}

    static TestClient::ModelFactories models()
    {
        TestClient::ModelFactories out;
        out.persona = [](DVL::UI::NetClient& nc, uint64_t account) -> DVL::UI::APersona* {
            return new LivePersona(nc, account);
        };
        return out;
    }

    DVL::UI::AChatsList& list() { return *static_cast<DVL::UI::AChatsList*>(h.client().mainPersona()->chatsList()); }

    // The chat of the list, made from the service's information on first
    // use. UI thread.
    LiveChat* chat(const ZWT::ChatID& id) { return static_cast<LiveChat*>(list().findOrCreateChat(id, false)); }

    // Runs the step with the chat on the UI thread; returns its answer.
    template <class Fn>
    auto with(const ZWT::ChatID& id, Fn fn)
    {
        return h.ui().run([&] { return fn(*chat(id)); });
    }

    // Waits until the chat's trace holds the line.
    bool sees(const ZWT::ChatID& id, const std::string& line)
    {
        return support::waitUntil([&] {
            return with(id, [&](LiveChat& c) { return std::find(c.trace.begin(), c.trace.end(), line) != c.trace.end(); });
        });
    }

    // Opens the chat and waits for its core handle.
    void open(const ZWT::ChatID& id)
    {
        with(id, [](LiveChat& c) {
            c.tryOpenChat(false);
            return 0;
        });
        ASSERT_TRUE(support::waitUntil([&] { return with(id, [](LiveChat& c) { return c.isOpen(); }); }))
            << "account " << uid;
    }

    const uint64_t uid;
    Harness h;
};

// The core call an operation's action makes, on the open chat (UI thread).
void sendOnCore(AChat& chat, const std::function<void(DVL::BaseChat&)>& call)
{
    ASSERT_TRUE(chat.core()) << chat.logName() << " is not open";
    call(*chat.core());
}

DVL::GroupChat& group(DVL::BaseChat& core) { return static_cast<DVL::GroupChat&>(core); }

// The queued actions of a chat as "Name(args)".
Trace queued(const AChat& chat)
{
    Trace out;
    for (DVL::UI::ChatAction* action = chat.firstAction(); action; action = action->next)
        out.push_back(std::string(action->name()) + "(" + action->args() + ")");
    return out;
}

class ChatsLive : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        uitest::fillPacketTables();
        s_peer = new ServicePeer;
        for (const char* command : {R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})",
                                    R"({"cmd":"account","name":"bob","uid":1002,"token":"t2"})",
                                    R"({"cmd":"directory_user","uid":1001,"name":"Alice"})",
                                    R"({"cmd":"directory_user","uid":1002,"name":"Bob"})",
                                    R"({"cmd":"directory_user","uid":1003,"name":"Cy"})"})
            s_peer->command(command);
        s_peer->command(R"({"cmd":"directory_chat","chat":")" + kPrivate.toHex() +
                        R"(","version":1,"members":[1001,1002]})");
    }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }

    void SetUp() override
    {
        peer().skipAll();
        peer().command(R"({"cmd":"shared_chat","chat":")" + kTeam.toHex() +
                       R"(","title":"Team","version":1,"members":[1001,1002]})");
        connect(alice, "alice", "t1");
        connect(bob, "bob", "t2");
    }

    static ServicePeer& peer() { return *s_peer; }

    static void connect(Account& account, const char* login, const char* token)
    {
        account.h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer().port(), login, token), true); });
        ASSERT_TRUE(support::waitUntil([&] { return account.h.client().readyCount.load() == 1; })) << login;
    }

    // Both clients have the chat open.
    void openBoth(const ZWT::ChatID& id)
    {
        alice.open(id);
        bob.open(id);
    }

    // Alice sends the text; both see it (the echo and the relay); its id.
    uint64_t aliceSays(const ZWT::ChatID& id, const std::string& text)
    {
        alice.with(id, [&](LiveChat& c) {
            sendOnCore(c, [&](DVL::BaseChat& core) { core.sendText(text, {}, 0); });
            return 0;
        });
        const std::string line = "new " + text + " from " + std::to_string(kAlice);
        EXPECT_TRUE(bob.sees(id, line)) << line;
        EXPECT_TRUE(alice.sees(id, line)) << line;
        return bob.with(id, [&](LiveChat& c) {
            const AMessage* last = c.messages().newest();
            return last && textOf(*last) == text ? last->id() : 0;
        });
    }

    // The next relay record of the packet type, from the account.
    const JSON::Object& relayed(const char* type, uint64_t from)
    {
        return peer().waitFor([=](const JSON::Object& r) {
            return r.getString("ev", "") == "relay" && r.getString("type", "") == type && r.getUInt64("from", 0) == from;
        });
    }

    static ServicePeer* s_peer;
    Account alice{kAlice};
    Account bob{kBob};
};

ServicePeer* ChatsLive::s_peer = nullptr;

TEST_F(ChatsLive, PrivateChatOpenSendAndEchoReachBothClients)
{
    openBoth(kPrivate);
    // Each client loaded the chat once, naming the other as the peer.
    for (uint64_t peerUid : {kBob, kAlice}) {
        const JSON::Object& load = peer().waitFor(ServicePeer::packet(12));
        EXPECT_EQ(ServicePeer::fixed(load, "peer_uid"), peerUid);
    }
    const uint64_t id = aliceSays(kPrivate, "hello bob");
    ASSERT_NE(id, 0u);
    const JSON::Object& relay = relayed("ChatMessage", kAlice);
    EXPECT_EQ(relay.getString("chat", ""), kPrivate.toHex());
    // Alice's echo is her own message under the same server id.
    EXPECT_EQ(alice.with(kPrivate, [&](LiveChat& c) {
        AMessage* m = c.messages().findMessage(id);
        return m ? std::to_string(m->isOwn()) + " " + textOf(*m) : std::string("none");
    }),
              "1 hello bob");
    // And Bob answers.
    bob.with(kPrivate, [](LiveChat& c) {
        sendOnCore(c, [](DVL::BaseChat& core) { core.sendText("hi alice", {}, 0); });
        return 0;
    });
    EXPECT_TRUE(alice.sees(kPrivate, "new hi alice from " + std::to_string(kBob)));
}

// ---- operations on a message and on the chat's settings: the model's
// step, the packet at the service and what the other client sees

struct Operation
{
    const char* name;
    bool bobActs;                                          // else Alice
    std::function<std::string(AChat&, uint64_t)> model;   // the model's step; what it queued or changed
    std::function<void(DVL::BaseChat&, uint64_t)> core;    // its action's core call
    const char* expectModel;                                // what the model step answers
    const char* record;                                     // the stand-in's record: "relay:<type>" or an ev
    const char* otherSees;                                  // the other client's trace line ("" none)
    std::function<void(const JSON::Object&, uint64_t)> checkRecord = nullptr;
};

void PrintTo(const Operation& op, std::ostream* out) { *out << op.name; }

std::string idText(uint64_t id) { return std::to_string(id >> 32) + "." + std::to_string(static_cast<uint32_t>(id)); }

// The queued action's text with the message id written as "ID".
std::string lastQueued(const AChat& chat, uint64_t id)
{
    const Trace all = queued(chat);
    std::string out = all.empty() ? "" : all.back();
    const std::string text = idText(id);
    if (const size_t at = out.find(text); at != std::string::npos)
        out.replace(at, text.size(), "ID");
    return out;
}

class MessageOps : public ChatsLive, public ::testing::WithParamInterface<Operation>
{
};

TEST_P(MessageOps, ReachTheServiceAndTheOtherClient)
{
    const Operation& op = GetParam();
    openBoth(kPrivate);
    const uint64_t id = aliceSays(kPrivate, std::string("about ") + op.name);
    ASSERT_NE(id, 0u);
    peer().skipAll();
    Account& actor = op.bobActs ? bob : alice;
    Account& other = op.bobActs ? alice : bob;
    const std::string changed = actor.with(kPrivate, [&](LiveChat& c) {
        const std::string answer = op.model(c, id);
        sendOnCore(c, [&](DVL::BaseChat& core) { op.core(core, id); });
        return answer;
    });
    EXPECT_EQ(changed, op.expectModel);
    const std::string record = op.record;
    if (record.rfind("relay:", 0) == 0) {
        const JSON::Object& relay = relayed(record.substr(6).c_str(), actor.uid);
        EXPECT_EQ(relay.getString("chat", ""), kPrivate.toHex());
    } else {
        const JSON::Object& seen = peer().waitFor(ServicePeer::event(record.c_str()));
        EXPECT_EQ(seen.getString("chat", ""), kPrivate.toHex());
        EXPECT_EQ(seen.getUInt64("uid", 0), actor.uid);
        if (op.checkRecord)
            op.checkRecord(seen, id);
    }
    if (*op.otherSees == '\0')
        return;
    std::string line = op.otherSees;
    if (const size_t at = line.find("ID"); at != std::string::npos)
        line.replace(at, 2, idText(id));
    EXPECT_TRUE(other.sees(kPrivate, line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageOps,
    ::testing::Values(
        Operation{"Wipe", false,
                  [](AChat& c, uint64_t id) {
                      c.wipeMessage(id);
                      const AMessage* m = c.messages().findMessage(id);
                      return std::to_string(m && (m->flags() & AMessage::WIPED)) + " " + lastQueued(c, id);
                  },
                  [](DVL::BaseChat& core, uint64_t id) { core.wipeMessage(id, 0, false); },
                  "1 WipeMessageAction(ID)", "relay:ChatMessage", "removed about Wipe"},
        Operation{"Publish", false,
                  [](AChat& c, uint64_t id) {
                      c.publishMessage(id);
                      return lastQueued(c, id);
                  },
                  [](DVL::BaseChat& core, uint64_t id) { core.publishMessage(id, 0); },
                  "PublishMessageAction(ID)", "relay:ChatMessage", "changed about Publish"},
        Operation{"MarkRead", true,
                  [](AChat& c, uint64_t id) {
                      c.markAsRead(id);
                      return std::to_string(c.messages().ownMRS() == id);
                  },
                  [](DVL::BaseChat& core, uint64_t id) { core.sendReadStatus(id); },
                  "1", "relay:MessageReadStatus", "mrs 1002"},
        Operation{"MarkUnread", false,
                  [](AChat& c, uint64_t id) {
                      c.markAsUnread();
                      return std::to_string(c.isMarkedUnread()) + " " + lastQueued(c, id);
                  },
                  [](DVL::BaseChat& core, uint64_t id) { core.markAsUnread(id, 0); },
                  "1 MarkAsUnread(ID)", "unread_mark", "",
                  [](const JSON::Object& mark, uint64_t id) { EXPECT_EQ(mark.getUInt64("mark", 0), id); }},
        Operation{"Mute", false,
                  [](AChat& c, uint64_t id) {
                      c.setMuted(true, true);
                      return std::to_string(c.isMuted()) + " " + lastQueued(c, id);
                  },
                  [](DVL::BaseChat& core, uint64_t) {
                      // Mode bits 1 mute, subtype 1, for the chat and its tag.
                      core.impl().client().sendPacket(
                          new ZWT::PKT::ChatConfig(core.getChatID(), core.getTag(), 1, 0, 1, 0, 0, 0), 0);
                  },
                  "1 ConfigChatAction(mute=1)", "chat_config", "",
                  [](const JSON::Object& config, uint64_t) {
                      EXPECT_TRUE(config.getBool("mute", false));
                      EXPECT_EQ(config.getUInt64("subtype", 0), 1u);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the group chat: renames and membership

struct GroupStep
{
    const char* name;
    bool bobActs;
    std::function<std::string(AChat&)> model;
    std::function<void(DVL::GroupChat&)> core;
    const char* expectModel;
    const char* relay;     // the relayed packet type
    const char* otherSees; // the other client's trace line
    bool cyInRoom = true; // Cy is a member before the step
};

void PrintTo(const GroupStep& step, std::ostream* out) { *out << step.name; }

class GroupOps : public ChatsLive, public ::testing::WithParamInterface<GroupStep>
{
};

TEST_P(GroupOps, ReachTheServiceAndTheOtherClient)
{
    const GroupStep& step = GetParam();
    if (step.cyInRoom) {
        peer().command(R"({"cmd":"shared_chat","chat":")" + kTeam.toHex() +
                       R"(","title":"Team","version":1,"members":[1001,1002,1003]})");
    }
    openBoth(kTeam);
    peer().skipAll();
    Account& actor = step.bobActs ? bob : alice;
    Account& other = step.bobActs ? alice : bob;
    const std::string changed = actor.with(kTeam, [&](LiveChat& c) {
        const std::string answer = step.model(c);
        sendOnCore(c, [&](DVL::BaseChat& core) { step.core(group(core)); });
        return answer;
    });
    EXPECT_EQ(changed, step.expectModel);
    const JSON::Object& relay = relayed(step.relay, actor.uid);
    EXPECT_EQ(relay.getString("chat", ""), kTeam.toHex());
    EXPECT_TRUE(other.sees(kTeam, step.otherSees)) << step.otherSees;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GroupOps,
    ::testing::Values(
        GroupStep{"Rename", false,
                  [](AChat& c) {
                      c.setTitle("Renamed");
                      return c.profile().title + " " + lastQueued(c, 0);
                  },
                  [](DVL::GroupChat& core) { core.setSubject("Renamed", std::nullopt, 0); },
                  "Renamed RenameChatAction(Renamed)", "RoomUpdate", "title Renamed"},
        GroupStep{"Join", false,
                  [](AChat& c) {
                      c.addMember(kCy, false);
                      return lastQueued(c, 0);
                  },
                  [](DVL::GroupChat& core) { core.join(kCy, 0); }, "JoinChatAction(1003)", "RoomJoin", "entry 1",
                  false},
        GroupStep{"Kick", false,
                  [](AChat& c) {
                      c.kickMember(kCy);
                      return lastQueued(c, 0);
                  },
                  [](DVL::GroupChat& core) { core.kick(kCy, 0); }, "KickChatMemberAction(1003)", "RoomKick",
                  "entry 2"},
        GroupStep{"Leave", true,
                  [](AChat& c) {
                      c.leave();
                      return lastQueued(c, 0);
                  },
                  [](DVL::GroupChat& core) { core.leave(0); }, "LeaveChatAction()", "RoomLeave", "entry 2"},
        GroupStep{"ShareHistory", false,
                  [](AChat& c) {
                      c.shareHistory(kBob);
                      return lastQueued(c, 0);
                  },
                  [](DVL::GroupChat& core) { core.shareHistory(kBob, 0); }, "ShareHistoryAction(1002)",
                  "ShareHistory", "entry 5"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- chats made by a client: a new group chat and an upgraded private chat

TEST_F(ChatsLive, NewGroupChatAndUpgradedPrivateChatReachTheOtherClient)
{
    alice.open(kPrivate);
    peer().skipAll();
    const bool started = alice.h.ui().run([&] {
        return alice.list().createGroupChat({kBob}, "Fresh", nullptr) != nullptr;
    });
    ASSERT_TRUE(started);
    // The room start names the subject and Bob; both members get the room.
    const JSON::Object& start = peer().waitFor(ServicePeer::packet(13));
    EXPECT_EQ(ServicePeer::text(start, 3), "Fresh");
    const ZWT::ChatID fresh = DVL::parseChatID(relayed("RoomLaunch", kAlice).getString("chat", ""));
    ASSERT_FALSE(fresh.isZero());
    EXPECT_TRUE(support::waitUntil([&] { return bob.h.ui().run([&] { return bob.list().findChat(fresh) != nullptr; }); }));

    // The private chat grows into a group chat with Cy: the room start
    // names the private chat it came from.
    const bool upgraded = alice.with(kPrivate, [](LiveChat& c) { return c.upgradeToGroup({kCy}, "Three") != nullptr; });
    ASSERT_TRUE(upgraded);
    const JSON::Object& upgrade = peer().waitFor(ServicePeer::event("upgrade"));
    EXPECT_EQ(upgrade.getString("from", ""), kPrivate.toHex());
    const ZWT::ChatID three = DVL::parseChatID(upgrade.getString("to", ""));
    EXPECT_TRUE(support::waitUntil([&] { return bob.h.ui().run([&] { return bob.list().findChat(three) != nullptr; }); }));
}

// ---- notifications between the members: typing, call state, hand-over

TEST_F(ChatsLive, TypingAndCallStateReachTheOtherClient)
{
    openBoth(kPrivate);
    // Alice types: her chat announces it, Bob's member Alice types.
    alice.with(kPrivate, [](LiveChat& c) {
        c.setTyping(5);
        return 0;
    });
    const JSON::Object& typing = peer().waitFor([](const JSON::Object& r) {
        return r.getString("ev", "") == "packet" && r.getString("dir", "") == "in" && r.getUInt64("type", 0) == 19;
    });
    EXPECT_THAT(ServicePeer::text(typing, 15), ::testing::StartsWith("{\"type\":\"typing\", \"timeout\":"));
    EXPECT_EQ(relayed("NotifyMessage", kAlice).getString("chat", ""), kPrivate.toHex());
    EXPECT_TRUE(bob.sees(kPrivate, "typing 1001"));

    // A call in the chat, then Alice's state in it.
    alice.with(kPrivate, [](LiveChat& c) {
        sendOnCore(c, [](DVL::BaseChat& core) {
            DVL::ConfInvite invite;
            invite.callId = 77;
            invite.text3 = "conference";
            core.startCall(invite, 0);
        });
        return 0;
    });
    relayed("CnfInvite", kAlice);
    ASSERT_TRUE(support::waitUntil([&] { return bob.with(kPrivate, [](LiveChat& c) { return c.call() != nullptr; }); }))
        << "Bob's chat took no call from the invite";
    alice.with(kPrivate, [](LiveChat& c) {
        sendOnCore(c, [](DVL::BaseChat& core) {
            core.sendNotification("{\"type\":\"call_state\", \"call_id\":77, \"state\":\"JOINED\"}", false, 0);
        });
        return 0;
    });
    EXPECT_TRUE(bob.sees(kPrivate, "call-state 1001 2"));

    // Another member naming Bob's call in a hand-over does not end it there:
    // only the own account's devices hand a call over.
    support::LogCapture log(Log::WRN);
    alice.with(kPrivate, [](LiveChat& c) {
        sendOnCore(c, [](DVL::BaseChat& core) {
            core.sendNotification("{\"type\":\"transfer_call\", \"call\": 77, \"target\": \"device-2\"}", false, 0);
        });
        return 0;
    });
    ASSERT_TRUE(support::waitUntil([&] { return !log.matching("ignore transfer call 77 from 1001").empty(); }));
    EXPECT_TRUE(bob.with(kPrivate, [](LiveChat& c) { return c.call() != nullptr; }));
}

// A started chat filed under an id that already names another chat (the
// room came from the service before the start's answer): the other chat
// leaves the order before the list lets it go, and the order stays sound.
TEST(ChatsListRegister, StartedChatReplacesAnAnnouncedOne)
{
    uitest::fillPacketTables();
    Account alice{kAlice};
    const std::string order = alice.h.ui().run([&] {
        DVL::UI::AChatsList& list = alice.list();
        AChat* announced = list.findOrCreateChat(kTeam, false);
        RefObj::Ptr<DVL::UI::AChatInfo> info(new DVL::UI::AChatInfo(UserChatID{kTeam, kAlice}, 2));
        RefObj::Ptr<AChat> started(list.createChat(info.get()));
        started->initMembers();
        list.registerChat(started.get());
        // Another chat placed afterwards walks the whole order.
        list.findOrCreateChat(ZWT::ChatID(0x1000000000000B02ull, 0x43), false);
        std::string out = std::to_string(announced != nullptr) + " " + std::to_string(list.findChat(kTeam) == started.get());
        for (AChat* c = list.firstChat(); c; c = DVL::UI::BaseChatsList::links(c).next)
            out += " " + std::to_string(c == started.get()) + std::to_string(DVL::UI::BaseChatsList::links(c).position);
        return out;
    });
    EXPECT_EQ(order, "1 1 00");
}

} // namespace
