// The bridge's active chats: the main client's is looked up again when a
// session becomes ready, a touched chat leaves its on-demand state, and the
// second client's gets its copy synced (or forced while unresolved).

#include "UIHarness.h"

#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/DefaultResolver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using DVL::UserChatID;
using DVL::UI::AObjectInfo;

const UserChatID kChat{ZWT::ChatID(0x1111, 0x2222), 0};

// Records which copies to the second client were asked for.
class RecordingChatInfo : public DVL::UI::AChatInfo
{
public:
    RecordingChatInfo(const UserChatID& chat, std::vector<std::string>& log) : AChatInfo(chat, chat.chat.kind() + 1), m_log(log) {}
    void syncUI2(DVL::UI::Resolver*) override { m_log.push_back("sync2"); }
    void forceSyncUI2(DVL::UI::Resolver*) override { m_log.push_back("force2"); }

private:
    std::vector<std::string>& m_log;
};

// Keeps the chat infos it is asked for; records look-ups and creations.
class ChatsResolver : public DVL::UI::DefaultResolver
{
public:
    ChatsResolver(DVL::UI::NetClient& nc, std::vector<std::string>& log) : DefaultResolver(nc), m_log(log) {}

    DVL::UI::AChatInfo* findChatInfo(const UserChatID& chat) override
    {
        m_log.push_back("find");
        return DefaultResolver::findChatInfo(chat);
    }
    DVL::UI::AChatInfo* createChatInfo(const UserChatID& chat) override
    {
        m_log.push_back("create");
        auto* info = new RecordingChatInfo(chat, m_log);
        info->setFlagBits(AObjectInfo::RESOLVED);
        return info;
    }

private:
    std::vector<std::string>& m_log;
};

class ActiveChat : public ::testing::Test
{
protected:
    ActiveChat() : h([this](DVL::UI::NetClient& nc) { return new ChatsResolver(nc, m_log); }) {}

    // Runs the step on the NET thread with the bridge; returns what the
    // resolver and the chat infos recorded.
    std::vector<std::string> onNet(const std::function<void(DVL::UI::NetClient&)>& step)
    {
        return h.net().run([&] {
            m_log.clear();
            step(*h.client().netClient());
            return m_log;
        });
    }
    DVL::UI::AChatInfo& info(DVL::UI::NetClient& nc) { return *nc.mainResolver()->getChatInfo(kChat, 0, false); }

    std::vector<std::string> m_log; // NET thread
    uitest::Harness h;
};

TEST_F(ActiveChat, TouchedChatLeavesItsOnDemandStateOnce)
{
    bool before = false, after = true;
    onNet([&](DVL::UI::NetClient& nc) {
        info(nc).markOnDemand();
        before = info(nc).isOnDemand();
        nc.touchChat(kChat);
        after = info(nc).isOnDemand();
    });
    EXPECT_TRUE(before);
    EXPECT_FALSE(after);
    // A chat that is not on demand is only looked up: nothing created or synced.
    EXPECT_TRUE(onNet([](DVL::UI::NetClient& nc) { nc.touchChat(kChat); }).empty());
}

TEST_F(ActiveChat, SecondClientsChatSyncedResolvedOrForced)
{
    struct Case
    {
        uint32_t flags;
        std::vector<std::string> recorded;
    };
    const std::vector<Case> cases = {
        {AObjectInfo::RESOLVED, {"sync2"}},
        {AObjectInfo::RESOLVED | AObjectInfo::UI_IN_STEP, {"sync2"}},
        {AObjectInfo::UI_IN_STEP, {"force2"}},
        {0, {}},
    };
    for (const Case& c : cases) {
        onNet([&](DVL::UI::NetClient& nc) {
            info(nc).clearFlagBits(~0u);
            info(nc).setFlagBits(c.flags);
        });
        EXPECT_EQ(onNet([](DVL::UI::NetClient& nc) { nc.syncC2ActiveChat(kChat); }), c.recorded) << c.flags;
    }
    const UserChatID other{ZWT::ChatID(0x3333, 0x4444), 0};
    const auto active = [&] { return h.net().run([&] { return h.client().netClient()->c2ActiveChat(); }); };
    EXPECT_EQ(active(), kChat);
    onNet([&](DVL::UI::NetClient& nc) { nc.clearC2ActiveChat(other); });
    EXPECT_EQ(active(), kChat);
    onNet([&](DVL::UI::NetClient& nc) { nc.clearC2ActiveChat(kChat); });
    EXPECT_TRUE(active().isZero());
}

// The main client's chat is only stored while not connected, and looked up
// on its owner's resolver when the session becomes ready.
TEST_F(ActiveChat, MainClientsChatLookedUpWhenTheSessionIsReady)
{
    const UserChatID owned{kChat.chat, 0};
    EXPECT_TRUE(onNet([&](DVL::UI::NetClient& nc) { nc.updateChatInfo(owned); }).empty());

    const UserChatID withOwner{kChat.chat, 42};
    onNet([&](DVL::UI::NetClient& nc) { nc.updateChatInfo(withOwner); });
    const std::vector<std::string> atReady = onNet([](DVL::UI::NetClient& nc) { nc.io_connectionChanged(5); });
    EXPECT_EQ(atReady, (std::vector<std::string>{"find"}));
    // Connected now: a new active chat is looked up at once.
    EXPECT_EQ(onNet([&](DVL::UI::NetClient& nc) { nc.updateChatInfo(owned); }), (std::vector<std::string>{"find"}));
    onNet([](DVL::UI::NetClient& nc) { nc.io_connectionChanged(0); });
    h.drainUI();
}

// After the client closed, none of them touches a resolver.
TEST_F(ActiveChat, NothingAfterClose)
{
    RefObj::Ptr<DVL::UI::NetClient> nc(h.client().netClient());
    nc->addRef();
    h.close();
    h.net().run([&] {
        nc->touchChat(kChat);
        nc->syncC2ActiveChat(kChat);
        nc->updateChatInfo(kChat);
        EXPECT_TRUE(nc->c2ActiveChat().isZero());
        EXPECT_TRUE(nc->activeChat().isZero());
    });
    h.net().run([&] { nc.reset(); });
}

} // namespace
