// Scheduled messages against the service stand-in: the list loaded with
// history command 7 when the persona becomes ready and after a change
// event, reconciled by generation (gone messages removed and released on a
// later UI turn, unchanged ones not reported), a message this client
// scheduled matched by its UUID, and "send now" sent again on every ready
// until the service stops listing the message.

#include "UIHarness.h"

#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/MessageComposer.h"
#include "DVL/UI/Chats/ScheduledMessages.h"
#include "support/LogCapture.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using DVL::UI::AChat;
using DVL::UI::AMessage;
using DVL::UI::ScheduledMessageManager;
using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;
using Notes = std::vector<std::string>;

constexpr uint64_t kAccount = 1001;
const ZWT::ChatID kTeam(0x1000000000000AB1ull, 0x77);
const ZWT::ChatID kOther(0x1000000000000AB2ull, 0x78);
constexpr uint64_t kT1 = (uint64_t(1700000001) << 32) | 1, kT2 = (uint64_t(1700000002) << 32) | 2,
                   kT3 = (uint64_t(1700000003) << 32) | 3;

// What the chat was told: "<timestamp low 32 bits>" per changed message.
class NotedChat : public AChat
{
public:
    using AChat::AChat;
    void onScheduledMessageChanged(void* changed) override
    {
        auto* message = static_cast<AMessage*>(changed);
        notes.push_back(message ? std::to_string(static_cast<uint32_t>(message->id())) : "none");
    }
    Notes notes;
};

// One listed message for the stand-in's "scheduled" command.
std::string listed(const ZWT::ChatID& chat, uint64_t id, uint64_t update, uint32_t time, const std::string& uuid = "")
{
    return R"({"chat":")" + chat.toHex() + R"(","id":)" + std::to_string(id) + R"(,"update":)" +
           std::to_string(update) + R"(,"time":)" + std::to_string(time) + R"(,"text":"later","from":1001)" +
           (uuid.empty() ? "" : R"(,"uuid":")" + uuid + "\"") + "}";
}

class ScheduledMessagesTest : public ::testing::Test
{
protected:
    ScheduledMessagesTest()
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        h.onUI([](TestClient& c) { c.setTimings(uitest::shortReconnects()); });
    }
    ~ScheduledMessagesTest() override
    {
        h.onUI([&](TestClient&) { chats.clear(); });
        h.close();
        EXPECT_TRUE(support::waitUntil([&] { return AMessage::liveCount() == liveAtStart; }));
    }

    // Logs in and waits for the first load to end; the chats are there first.
    void connect()
    {
        h.onUI([&](TestClient& c) {
            for (const ZWT::ChatID& id : {kTeam, kOther}) {
                // Filed under the account the login gives, as the service's
                // resolve answer names them: an info of another owner would
                // stay unresolved and hold up the resolver's queue.
                RefObj::Ptr<DVL::UI::AChatInfo> info(new DVL::UI::AChatInfo(DVL::UserChatID{id, kAccount}, 2));
                chats.emplace_back(new NotedChat(info.get(), c.mainPersona()));
                c.mainPersona()->chatsList()->registerChat(chats.back().get());
            }
            c.connect(Harness::settings(peer.port()), true);
        });
        waitLoaded(1);
    }

    // Waits until the given load has been answered and applied.
    void waitLoaded(uint32_t generation)
    {
        peer.waitFor(ServicePeer::event("scheduled_load"));
        ASSERT_TRUE(support::waitUntil([&] {
            bool done = false;
            onManager([&](ScheduledMessageManager& m) {
                done = m.generation() == generation && !(m.flags() & ScheduledMessageManager::LOADING);
            });
            return done;
        }));
    }

    void list(const std::vector<std::string>& messages, bool event)
    {
        std::string items;
        for (const std::string& m : messages)
            items += (items.empty() ? "" : ",") + m;
        peer.command(R"({"cmd":"scheduled","uid":1001,"messages":[)" + items + "]" +
                     (event ? R"(,"event":true})" : "}"));
    }

    template <class Fn>
    void onManager(Fn fn)
    {
        h.onUI([&](TestClient& c) { fn(*c.mainPersona()->scheduledMessages()); });
    }

    // "<timestamp low>@<scheduled time>" of a chat's list, in order.
    Notes order(const ZWT::ChatID& chat)
    {
        Notes out;
        onManager([&](ScheduledMessageManager& m) {
            for (const AMessage* message : m.messagesOf(chat))
                out.push_back(std::to_string(static_cast<uint32_t>(message->id())) + "@" +
                              std::to_string(message->scheduledTime()));
        });
        return out;
    }

    Notes notesOf(size_t chat)
    {
        Notes out;
        h.onUI([&](TestClient&) { out = chats[chat]->notes; });
        return out;
    }

    const uint32_t liveAtStart = AMessage::liveCount();
    ServicePeer peer;
    Harness h;
    std::vector<RefObj::Ptr<NotedChat>> chats;
};

TEST_F(ScheduledMessagesTest, LoadThenReconcileByGeneration)
{
    list({listed(kTeam, kT1, 10, 200), listed(kTeam, kT2, 20, 100), listed(kOther, kT3, 30, 100)}, false);
    connect();
    // Per chat, by scheduled time.
    EXPECT_EQ(order(kTeam), (Notes{"2@100", "1@200"}));
    EXPECT_EQ(order(kOther), (Notes{"3@100"}));
    EXPECT_EQ(notesOf(0), (Notes{"1", "2"}));
    EXPECT_EQ(notesOf(1), (Notes{"3"}));
    const uint32_t live = AMessage::liveCount();

    // The service moved kT1 before kT2's time and dropped kT2; kT3 is as it was.
    list({listed(kTeam, kT1, 11, 50), listed(kOther, kT3, 30, 100)}, true);
    waitLoaded(2);
    EXPECT_EQ(order(kTeam), (Notes{"1@50"}));
    EXPECT_EQ(order(kOther), (Notes{"3@100"}));
    EXPECT_EQ(notesOf(0), (Notes{"1", "2", "1", "2"}));
    EXPECT_EQ(notesOf(1), (Notes{"3"})); // same update id: not reported
    onManager([](ScheduledMessageManager& m) {
        EXPECT_TRUE(m.isScheduled(kT1));
        EXPECT_FALSE(m.isScheduled(kT2));
    });
    // The dropped message goes on a later UI turn, not at the next ready.
    ASSERT_TRUE(support::waitUntil([&] { return AMessage::liveCount() == live - 1; }));

    // The last one gone from a chat takes the chat's list with it.
    list({listed(kOther, kT3, 30, 100)}, true);
    waitLoaded(3);
    onManager([](ScheduledMessageManager& m) { EXPECT_EQ(m.chatCount(), 1u); });
    EXPECT_TRUE(order(kTeam).empty());
}

TEST_F(ScheduledMessagesTest, OwnScheduledMessageMatchedByUuid)
{
    connect();
    AMessage* sent = nullptr;
    std::string uuid;
    h.onUI([&](TestClient&) {
        DVL::UI::SendMessageRequest request;
        request.appendText("see you");
        request.scheduledTime = 900;
        sent = chats[0]->sendMessage(request);
        ASSERT_NE(sent, nullptr);
        uuid = sent->uuid();
        EXPECT_TRUE(sent->isPending());
        // In the scheduled list, not in the chat's history.
        EXPECT_EQ(chats[0]->messages().findMessage(sent->id()), nullptr);
    });
    ASSERT_FALSE(uuid.empty());
    onManager([&](ScheduledMessageManager& m) {
        EXPECT_EQ(m.pendingCount(), 1u);
        EXPECT_EQ(m.messagesOf(kTeam), ScheduledMessageManager::List{sent});
    });
    const uint32_t live = AMessage::liveCount();

    list({listed(kTeam, kT1, 41, 900, uuid)}, true);
    waitLoaded(2);
    onManager([&](ScheduledMessageManager& m) {
        EXPECT_EQ(m.pendingCount(), 0u);
        EXPECT_TRUE(m.isScheduled(kT1));
        EXPECT_EQ(m.messagesOf(kTeam), ScheduledMessageManager::List{sent}); // no second message
    });
    EXPECT_EQ(AMessage::liveCount(), live);
    EXPECT_EQ(notesOf(0).size(), 1u);
}

TEST_F(ScheduledMessagesTest, SendNowResentOnEveryReadyUntilTheServiceDropsIt)
{
    support::LogCapture log(0xFFFFFFFF);
    list({listed(kTeam, kT1, 10, 200)}, false);
    connect();
    h.onUI([&](TestClient&) {
        chats[0]->sendScheduledMessageNow(kT2); // not listed
        EXPECT_TRUE(chats[0]->hasScheduledMessage(kT1));
        chats[0]->sendScheduledMessageNow(kT1);
    });
    EXPECT_EQ(log.matching("not found for send now").size(), 1u);
    const JSON::Object& first = peer.waitFor(ServicePeer::event("send_now"));
    EXPECT_EQ(first.getUInt64("id", 0), kT1);

    // Every reconnection asks again.
    for (int round = 0; round < 2; ++round) {
        peer.command(R"({"cmd":"drop"})");
        EXPECT_EQ(peer.waitFor(ServicePeer::event("send_now")).getUInt64("id", 0), kT1) << round;
    }

    // Sent by the service: no longer listed, no longer asked for.
    list({}, true);
    ASSERT_TRUE(support::waitUntil([&] {
        bool gone = false;
        onManager([&](ScheduledMessageManager& m) { gone = m.sendNowSet().empty() && !m.isScheduled(kT1); });
        return gone;
    }));
}

} // namespace
