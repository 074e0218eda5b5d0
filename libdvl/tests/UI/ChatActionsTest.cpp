// The chat's action queue with actions of the test's own: actions run when
// the chat opens and a running one is not run again, a restart while the
// chat is closed waits for the next open, a disconnect keeps or drops each
// action as it says, an answer that comes after its action was dropped
// does nothing.

#include "UIHarness.h"

#include "DVL/BaseChat.h"
#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/GroupChatImpl.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatActions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using DVL::UI::AChat;
using DVL::UI::ChatAction;

// Opens when the test says the core knows it; counts its open requests.
class QueueChat : public AChat
{
public:
    using AChat::AChat;

    uint32_t coreLoadChat(uint32_t, uint64_t, const std::string&, uint32_t number) override
    {
        ++opens;
        return number;
    }
    DVL::BaseChat* coreGetChat() override
    {
        if (!coreKnows)
            return nullptr;
        RefObj::Ptr<DVL::BaseChatImpl> impl(new DVL::GroupChatImpl(netClient()->core()->impl(), id(), 0, 0));
        return new DVL::GroupChat(std::move(impl));
    }

    uint32_t opens = 0;
    bool coreKnows = false;
};

// Counts its runs; registers a status callback on each run (the test
// answers it) and keeps or drops itself at a disconnect as told.
class Probe : public ChatAction
{
public:
    Probe(AChat* chat, bool keep) : ChatAction(chat, "Probe"), m_keep(keep) {}

    void doExec(DVL::BaseChat&) override
    {
        ++runs;
        number = statusCallback([this](const DVL::ProgressStatus&) { ++answers; });
    }
    bool stop() override
    {
        ChatAction::stop();
        return m_keep;
    }
    void again() { restart(); }

    uint32_t runs = 0;
    uint32_t answers = 0;
    uint32_t number = 0;

private:
    bool m_keep;
};

class ChatActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.onUI([&](uitest::TestClient& client) {
            DVL::UI::APersona* persona = client.mainPersona();
            persona->setChannel(0);
            persona->setReady();
            RefObj::Ptr<DVL::UI::AChatInfo> info(new DVL::UI::AChatInfo(
                DVL::UserChatID{ZWT::ChatID(0x1000000000000F01ull, 5), persona->account()}, 2));
            info->uiRecord().members[persona->account()] = {};
            chat.attach(new QueueChat(info.get(), persona));
        });
    }

    // A probe queued on the chat; the test keeps a reference.
    RefObj::Ptr<Probe> queue(bool keep)
    {
        RefObj::Ptr<Probe> probe(new Probe(chat.get(), keep));
        probe->addRef(); // the queue's
        chat->execAction(probe.get());
        return probe;
    }
    void open()
    {
        chat->coreKnows = true;
        ASSERT_TRUE(chat->attachChat());
    }
    // Runs the registered status callback of the number (nothing when none).
    void answer(uint32_t number)
    {
        std::unique_ptr<DVL::UI::ProgressCall> call;
        DVL::UI::NetClient* nc = h.client().netClient();
        h.net().run([&] { call = nc->takeProgressCall(number); });
        ASSERT_TRUE(call);
        DVL::ProgressStatus done;
        done.status = DVL::ProgressStatus::SUCCESS;
        h.ui().run([&] { call->onStatus(done); });
    }

    uitest::Harness h;
    RefObj::Ptr<QueueChat> chat;
};

TEST_F(ChatActions, RunOnOpenOnceAndRestartWaitsForTheNextOpen)
{
    RefObj::Ptr<Probe> first, second;
    h.onUI([&](uitest::TestClient&) {
        first = queue(true);
        second = queue(true);
        EXPECT_EQ(chat->opens, 1u); // one open request for both
        EXPECT_EQ(first->runs + second->runs, 0u);
        open();
        EXPECT_EQ(first->runs, 1u);
        EXPECT_EQ(second->runs, 1u);
        EXPECT_TRUE(first->isRunning());
        // Closed by the service (and not open again at once): a restart
        // meanwhile waits, idle.
        chat->coreKnows = false;
        chat->onCloseReceived();
        EXPECT_FALSE(chat->isOpen());
        first->again();
        EXPECT_EQ(first->runs, 1u);
        EXPECT_FALSE(first->isRunning());
        // Open again: the idle one runs, the one still running is skipped.
        open();
        EXPECT_EQ(first->runs, 2u);
        EXPECT_EQ(second->runs, 1u);
        // Open: a restart runs at once.
        second->again();
        EXPECT_EQ(second->runs, 2u);
    });
}

// A disconnect keeps an action that says so (idle, it runs again from the
// start after the next open) and drops the others, detached: an answer that
// arrives for a dropped action does nothing; one for a kept action counts.
TEST_F(ChatActions, DisconnectKeepsOrDropsAndLateAnswersFindNoChat)
{
    RefObj::Ptr<Probe> kept, dropped;
    RefObj::Ptr<DVL::UI::SendNotificationAction> notification;
    h.onUI([&](uitest::TestClient&) {
        kept = queue(true);
        dropped = queue(false);
        notification.attach(new DVL::UI::SendNotificationAction(chat.get(), "{}", false));
        notification->addRef();
        chat->execAction(notification.get()); // queued: the chat is not open
        EXPECT_EQ(uitest::queuedActions(*chat).size(), 3u);
        open(); // the notification goes out and leaves on a later turn
        chat->onClientDisconnected();
        EXPECT_EQ(chat->firstAction(), kept.get());
        EXPECT_EQ(kept->next, nullptr);
        EXPECT_FALSE(kept->isRunning());
        EXPECT_EQ(kept->chat(), chat.get());
        EXPECT_EQ(dropped->chat(), nullptr);
        EXPECT_EQ(notification->chat(), nullptr);
    });
    h.drainUI(); // the notification's deferred removal finds no chat
    answer(dropped->number);
    answer(kept->number);
    h.onUI([&](uitest::TestClient&) {
        EXPECT_EQ(dropped->answers, 0u);
        EXPECT_EQ(kept->answers, 1u);
        EXPECT_EQ(uitest::queuedActions(*chat), (std::vector<std::string>{"Probe()"}));
        open();
        EXPECT_EQ(kept->runs, 2u);
    });
}

} // namespace
