// Two accounts against one service stand-in, in the same private and group
// chats: each client opens the chat, and what one account does there (a
// message, a wipe, a publish, read marks, the unread mark, mute, renames,
// joins, kicks, leaves, shared history, a new group chat, an upgraded
// private chat, typing and call-state notifications) reaches the service
// as its packet and the other account's model through the relay.
//
// Each operation runs on the model, whose chat action carries it to the
// service. The chat's call actions are not built yet: the call case makes
// its core calls itself (sendOnCore).

#include "ChatsLiveFixture.h"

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

using namespace livetest;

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
    bob.with(kPrivate, [](LiveChat& c) { return c.sendText("hi alice") != nullptr; });
    EXPECT_TRUE(alice.sees(kPrivate, "new hi alice from " + std::to_string(kBob)));
}

// ---- operations on a message and on the chat's settings: the model's
// step, the packet at the service and what the other client sees

struct Operation
{
    const char* name;
    bool bobActs;                                          // else Alice
    std::function<std::string(AChat&, uint64_t)> model;   // the model's step; what it queued or changed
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
    const Trace all = uitest::queuedActions(chat);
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
    const std::string changed = actor.with(kPrivate, [&](LiveChat& c) { return op.model(c, id); });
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
                  "1 WipeMessage(ID)", "relay:ChatMessage", "removed about Wipe"},
        Operation{"Publish", false,
                  [](AChat& c, uint64_t id) {
                      c.publishMessage(id);
                      return lastQueued(c, id);
                  },
                  "PublishMessageAction(ID)", "relay:ChatMessage", "changed about Publish"},
        Operation{"Edit", false,
                  [](AChat& c, uint64_t id) {
                      c.editMessage(c.messages().findMessage(id), "edited");
                      return lastQueued(c, id);
                  },
                  "SendMessageAction(ID)", "edit", "changed edited",
                  [](const JSON::Object& edit, uint64_t id) {
                      EXPECT_EQ(edit.getUInt64("id", 0), id);
                      EXPECT_EQ(edit.getString("text", ""), "edited");
                  }},
        Operation{"Delete", false,
                  [](AChat& c, uint64_t id) {
                      c.deleteMessage(c.messages().findMessage(id));
                      return lastQueued(c, id) + " [" + textOf(*c.messages().findMessage(id)) + "]";
                  },
                  "SendMessageAction(ID) []", "edit", "changed ",
                  [](const JSON::Object& edit, uint64_t id) {
                      EXPECT_EQ(edit.getUInt64("id", 0), id);
                      EXPECT_EQ(edit.getString("text", "none"), "");
                  }},
        Operation{"MarkRead", true,
                  [](AChat& c, uint64_t id) {
                      c.markAsRead(id);
                      return std::to_string(c.messages().ownMRS() == id);
                  },
                  "1", "relay:MessageReadStatus", "mrs 1002"},
        Operation{"MarkUnread", false,
                  [](AChat& c, uint64_t id) {
                      c.markAsUnread();
                      return std::to_string(c.isMarkedUnread()) + " " + lastQueued(c, id);
                  },
                  "1 MarkAsUnread(ID)", "unread_mark", "",
                  [](const JSON::Object& mark, uint64_t id) { EXPECT_EQ(mark.getUInt64("mark", 0), id); }},
        Operation{"Mute", false,
                  [](AChat& c, uint64_t id) {
                      c.setMuted(true, true);
                      return std::to_string(c.isMuted()) + " " + lastQueued(c, id);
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
    const std::string changed = actor.with(kTeam, [&](LiveChat& c) { return step.model(c); });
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
                  "Renamed RenameChatAction(Renamed)", "RoomUpdate", "title Renamed"},
        GroupStep{"Join", false,
                  [](AChat& c) {
                      c.addMember(kCy, false);
                      return lastQueued(c, 0);
                  },
                  "JoinChatAction(1003)", "RoomJoin", "entry 1",
                  false},
        GroupStep{"Kick", false,
                  [](AChat& c) {
                      c.kickMember(kCy);
                      return lastQueued(c, 0);
                  },
                  "KickChatMemberAction(1003)", "RoomKick",
                  "entry 2"},
        GroupStep{"Leave", true,
                  [](AChat& c) {
                      c.leave();
                      return lastQueued(c, 0);
                  },
                  "LeaveChatAction()", "RoomLeave", "entry 2"},
        GroupStep{"ShareHistory", false,
                  [](AChat& c) {
                      c.shareHistory(kBob);
                      return lastQueued(c, 0);
                  },
                  "ShareHistoryAction(1002)",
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
