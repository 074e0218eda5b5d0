// Where the core listener sends each notification: a resolver task (queued
// behind the persona, or past the queue), a post to the UI thread, or
// nowhere. One table, run against a resolver that records what it is given.

#include "UIHarness.h"

#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/ClientListener.h"
#include "DVL/GuestInfo.h"
#include "DVL/Messages.h"
#include "DVL/UI/Attachments/AttachmentDownloader.h"
#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/DefaultResolver.h"
#include "DVL/UI/Resolver/ResolvTask.h"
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

// The resolver below answers for this chat and for no other. Expected task names print the two
// halves of the id in hex and then the second field of the UserChatID, so this chat in a
// notification built here reads P:1111:2222@0.
const ZWT::ChatID kKnownChat(0x1111, 0x2222);
const ZWT::ChatID kUnknownChat(0x3333, 0x4444);

// Records "post:Task" or "add:Task" for every task it is handed; knows one
// chat.
class RecordingResolver : public DVL::UI::DefaultResolver
{
public:
    // Keeps a reference to the caller's vector and not a copy, so the vector must outlive the
    // resolver.
    RecordingResolver(DVL::UI::NetClient& nc, std::vector<std::string>& log) : DefaultResolver(nc), m_log(log) {}

    // Both overrides replace the real queueing, so a task is noted and released but not run. The
    // prefix is the one thing that tells a queued task from one sent past the queue.
    void postTask(ResolvTask* task) override { record("post:", task); }
    void addTask(ResolvTask* task) override { record("add:", task); }
    DVL::UI::AChatInfo* findChatInfo(const DVL::UserChatID& chat) override
    {
        // Compares just the chat and ignores the second field of the UserChatID. The pointer leads
        // to a member, so the caller must not release it.
        return chat.chat == kKnownChat ? &m_known : nullptr;
    }

private:
    void record(const char* how, ResolvTask* task)
    {
        // The pointer takes over the reference that came with the raw task without adding one. The
        // task is therefore released when this method returns, after its name has been read.
        RefObj::Ptr<ResolvTask> owned(task);
        m_log.push_back(how + task->name());
    }

    std::vector<std::string>& m_log;
    DVL::UI::AChatInfo m_known{DVL::UserChatID{kKnownChat, 0}, 1};
};

// A message with its header's history flag and the sync flag that the
// history request of a sync gives its replies (value 2).
RefObj::Ptr<DVL::ChatMessage> message(const ZWT::ChatID& chat, bool silent, bool history, bool sync = false)
{
    // The new message belongs to the returned pointer. In the table that pointer is a temporary,
    // which lives until the listener call it is written in has returned.
    RefObj::Ptr<DVL::ChatMessage> m(new DVL::ChatMessage());
    m->chat = {chat, 0};
    m->silentFlag = silent;
    m->historyFlag = history;
    m->value2 = sync ? 1 : 0;
    return m;
}

// Success is the status in each progress row, so those rows differ in the method called and its
// numbers, not in the outcome reported.
DVL::ProgressStatus ok()
{
    DVL::ProgressStatus s;
    s.status = DVL::ProgressStatus::SUCCESS;
    return s;
}

struct Route
{
    // Doubles as the suffix of the generated test name, so it must be unique in the table and hold
    // just letters, digits and underscores, as gtest demands.
    const char* name;
    std::function<void(ClientListener&)> notify;
    const char* expected; // the recorded task, "" for none
};

// gtest finds this overload by argument lookup and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

const std::vector<Route>& routes()
{
    // Neighbouring rows mostly change one input, so a failure points at the condition that broke.
    // With history and sync both set a message is added past the queue, and with history alone it
    // is posted. A silent message is dropped for the unknown chat but posted for the known one.
    // For history progress, a third argument of 3 gives add and 1 gives post.
    static const std::vector<Route> table = {
        {"LiveMessage", [](ClientListener& l) { l.dvlChatMessage(0, *message(kUnknownChat, false, false)); },
         "post:Message for chat P:3333:4444@0"},
        {"SyncedMessagePastTheQueue",
         [](ClientListener& l) { l.dvlChatMessage(0, *message(kUnknownChat, false, true, true)); },
         "add:Message for chat P:3333:4444@0"},
        {"HistoryPageMessageWaitsInTheQueue",
         [](ClientListener& l) { l.dvlChatMessage(0, *message(kUnknownChat, false, true)); },
         "post:Message for chat P:3333:4444@0"},
        {"SilentMessageOfUnknownChat", [](ClientListener& l) { l.dvlChatMessage(0, *message(kUnknownChat, true, false)); },
         ""},
        {"SilentMessageOfKnownChat", [](ClientListener& l) { l.dvlChatMessage(0, *message(kKnownChat, true, false)); },
         "post:Message for chat P:1111:2222@0"},
        {"NotificationOfKnownChat",
         [](ClientListener& l) {
             // The pointer owns the notification for the length of the lambda, and the listener
             // gets a plain reference to it.
             RefObj::Ptr<DVL::ChatNotification> n(new DVL::ChatNotification());
             n->chat = {kKnownChat, 0};
             l.dvlNotification(0, *n);
         },
         "post:Notification for chat P:1111:2222@0"},
        {"NotificationOfUnknownChat",
         [](ClientListener& l) {
             // The same notification as in the row above except for the chat: findChatInfo returns
             // null for this one, and no task is expected.
             RefObj::Ptr<DVL::ChatNotification> n(new DVL::ChatNotification());
             n->chat = {kUnknownChat, 0};
             l.dvlNotification(0, *n);
         },
         ""},
        {"RequestProgress", [](ClientListener& l) { l.dvlOnRequestProgress(0, 7, ok()); }, "post:RequestTracker for 7"},
        {"SyncHistoryProgressPastTheQueue", [](ClientListener& l) { l.dvlHistoryProgress(0, 7, 3, ok()); },
         "add:RequestTracker for 7"},
        {"PageHistoryProgress", [](ClientListener& l) { l.dvlHistoryProgress(0, 7, 1, ok()); },
         "post:RequestTracker for 7"},
        {"LiveRoomJoin",
         [](ClientListener& l) {
             // A default record has an empty chat, hence P:0:0@0 in the expected name. Its replay
             // flag is left alone, and the join is expected in the queue.
             DVL::MembershipRecord join;
             l.dvlRoomJoined(0, join);
         },
         "post:Join for chat P:0:0@0"},
        {"ReplayedRoomKick",
         [](ClientListener& l) {
             DVL::MembershipRecord kick;
             // With replay set, the task is expected past the queue as "add:", where the live join
             // above is expected as "post:".
             kick.replay = true;
             l.dvlRoomKick(0, kick);
         },
         "add:Leave for chat P:0:0@0"},
        {"ChatActivated",
         [](ClientListener& l) {
             // The packet pointer keeps ownership and the listener gets a raw pointer that is good
             // until the lambda ends. The second constructor argument picks the route in these
             // three rows: 1 gives ChatActivate, 3 gives TouchChat and 4 gives no task.
             ZWT::PKT::PacketPtr p(new ZWT::PKT::ChatInfo(kKnownChat, 1, 0));
             l.dvlChatInfo(static_cast<ZWT::PKT::ChatInfo*>(p.get()));
         },
         "post:ChatActivate for chat P:1111:2222@0"},
        {"ChatTouched",
         [](ClientListener& l) {
             ZWT::PKT::PacketPtr p(new ZWT::PKT::ChatInfo(kKnownChat, 3, 0));
             l.dvlChatInfo(static_cast<ZWT::PKT::ChatInfo*>(p.get()));
         },
         "post:TouchChat for chat P:1111:2222@0"},
        {"UnsupportedChatInfo",
         [](ClientListener& l) {
             ZWT::PKT::PacketPtr p(new ZWT::PKT::ChatInfo(kKnownChat, 4, 0));
             l.dvlChatInfo(static_cast<ZWT::PKT::ChatInfo*>(p.get()));
         },
         ""},
        {"GroupInfo",
         [](ClientListener& l) {
             // For group packets the first constructor argument decides: 2 gives GroupInfoTask,
             // and 5 in the next row gives nothing.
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
        {"LiveGuestJoin",
         [](ClientListener& l) {
             DVL::GuestInfo guest;
             // The uid does not show up in the expected task name, which carries just the chat,
             // here the empty one of a default record.
             guest.uid = 5;
             l.dvlChatGuestJoined(0, guest);
         },
         "post:GuestJoin for chat P:0:0@0"},
        {"LoadedGuestLeaveOnlyTraced",
         [](ClientListener& l) {
             DVL::GuestInfo guest;
             guest.uid = 5;
             // The loaded flag is set in this row and not in the guest join above; with it the
             // leave must record no task.
             guest.loaded = true;
             l.dvlChatGuestLeave(0, guest);
         },
         ""},
        {"SubscriptionGoesToTheUI", [](ClientListener& l) { l.dvlOnSubscriptionUpdated(77, 1); }, ""},
    };
    return table;
}

class ListenerRouting : public ::testing::TestWithParam<Route>
{
protected:
    // The harness receives a factory, because the resolver needs a NetClient that exists only once
    // the harness builds one. The lambda hands m_log on by reference.
    ListenerRouting()
        : h([this](DVL::UI::NetClient& nc) { return new RecordingResolver(nc, m_log); })
    {
    }

    // Runs the notification on the NET thread; returns the recorded tasks.
    std::vector<std::string> notify(const std::function<void(ClientListener&)>& fn)
    {
        return h.net().run([&] {
            // Drops whatever was recorded before this call, for example while the client started,
            // so the result holds the tasks of this notification alone.
            m_log.clear();
            fn(h.client().netClient()->core()->impl().listener());
            // Returns a copy made on the NET thread. The test thread compares that copy and does
            // not touch m_log while the NET thread may write to it.
            return m_log;
        });
    }

    // Must stay declared before h. Members are built in order and destroyed in reverse, so the
    // vector exists before the resolver can refer to it and outlasts the harness.
    std::vector<std::string> m_log; // NET thread
    Harness h;
};

TEST_P(ListenerRouting, Route)
{
    const Route& route = GetParam();
    const std::vector<std::string> recorded = notify(route.notify);
    // An empty expected string starts with its terminating zero, which selects the branch that
    // wants no task. The other branch compares the whole vector, so a second, unexpected task
    // fails as well. The call to front() in the last branch is evaluated on failure only, when the
    // vector has an element.
    if (*route.expected)
        EXPECT_EQ(recorded, std::vector<std::string>{route.expected});
    else
        EXPECT_TRUE(recorded.empty()) << recorded.front();
}

// The third argument turns each row's name into the test name, as in
// Table/ListenerRouting.Route/LiveMessage.
INSTANTIATE_TEST_SUITE_P(Table, ListenerRouting, ::testing::ValuesIn(routes()),
                         [](const auto& info) { return std::string(info.param.name); });

// UI posts carry the data to the client's slots on the UI thread; after the
// client has closed, the listener only traces.
TEST_F(ListenerRouting, UIPostsReachTheClientUntilItCloses)
{
    // This is a plain TEST_F on the parameterized fixture, so it must not call GetParam().
    notify([](ClientListener& l) {
        l.dvlOnSubscriptionUpdated(77, 1);
        l.dvlOnSelfInfo(42, true);
    });
    // The listener has merely posted the two updates so far. Draining lets them run on the UI
    // thread before the values are checked.
    h.drainUI();
    EXPECT_EQ(h.client().lastSubscription.load(), 77u);
    h.onUI([](TestClient& c) { EXPECT_EQ(c.vipId(), 42u); });

    RefObj::Ptr<DVL::Client> core;
    // Holds the core beyond h.close(), so that its listener can still be called afterwards. The
    // reference is taken on the NET thread.
    h.net().run([&] { core = h.client().netClient()->core(); });
    RefObj::Ptr<TestClient> keep(&h.client());
    // The pointer constructor adopts a reference without counting it, so the count is raised by
    // hand. Without this, keep would release a reference that belongs to the harness.
    keep->addRef();
    h.close();
    const std::vector<std::string> after = h.net().run([&] {
        m_log.clear();
        // The same message yields a "post:" entry in the LiveMessage row; after the close it must
        // record nothing.
        core->impl().listener().dvlChatMessage(0, *message(kUnknownChat, false, false));
        core->impl().listener().dvlOnSubscriptionUpdated(99, 1);
        return m_log;
    });
    // Gives a wrongly posted update the chance to run. Without the drain the check for 77 could
    // pass while the 99 was still waiting.
    h.drainUI();
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(keep->lastSubscription.load(), 77u);
    // Each reference is dropped on the thread that works with the object: the client on the UI
    // thread, the core on the NET thread.
    h.ui().run([&] { keep.reset(); });
    h.net().run([&] { core.reset(); });
}

// The bridge hands uploader and downloader events to the hooks of the
// client their number selects; the second client is not part of this
// library, so its events reach no hook of the main client.
struct AttachmentRoute
{
    const char* name;
    std::function<void(DVL::UI::NetClient&, DVL::UI::AttachmentUploader&, DVL::UI::AttachmentDownloader&)> notify;
    // The exact hook calls in order; an empty list means that no hook may fire.
    std::vector<std::string> hooks;
};

TEST(AttachmentForwarding, EachEventReachesItsHook)
{
    using DVL::UI::AttachmentDownloader;
    using DVL::UI::AttachmentUploader;
    using DVL::UI::NetClient;
    // The value 5000000000 lies above 4294967295, so a cut to 32 bits anywhere on the way would
    // show up as 705032704.
    const std::vector<AttachmentRoute> table = {
        {"Started", [](NetClient& nc, AttachmentUploader& u, AttachmentDownloader&) { nc.notifyUploadStarted(u, 5); },
         {"started:5"}},
        {"Ready", [](NetClient& nc, AttachmentUploader& u, AttachmentDownloader&) { nc.notifyUploaderReady(u, 6); },
         {"ready:6"}},
        {"ProgressPast4GB",
         [](NetClient& nc, AttachmentUploader& u, AttachmentDownloader&) { nc.notifyUploadProgress(u, 5000000000); },
         {"progress:5000000000"}},
        {"Failed",
         [](NetClient& nc, AttachmentUploader& u, AttachmentDownloader&) { nc.notifyUploadFailed(u, 3, -1, "x"); },
         {"failed:3"}},
        {"FinishedWhileFiled",
         [](NetClient& nc, AttachmentUploader& u, AttachmentDownloader&) {
             // Finishing reaches the hook just for an uploader that is filed. The first call takes
             // it out again, so two calls leave a single entry.
             nc.addUploader(u);
             nc.notifyUploaderFinished(u);
             nc.notifyUploaderFinished(u); // no longer filed: nothing
         },
         {"finished:0"}},
        {"FinishedNeverFiled",
         [](NetClient& nc, AttachmentUploader& u, AttachmentDownloader&) { nc.notifyUploaderFinished(u); }, {}},
        {"SecondClientsUploader",
         [](NetClient& nc, AttachmentUploader&, AttachmentDownloader&) {
             // The 2 selects the second client. Filing, starting and finishing this uploader must
             // leave the main client's hooks empty.
             RefObj::Ptr<AttachmentUploader> other(new uitest::KeyedUploader(2, 9));
             nc.addUploader(*other);
             nc.notifyUploadStarted(*other, 1);
             nc.notifyUploaderFinished(*other);
         },
         {}},
        {"DownloadProgress",
         [](NetClient& nc, AttachmentUploader&, AttachmentDownloader& d) { nc.notifyDownloadProgress(d, 7); },
         {"dprogress:7"}},
        {"DownloadFailed",
         [](NetClient& nc, AttachmentUploader&, AttachmentDownloader& d) { nc.notifyDownloadFailed(d, 4, 0, ""); },
         {"dfailed:4"}},
        {"DownloaderFinished",
         [](NetClient& nc, AttachmentUploader&, AttachmentDownloader& d) { nc.notifyDownloaderFinished(d); },
         {"dfinished:0"}},
    };
    Harness h;
    for (const AttachmentRoute& route : table)
        h.onUI([&](TestClient& c) {
            // One harness serves the whole table, so the hooks of the previous row have to go
            // first.
            c.hooks.clear();
            RefObj::Ptr<AttachmentUploader> uploader(new uitest::KeyedUploader(0, 10));
            RefObj::Ptr<DVL::UI::AMessage> message(uitest::looseMessage(1));
            // Declared after the message it refers to, so it is destroyed before it.
            RefObj::Ptr<AttachmentDownloader> downloader(new AttachmentDownloader(*c.netClient(), *message, 0));
            route.notify(*c.netClient(), *uploader, *downloader);
            EXPECT_EQ(c.hooks, route.hooks) << route.name;
            // Checked after each row: a row that files an uploader must also have finished it, or
            // it would leak into the next one.
            EXPECT_EQ(c.uploaders().size(), 0u) << route.name;
        });
}

// Uploaders are found by their message key, which changes when the server
// approves the message; downloaders leave the client's map once.
TEST(AttachmentForwarding, UploaderKeysAndDownloaderRemoval)
{
    using DVL::UI::AttachmentUploader;
    Harness h;
    h.onUI([](TestClient& c) {
        DVL::UI::NetClient& nc = *c.netClient();
        RefObj::Ptr<AttachmentUploader> uploader(new uitest::KeyedUploader(0, 10));
        nc.addUploader(*uploader);
        EXPECT_EQ(nc.findUploader(0, 10), uploader.get());
        // The first argument is part of the lookup: key 10 exists under 0 but not under 2.
        EXPECT_EQ(nc.findUploader(2, 10), nullptr);
        // Mind the order of the arguments: the new key 20 comes before the old key 10.
        nc.remapUploader(0, 20, 10);
        EXPECT_EQ(nc.findUploader(0, 10), nullptr);
        EXPECT_EQ(nc.findUploader(0, 20), uploader.get());
        // The uploader's own key must change along with the map, or the two would disagree in
        // later lookups.
        EXPECT_EQ(uploader->key(), 20u);

        RefObj::Ptr<DVL::UI::AMessage> message(uitest::looseMessage(1));
        // The first call creates the downloader, and the second must return the same object
        // instead of another one.
        DVL::UI::AttachmentDownloader* downloader = c.getAttachmentDownloader(*message, 2);
        EXPECT_EQ(c.getAttachmentDownloader(*message, 2), downloader);
        RefObj::Ptr<DVL::UI::AttachmentDownloader> held(downloader);
        // Pays for the reference that held has adopted. The client lets go of the downloader in
        // the next step, yet it is still used below.
        downloader->addRef();
        nc.removeDownloader(*downloader);
        EXPECT_EQ(c.findAttachmentDownloader(*message, 2), nullptr);
        EXPECT_FALSE(c.removeDownloader(*downloader)); // logged, nothing else
    });
}

} // namespace
