// Where the core listener sends each notification: a resolver task (queued
// behind the persona, or past the queue), a post to the UI thread, or
// nowhere. One table, run against a resolver that records what it is given.

#include "UIHarness.h"

#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/ClientListener.h"
#include "DVL/Messages.h"
#include "DVL/UI/ObjectInfos.h"
#include "DVL/UI/Resolver.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/RoomPackets.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using DVL::ClientListener;
using DVL::UI::ResolvTask;
using uitest::Harness;
using uitest::TestClient;

const ZWT::ChatID kKnownChat(0x1111, 0x2222);
const ZWT::ChatID kUnknownChat(0x3333, 0x4444);

// Records "post:Task" or "add:Task" for every task it is handed; knows one
// chat.
class RecordingResolver : public DVL::UI::Resolver
{
public:
    RecordingResolver(DVL::UI::NetClient& nc, std::vector<std::string>& log) : Resolver(nc), m_log(log) {}

    void postTask(ResolvTask* task) override { record("post:", task); }
    void addTask(ResolvTask* task) override { record("add:", task); }
    DVL::UI::AChatInfo* findChatInfo(const DVL::UserChatID& chat) override
    {
        return chat.chat == kKnownChat ? &m_known : nullptr;
    }

private:
    void record(const char* how, ResolvTask* task)
    {
        std::unique_ptr<ResolvTask> owned(task);
        m_log.push_back(how + std::string(task->name()));
    }

    std::vector<std::string>& m_log;
    DVL::UI::AChatInfo m_known{DVL::UserChatID{kKnownChat, 0}};
};

RefObj::Ptr<DVL::ChatMessage> message(const ZWT::ChatID& chat, bool silent, bool history)
{
    RefObj::Ptr<DVL::ChatMessage> m(new DVL::ChatMessage());
    m->chat = {chat, 0};
    m->silentFlag = silent;
    m->historyFlag = history;
    return m;
}

DVL::ProgressStatus ok()
{
    DVL::ProgressStatus s;
    s.status = DVL::ProgressStatus::SUCCESS;
    return s;
}

struct Route
{
    const char* name;
    std::function<void(ClientListener&)> notify;
    const char* expected; // the recorded task, "" for none
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

const std::vector<Route>& routes()
{
    static const std::vector<Route> table = {
        {"LiveMessage", [](ClientListener& l) { l.dvlChatMessage(0, *message(kUnknownChat, false, false)); },
         "post:Message"},
        {"SyncedMessagePastTheQueue", [](ClientListener& l) { l.dvlChatMessage(0, *message(kUnknownChat, false, true)); },
         "add:Message"},
        {"SilentMessageOfUnknownChat", [](ClientListener& l) { l.dvlChatMessage(0, *message(kUnknownChat, true, false)); },
         ""},
        {"SilentMessageOfKnownChat", [](ClientListener& l) { l.dvlChatMessage(0, *message(kKnownChat, true, false)); },
         "post:Message"},
        {"NotificationOfKnownChat",
         [](ClientListener& l) {
             RefObj::Ptr<DVL::ChatNotification> n(new DVL::ChatNotification());
             n->chat = {kKnownChat, 0};
             l.dvlNotification(0, *n);
         },
         "post:Notification"},
        {"NotificationOfUnknownChat",
         [](ClientListener& l) {
             RefObj::Ptr<DVL::ChatNotification> n(new DVL::ChatNotification());
             n->chat = {kUnknownChat, 0};
             l.dvlNotification(0, *n);
         },
         ""},
        {"RequestProgress", [](ClientListener& l) { l.dvlOnRequestProgress(0, 7, ok()); }, "post:RequestTrackerTask"},
        {"SyncHistoryProgressPastTheQueue", [](ClientListener& l) { l.dvlHistoryProgress(0, 7, 3, ok()); },
         "add:RequestTrackerTask"},
        {"PageHistoryProgress", [](ClientListener& l) { l.dvlHistoryProgress(0, 7, 1, ok()); },
         "post:RequestTrackerTask"},
        {"LiveRoomJoin",
         [](ClientListener& l) {
             DVL::MembershipRecord join;
             l.dvlRoomJoined(0, join);
         },
         "post:Join"},
        {"ReplayedRoomKick",
         [](ClientListener& l) {
             DVL::MembershipRecord kick;
             kick.replay = true;
             l.dvlRoomKick(0, kick);
         },
         "add:Leave"},
        {"ChatActivated",
         [](ClientListener& l) {
             ZWT::PKT::PacketPtr p(new ZWT::PKT::ChatInfo(kKnownChat, 1, 0));
             l.dvlChatInfo(static_cast<ZWT::PKT::ChatInfo*>(p.get()));
         },
         "post:ChatActivate"},
        {"ChatTouched",
         [](ClientListener& l) {
             ZWT::PKT::PacketPtr p(new ZWT::PKT::ChatInfo(kKnownChat, 3, 0));
             l.dvlChatInfo(static_cast<ZWT::PKT::ChatInfo*>(p.get()));
         },
         "post:TouchChat"},
        {"UnsupportedChatInfo",
         [](ClientListener& l) {
             ZWT::PKT::PacketPtr p(new ZWT::PKT::ChatInfo(kKnownChat, 4, 0));
             l.dvlChatInfo(static_cast<ZWT::PKT::ChatInfo*>(p.get()));
         },
         ""},
        {"GroupInfo",
         [](ClientListener& l) {
             ZWT::PKT::PacketPtr p(new ZWT::PKT::GroupPacket(2, 0, 0));
             l.dvlOnGroupPacket(0, static_cast<ZWT::PKT::GroupPacket*>(p.get()));
         },
         "post:GroupInfoTask"},
        {"UnsupportedGroupCommand",
         [](ClientListener& l) {
             ZWT::PKT::PacketPtr p(new ZWT::PKT::GroupPacket(5, 0, 0));
             l.dvlOnGroupPacket(0, static_cast<ZWT::PKT::GroupPacket*>(p.get()));
         },
         ""},
        {"SubscriptionGoesToTheUI", [](ClientListener& l) { l.dvlOnSubscriptionUpdated(77, 1); }, ""},
    };
    return table;
}

class ListenerRouting : public ::testing::TestWithParam<Route>
{
protected:
    ListenerRouting()
        : h([this](DVL::UI::NetClient& nc) { return new RecordingResolver(nc, m_log); })
    {
    }

    // Runs the notification on the NET thread; returns the recorded tasks.
    std::vector<std::string> notify(const std::function<void(ClientListener&)>& fn)
    {
        return h.net().run([&] {
            m_log.clear();
            fn(h.client().netClient()->core()->impl().listener());
            return m_log;
        });
    }

    std::vector<std::string> m_log; // NET thread
    Harness h;
};

TEST_P(ListenerRouting, Route)
{
    const Route& route = GetParam();
    const std::vector<std::string> recorded = notify(route.notify);
    if (*route.expected)
        EXPECT_EQ(recorded, std::vector<std::string>{route.expected});
    else
        EXPECT_TRUE(recorded.empty()) << recorded.front();
}

INSTANTIATE_TEST_SUITE_P(Table, ListenerRouting, ::testing::ValuesIn(routes()),
                         [](const auto& info) { return std::string(info.param.name); });

// UI posts carry the data to the client's slots on the UI thread; after the
// client has closed, the listener only traces.
TEST_F(ListenerRouting, UIPostsReachTheClientUntilItCloses)
{
    notify([](ClientListener& l) {
        l.dvlOnSubscriptionUpdated(77, 1);
        l.dvlOnSelfInfo(42, true);
    });
    h.drainUI();
    EXPECT_EQ(h.client().lastSubscription.load(), 77u);
    h.onUI([](TestClient& c) { EXPECT_EQ(c.vipId(), 42u); });

    RefObj::Ptr<DVL::Client> core;
    h.net().run([&] { core = h.client().netClient()->core(); });
    RefObj::Ptr<TestClient> keep(&h.client());
    keep->addRef();
    h.close();
    const std::vector<std::string> after = h.net().run([&] {
        m_log.clear();
        core->impl().listener().dvlChatMessage(0, *message(kUnknownChat, false, false));
        core->impl().listener().dvlOnSubscriptionUpdated(99, 1);
        return m_log;
    });
    h.drainUI();
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(keep->lastSubscription.load(), 77u);
    h.ui().run([&] { keep.reset(); });
    h.net().run([&] { core.reset(); });
}

} // namespace
