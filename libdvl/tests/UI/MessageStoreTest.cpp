// The chat's message store without a service: messages held back behind a
// link's previews, late messages kept in order and found, the service's copy of a sent message (arriving before
// the answer, matched by UUID, by the text the action sent), the own read
// position against the service's echo, delivery statuses, the channel sync,
// unread rules and the late release of removed messages on the network
// loop; and the chat operations that rely on the store (re-sending a
// pending attachment message, a user's favourite chat).

#include "UIHarness.h"

#include "DVL/BaseChat.h"
#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/GroupChatImpl.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Attachments/AttachmentMeta.h"
#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Chats/ChatHistoryView.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/MessagesHistoryChunk.h"
#include "DVL/UI/Chats/MsgPreProcessor.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using DVL::ProgressStatus;
using DVL::UI::AChat;
using DVL::UI::AMessage;
using DVL::UI::ChatMessagesManager;
using DVL::UI::MessageInfo;

constexpr uint64_t kBase = uint64_t{1700000000} << 32;
constexpr uint64_t kPeer = 2002;

std::string textOf(const AMessage& m) { return std::string(m.text().c_str(), static_cast<size_t>(m.text().length())); }

// Records its hooks and the store's core calls; its core chat handle is a
// group chat handle of the (unconnected) core once the test opens it.
class StoreChat : public AChat
{
public:
    using AChat::AChat;

    uint32_t coreLoadChat(uint32_t, uint64_t, const std::string&, uint32_t number) override { return number; }
    DVL::BaseChat* coreGetChat() override
    {
        if (!coreKnows)
            return nullptr;
        RefObj::Ptr<DVL::BaseChatImpl> impl(new DVL::GroupChatImpl(netClient()->core()->impl(), id(), 0, 0));
        return new DVL::GroupChat(std::move(impl));
    }
    uint32_t coreLoadHistoryPage(uint64_t from, uint32_t quantity, int32_t direction, uint32_t number) override
    {
        trace.push_back("page " + std::to_string(quantity) + " from " + std::to_string(from));
        return number;
    }
    uint32_t coreSyncChannelHistory(uint64_t from, uint32_t number) override
    {
        trace.push_back("sync from " + std::to_string(from - kBase));
        lastNumber = number;
        return number;
    }
    void coreSendReadStatus(uint64_t time) override { trace.push_back("read " + std::to_string(time - kBase)); }
    bool isLimited() const override { return false; }

    void onMessageSent(AMessage* m, uint64_t, bool) override { trace.push_back("sent " + textOf(*m)); }
    void onMessageSentFailed(AMessage* m, const std::string&) override { trace.push_back("failed " + textOf(*m)); }
    void onMessageRemoved(AMessage* m) override { trace.push_back("removed " + textOf(*m)); }
    void onMessageChanged(AMessage* m, bool) override { trace.push_back("changed " + textOf(*m)); }
    void onHistorySynced() override { trace.push_back("synced"); }
    void onFavoriteChanged() override { trace.push_back("favorite"); }

    std::vector<std::string> trace;
    uint32_t lastNumber = 0;
    bool coreKnows = false;
};

class MessageStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.onUI([&](uitest::TestClient& client) {
            persona = client.mainPersona();
            persona->setChannel(0);
            persona->setReady();
            own = persona->account();
        });
        makeChat(2);
    }
    void TearDown() override
    {
        h.onUI([&](uitest::TestClient&) { chat.reset(); });
        h.drainUI();
    }

    // A chat of the persona (kind 2 group, 3 channel); the persona a member.
    void makeChat(uint32_t type, bool member = true)
    {
        h.onUI([&](uitest::TestClient&) {
            RefObj::Ptr<DVL::UI::AChatInfo> info(
                new DVL::UI::AChatInfo(DVL::UserChatID{ZWT::ChatID(0x1000000000000E01ull, type), own}, type));
            if (member)
                info->uiRecord().members[own] = {};
            info->uiRecord().members[kPeer] = {};
            chat.attach(new StoreChat(info.get(), persona));
            chat->initMembers();
        });
    }
    void open()
    {
        chat->coreKnows = true;
        ASSERT_TRUE(chat->attachChat());
    }
    ChatMessagesManager& store() { return chat->messages(); }

    // An outgoing message as the chat composes it (UI thread).
    AMessage* outgoing(const std::string& text, bool start)
    {
        MessageInfo info;
        info.chat = chat.get();
        info.kind = MessageInfo::MESSAGE;
        info.sender = own;
        info.text = text;
        chat->netClient()->makeUUID(info.uuid);
        return store().addOutgoingMessage(info, start);
    }
    // A message from the service: a new one (both times alike).
    MessageInfo received(uint64_t offset, const std::string& text, bool ownMessage = false,
                         const std::string& uuid = {})
    {
        RefObj::Ptr<DVL::ChatMessage> core(new DVL::ChatMessage);
        core->chat = chat->id();
        core->senderUid = ownMessage ? own : kPeer;
        core->ownFlag = ownMessage;
        core->valueA = core->valueB = kBase + offset;
        core->text = Utils::SharedString(text.c_str());
        if (!uuid.empty())
            core->text40 = Utils::SharedString(uuid.c_str());
        MessageInfo info;
        info.chatId = chat->id();
        info.kind = MessageInfo::MESSAGE;
        info.id = kBase + offset;
        info.message = core;
        return info;
    }
    // Runs the registered status callback of a request number with a status.
    void complete(uint32_t number, uint32_t status)
    {
        std::unique_ptr<DVL::UI::ProgressCall> call;
        DVL::UI::NetClient* nc = h.client().netClient();
        h.net().run([&] { call = nc->takeProgressCall(number); });
        ASSERT_TRUE(call);
        ProgressStatus done;
        done.status = status;
        h.ui().run([&] { call->onStatus(done); });
    }

    uitest::Harness h;
    DVL::UI::APersona* persona = nullptr;
    uint64_t own = 0;
    RefObj::Ptr<StoreChat> chat;
};

// Two messages in a row, the first with a link: the second waits behind the
// first until its previews are done (here: refused at once, the link names
// a private address), then both are sent in order. A text with four
// distinct links has none to preview and goes at once.
TEST_F(MessageStore, LockedQueueKeepsTheSendOrder)
{
    AMessage* first = nullptr;
    AMessage* second = nullptr;
    h.onUI([&](uitest::TestClient&) {
        first = outgoing("see https://10.1.2.3/a", true);
        second = outgoing("and this", true);
        EXPECT_EQ(store().lockedQueueSize(), 2u);
        EXPECT_TRUE(store().isLocked(*second));
        EXPECT_TRUE(uitest::queuedActions(*chat).empty());
        DVL::UI::MsgPreProcessor* previews = store().findPreProcessor(*first);
        ASSERT_NE(previews, nullptr);
        EXPECT_EQ(previews->links(), (std::vector<std::string>{"https://10.1.2.3/a"}));
    });
    ASSERT_TRUE(support::waitUntil([&] {
        bool drained = false;
        h.onUI([&](uitest::TestClient&) { drained = store().lockedQueueSize() == 0; });
        return drained;
    }));
    h.onUI([&](uitest::TestClient&) {
        EXPECT_EQ(store().findPreProcessor(*first), nullptr);
        EXPECT_EQ(first->appMeta().length(), 0); // the failed preview left nothing
        const std::string name = DVL::UI::SendMessageAction::NAME;
        const auto id = [](const AMessage* m) { return std::to_string(m->ts()) + "." + std::to_string(m->index()); };
        EXPECT_EQ(uitest::queuedActions(*chat),
                  (std::vector<std::string>{name + "(" + id(first) + ")", name + "(" + id(second) + ")"}));
        AMessage* many = outgoing("http://a.org http://b.org http://c.org http://d.org", true);
        EXPECT_EQ(store().findPreProcessor(*many), nullptr);
        EXPECT_EQ(uitest::queuedActions(*chat).size(), 3u);
    });
}

// The service's copy of an own message arrived (and was placed) before the
// send's answer: the answer's approval finds it, tells that the message was
// sent and drops the pending copy.
TEST_F(MessageStore, LiveCopyBeforeTheAnswerLeavesNoDuplicate)
{
    support::LogCapture log(Log::PNC);
    h.onUI([&](uitest::TestClient&) {
        RefObj::Ptr<AMessage> pending(outgoing("hello", true));
        pending->addRef();
        AMessage* copy = store().receiveMessage(received(10, "hello", true), false, false);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(store().size(), 2u);
        chat->trace.clear(); // the members' read markers took the copy
        store().approveMessage(*pending, kBase + 10);
        EXPECT_EQ(store().size(), 1u);
        EXPECT_EQ(store().findMessage(kBase + 10), copy);
        EXPECT_EQ(chat->trace, (std::vector<std::string>{"sent hello", "removed hello"}));
        EXPECT_FALSE(pending->historySegment());
    });
    EXPECT_EQ(log.matching("approveMessage message with TS").size(), 1u);
}

// 253 live messages fill the first segment from its middle and open a head
// segment at the far end of its slots; two messages that arrive late fall
// just below that head's oldest message, in either order. The history keeps
// them in order, finds both, and a second delivery of either adds nothing.
TEST_F(MessageStore, LateMessagesBelowAFreshHeadSegment)
{
    for (const std::pair<uint64_t, uint64_t>& late : {std::pair<uint64_t, uint64_t>{3505, 3507}, {3507, 3505}}) {
        makeChat(2);
        h.onUI([&](uitest::TestClient&) {
            const auto [firstLate, secondLate] = late;
            for (uint64_t i = 0; i < 253; ++i)
                store().receiveMessage(received(1000 + 10 * i, "live"), false, false);
            store().receiveMessage(received(firstLate, "late"), false, false);
            store().receiveMessage(received(secondLate, "late"), false, false);
            std::vector<uint64_t> newest;
            for (AMessage* m = store().view().mainChunk().newest(); m && newest.size() < 6; m = m->next())
                newest.push_back(m->id() - kBase);
            EXPECT_EQ(newest, (std::vector<uint64_t>{3520, 3510, 3507, 3505, 3500, 3490})) << firstLate;
            for (const uint64_t offset : {firstLate, secondLate}) {
                const AMessage* found = store().findMessage(kBase + offset);
                EXPECT_TRUE(found && found->id() == kBase + offset) << firstLate << " then " << offset;
                store().receiveMessage(received(offset, "late"), false, false);
            }
            EXPECT_EQ(store().size(), 255u) << firstLate;
        });
    }
}

// Approval of a pending message by the service's copy: by its UUID when
// the message has no action (its send failed), through the action's own
// check when it has one (the text it sent); a copy that matches nothing is
// a message of its own.
TEST_F(MessageStore, CopiesApprovePendingMessages)
{
    h.onUI([&](uitest::TestClient&) {
        AMessage* idle = outgoing("no action", false);
        const std::string uuid = idle->uuid();
        EXPECT_EQ(store().receiveMessage(received(20, "no action", true, uuid), false, false), nullptr);
        EXPECT_EQ(idle->id(), kBase + 20);
        EXPECT_EQ(idle->updateId(), kBase + 20);
        EXPECT_EQ(store().size(), 1u);

        open();
        AMessage* sending = outgoing("with action", true); // sent at once: its text is what went out
        ASSERT_NE(sending->activeAction(), nullptr);
        EXPECT_NE(store().receiveMessage(received(30, "other text", true), true, false), nullptr);
        EXPECT_TRUE(sending->isPending());
        EXPECT_EQ(store().receiveMessage(received(31, "with action", true), true, false), nullptr);
        EXPECT_EQ(sending->id(), kBase + 31);
        // The action stays until its own answer ends it.
        EXPECT_EQ(sending->activeAction(), chat->firstAction());
        EXPECT_EQ(store().size(), 3u);
        EXPECT_EQ(chat->trace, (std::vector<std::string>{"sent no action", "sent with action"}));
    });
}

// An approved message takes the server time as its change time too: the
// read position taken from the newest message is a server time, never the
// local pending one.
TEST_F(MessageStore, ApprovedMessageGivesTheReadPositionItsServerTime)
{
    h.onUI([&](uitest::TestClient&) {
        AMessage* m = outgoing("mine", false);
        store().updateMRS(0); // only a pending message: kept
        EXPECT_EQ(store().ownMRS(), 0u);
        EXPECT_EQ(store().mrsAction(), nullptr);
        store().approveMessage(*m, kBase + 40);
        store().updateMRS(0);
        EXPECT_EQ(store().ownMRS(), kBase + 40);
    });
}

// The service's echo of the own read position against the one held: an
// older echo sends it again (the action stays), an equal or newer one ends
// the action; a newer one is taken.
struct EchoCase
{
    const char* name;
    int64_t echo; // against the position sent
    bool accepted;
    bool keepsAction;
};

TEST_F(MessageStore, OwnReadPositionAgainstTheServiceEcho)
{
    for (const EchoCase& c : {EchoCase{"older", -1, false, true}, EchoCase{"equal", 0, true, false},
                              EchoCase{"newer", 1, true, false}}) {
        makeChat(2);
        h.onUI([&](uitest::TestClient&) {
            open();
            store().updateMRS(kBase + 50);
            DVL::UI::MRSAction* action = store().mrsAction();
            ASSERT_NE(action, nullptr);
            store().updateMRS(kBase + 60); // a second move: the same action, a new time
            EXPECT_EQ(store().mrsAction(), action);
            EXPECT_EQ(action->time(), kBase + 60);
            EXPECT_EQ(uitest::queuedActions(*chat).size(), 1u);
            const uint64_t echo = kBase + 60 + c.echo;
            EXPECT_EQ(store().onOwnMRS(echo), c.accepted) << c.name;
            EXPECT_EQ(store().mrsAction() != nullptr, c.keepsAction) << c.name;
            EXPECT_EQ(uitest::queuedActions(*chat).size(), c.keepsAction ? 1u : 0u) << c.name;
            EXPECT_EQ(store().ownMRS(), std::max(echo, kBase + 60)) << c.name;
            if (!c.keepsAction) { // an equal echo without an action changes nothing
                EXPECT_FALSE(store().onOwnMRS(store().ownMRS())) << c.name;
            }
        });
    }
}

// Not a member: the position is sent at once through the core client while
// the persona is ready, and again when the owner is ready.
TEST_F(MessageStore, ReadPositionOfANonMemberGoesThroughTheCoreClient)
{
    makeChat(2, false);
    h.onUI([&](uitest::TestClient&) {
        store().updateMRS(kBase + 70);
        EXPECT_EQ(store().mrsAction(), nullptr);
        EXPECT_EQ(store().pendingMRS(), kBase + 70);
        store().onOwnerReady();
        EXPECT_EQ(store().pendingMRS(), 0u);
        EXPECT_EQ(chat->trace, (std::vector<std::string>{"read 70", "read 70"}));
    });
}

TEST_F(MessageStore, DeliveryStatuses)
{
    support::LogCapture log(Log::DBG);
    h.onUI([&](uitest::TestClient&) {
        AMessage* m = store().receiveMessage(received(80, "hi"), false, false);
        chat->trace.clear();
        store().onMDS(kBase + 80, kBase + 85, "delivered", "");
        EXPECT_EQ(chat->trace, (std::vector<std::string>{"changed hi"}));
        EXPECT_EQ(m->updateId(), kBase + 85);
        EXPECT_EQ(textOf(*m), "hi");
        store().onMDS(kBase + 80, kBase + 86, "delivered", ""); // unchanged
        store().onMDS(kBase + 81, kBase + 86, "delivered", ""); // no such message
        EXPECT_EQ(chat->trace.size(), 1u);
    });
    EXPECT_EQ(log.matching("accepted for message").size(), 1u);
    EXPECT_EQ(log.matching("ignored for message").size(), 1u);
    EXPECT_EQ(log.matching("not found for MDS").size(), 1u);
}

// A channel chat syncs from its newest message; an empty one asks for 200
// older messages instead. A failed sync keeps its start for the next try.
TEST_F(MessageStore, ChannelSync)
{
    makeChat(3);
    h.onUI([&](uitest::TestClient&) {
        store().onOwnerReady();
        EXPECT_EQ(chat->trace, (std::vector<std::string>{"page 200 from 0"}));
        chat->trace.clear();
        store().receiveMessage(received(90, "news"), false, false);
        chat->trace.clear();
        store().syncChannelHistory();
        EXPECT_EQ(chat->trace, (std::vector<std::string>{"sync from 90"}));
        EXPECT_EQ(store().syncFrom(), kBase + 90);
    });
    complete(chat->lastNumber, ProgressStatus::FAILED);
    h.onUI([&](uitest::TestClient&) {
        EXPECT_EQ(store().syncFrom(), kBase + 90);
        store().receiveMessage(received(95, "later"), false, false);
        store().syncChannelHistory();
        EXPECT_EQ(chat->trace.back(), "sync from 90");
    });
    complete(chat->lastNumber, ProgressStatus::SUCCESS);
    h.onUI([&](uitest::TestClient&) {
        EXPECT_EQ(store().syncFrom(), 0u);
        EXPECT_EQ(chat->trace.back(), "synced");
    });
}

// An own recording counts as unread only from the second after the day it
// became so; other senders' messages count unless they are live calls.
TEST_F(MessageStore, UnreadRecordingsCountFromTheirDay)
{
    h.onUI([&](uitest::TestClient&) {
        const uint64_t day = uint64_t{1732268783} << 32;
        const auto place = [&](uint64_t ts, bool ownMessage) {
            MessageInfo info = received(0, "rec", ownMessage);
            info.id = ts;
            info.message->valueA = info.message->valueB = ts;
            AMessage* m = store().receiveMessage(info, false, false);
            m->setMetaType(4);
            return m;
        };
        place(day, true);
        EXPECT_EQ(store().unreadCount(), 0u);
        EXPECT_FALSE(store().hasUnread());
        AMessage* counted = place(day + (uint64_t{1} << 32), true);
        EXPECT_EQ(store().unreadCount(), 1u);
        EXPECT_EQ(store().unreadMessages(nullptr), counted);
        place(day + (uint64_t{2} << 32), false);
        EXPECT_EQ(store().unreadCount(), 2u);
        EXPECT_TRUE(store().hasUnread());
    });
}

// Removed messages stay valid 5000 ms: a closure on the network loop holds
// them and only drops its reference there; a linked entry has let go of the
// message on the UI thread before.
TEST_F(MessageStore, RemovedMessagesAreReleasedLateOnTheNetworkLoop)
{
    struct Late
    {
        uint32_t delayMs;
        std::function<void()> release;
    };
    std::mutex mutex;
    std::vector<Late> late;
    ChatMessagesManager::setReleaseScheduler([&](DVL::UI::NetClient&, uint32_t delayMs, std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(mutex);
        late.push_back({delayMs, std::move(fn)});
    });
    static std::atomic<std::thread::id> s_destroyedOn;
    struct Watched : AMessage
    {
        using AMessage::AMessage;
        ~Watched() override { s_destroyedOn = std::this_thread::get_id(); }
    };
    AMessage::setMessageFactories([](const MessageInfo& info, DVL::UI::NetClient*) -> AMessage* { return new Watched(info); },
                                  nullptr);
    const uint32_t liveBefore = AMessage::liveCount();
    AMessage* entry = nullptr;
    h.onUI([&](uitest::TestClient&) {
        store().receiveMessage(received(100, "gone"), false, false);
        MessageInfo linked;
        linked.chat = chat.get();
        linked.kind = MessageInfo::LINKED;
        linked.id = kBase + 101;
        linked.linked = store().findMessage(kBase + 100);
        entry = store().receiveMessage(linked, false, false);
        ASSERT_EQ(entry->linkedEntry(), store().findMessage(kBase + 100));
        MessageInfo wipe = received(100, "");
        wipe.flags = MessageInfo::WIPE;
        store().receiveMessage(wipe, false, false);
        EXPECT_EQ(entry->linkedEntry(), nullptr);
    });
    AMessage::setMessageFactories(nullptr, nullptr);
    ChatMessagesManager::setReleaseScheduler(nullptr);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].delayMs, 5000u);
    EXPECT_EQ(AMessage::liveCount(), liveBefore + 2); // the removed one is still there
    const std::thread::id net = h.net().run([&] {
        late[0].release();
        late.clear(); // the last reference goes here
        return std::this_thread::get_id();
    });
    EXPECT_EQ(s_destroyedOn.load(), net);
    EXPECT_EQ(AMessage::liveCount(), liveBefore + 1);
}

// The store keeps the newest kHeldMessages: new messages let the oldest go
// at once (released, nothing reported, a linked entry unlinked) and open
// the older end again; a pending message stays, and nothing goes while
// older history is loading.
TEST_F(MessageStore, KeepsItsNewestMessagesAndLetsTheOlderGo)
{
    constexpr uint32_t kHeld = ChatMessagesManager::kHeldMessages;
    const uint32_t liveBefore = AMessage::liveCount();
    h.onUI([&](uitest::TestClient&) {
        for (uint64_t i = 1; i <= kHeld; ++i)
            store().receiveMessage(received(10 * i, "old"), false, false);
        MessageInfo linked;
        linked.chat = chat.get();
        linked.kind = MessageInfo::LINKED;
        linked.id = kBase + 10 * kHeld + 1;
        linked.linked = store().findMessage(kBase + 10);
        AMessage* entry = store().receiveMessage(linked, false, false);
        ASSERT_NE(entry, nullptr);
        AMessage* mine = outgoing("mine", false);
        chat->trace.clear();
        for (uint64_t i = 1; i <= 3; ++i)
            store().receiveMessage(received(10 * (kHeld + i), "new"), false, false);
        EXPECT_EQ(store().size(), kHeld);
        EXPECT_EQ(AMessage::liveCount(), liveBefore + kHeld);
        EXPECT_EQ(store().oldest()->id(), kBase + 60) << "the entry and three new ones let five go";
        EXPECT_EQ(store().findMessage(kBase + 50), nullptr);
        EXPECT_EQ(entry->linkedEntry(), nullptr);
        EXPECT_EQ(store().newest(), mine);
        EXPECT_TRUE(mine->isPending());
        for (const std::string& line : chat->trace)
            EXPECT_EQ(line.rfind("removed", 0), std::string::npos) << line;
        const auto& back = store().view().mainChunk().back();
        EXPECT_TRUE(back.haveMore());
        EXPECT_EQ(back.ts, kBase + 60);

        store().loadHistory(20);
        ASSERT_TRUE(store().isLoading());
        store().receiveMessage(received(10 * (kHeld + 4), "while loading"), false, false);
        EXPECT_EQ(store().size(), kHeld + 1);
    });
}

// Re-sending a pending attachment message goes with its files again (an
// upload transaction), not as a copy of its unfinished upload's meta.
TEST_F(MessageStore, ResentAttachmentMessageGoesWithItsFiles)
{
    h.onUI([&](uitest::TestClient&) {
        AMessage* failed = outgoing("", false);
        failed->setMeta(Utils::SharedString(
            R"({"type":"attachment","atype":"file","items":[{"name":"a.txt","status":"pending","size":3}]})"));
        ASSERT_EQ(failed->metaType(), static_cast<uint32_t>(DVL::UI::MetaAttachment));
        failed->setAppData(std::make_unique<DVL::UI::UploaderAppData>(DVL::UI::UploadFiles{{"/tmp/a.txt", ""}}));
        chat->resendMessage(failed, 1);
        const std::vector<std::string> queued = uitest::queuedActions(*chat);
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].rfind("TransactionAction(", 0), 0u) << queued[0];
        auto* action = static_cast<DVL::UI::TransactionAction*>(chat->firstAction());
        // The new message's meta is what its own uploader made of the files,
        // and that uploader is filed under the new message.
        const AMessage& fresh = *action->message();
        const std::string meta(fresh.meta().c_str(), static_cast<size_t>(fresh.meta().length()));
        EXPECT_EQ(meta.find("\"size\":3"), std::string::npos) << meta;
        EXPECT_NE(meta.find(R"("name":"a.txt")"), std::string::npos) << meta;
        DVL::UI::AttachmentUploader* uploader = chat->netClient()->findUploader(0, fresh.id());
        ASSERT_NE(uploader, nullptr);
        ASSERT_EQ(uploader->entries().size(), 1u);
        EXPECT_EQ(uploader->entries()[0].filePath, "/tmp/a.txt");
        uploader->stop();
    });
}

// Making a user a favourite makes the private chat with the user one.
TEST_F(MessageStore, FavouriteUserMakesItsPrivateChatAFavourite)
{
    h.onUI([&](uitest::TestClient&) {
        DVL::UI::AUser* user = persona->usersList()->findOrCreateUser(kPeer, 2);
        ASSERT_NE(user, nullptr);
        user->setFavorite(true, false);
        auto* list = static_cast<DVL::UI::AChatsList*>(persona->chatsList());
        AChat* privateChat = list->findChat(ZWT::ChatID::privateChat(own, kPeer));
        ASSERT_NE(privateChat, nullptr);
        EXPECT_TRUE(privateChat->info()->record().appFlags & 0x1);
    });
}

} // namespace
