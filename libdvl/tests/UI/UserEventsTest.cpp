// User events against the service stand-in: every event code of 100 to 125
// (and codes around them) reaches the part of the model that owns it, in
// order; the events manager takes its sync time from the login, follows
// flush times, and after a reconnection fetches the missed events before
// it reports the account in step.

#include "UIHarness.h"

#include "DVL/UI/Client/AccountInfo.h"
#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Resolver/EventsManager.h"
#include "DVL/UI/Client/PersonaProfile.h"
#include "DVL/UI/Contacts/BlockList.h"
#include "DVL/UI/Contacts/GroupsManager.h"
#include "DVL/UI/Meetings/AMeetingsManager.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using uitest::Harness;
using uitest::TestClient;
using namespace DVL::UI;


// Where the recording parts of the persona write: the harness's client.
TestClient* g_sink = nullptr;
// Dereferences g_sink without a check, so a recorder may only run between the UserEvents
// constructor, which sets it, and the destructor, which clears it after the close.
void note(const std::string& what) { g_sink->note(what); }

struct RecMeetings : AMeetingsManager
{
    using AMeetingsManager::AMeetingsManager;
    // These texts are compared literally with the expected notes: id 7 and version 5 give "meeting
    // 7 v5". Changing the wording here means changing the rows of the test as well.
    void onMeetingChangedEvent(uint64_t id, uint64_t v) override { note("meeting " + n(id) + " v" + n(v)); }
    void onAttendeesChangedEvent(uint64_t id, uint64_t v) override { note("attendees " + n(id) + " v" + n(v)); }
    void onPersonalMeetingFlags(uint32_t flags, const std::string& s) override { note("personal " + n(flags) + " " + s); }
    static std::string n(uint64_t v) { return std::to_string(v); }
};

struct RecHistory : ACallHistory
{
    using ACallHistory::ACallHistory;
    // The flag is printed as 1 or 0. In the rows, entry 121 with value 2 arrives as "42/1" and
    // with value 1 as "43/0".
    static std::string key(const CHRecentKey& k) { return std::to_string(k.peer) + "/" + (k.flag ? "1" : "0"); }
    void onItemRemovedEvent(const CHRecentKey& k, uint64_t t) override { note("item " + key(k) + " t" + std::to_string(t)); }
    void onGroupRemovedEvent(const CHRecentKey& k, uint64_t t) override { note("group " + key(k) + " t" + std::to_string(t)); }
    void onClearEvent(uint64_t t) override { note("clear t" + std::to_string(t)); }
};

struct RecGroups : GroupsManager
{
    // Like most recorders here, these overrides only leave a note and do not call the base class,
    // so the base's own handling does not run.
    void onGroupsListChanged() override { note("groups list"); }
    void onGroupItemsChanged(uint64_t id, uint32_t type) override
    {
        note("group items " + std::to_string(id) + "/" + std::to_string(type));
    }
};

struct RecBlockList : BlockList
{
    using BlockList::BlockList;
    void markForReload() override { note("block list"); }
};

struct RecAccountInfo : AccountInfo
{
    explicit RecAccountInfo(NetClient& nc) : AccountInfo(nc, 0) {}
    void onChangedEvent(uint64_t) override { note("account info"); }
    // The account info creates the block list, so the recording block list, and with it the note
    // for code 121, depends on this override.
    BlockList* createBlockList(uint64_t account) override { return new RecBlockList(netClient(), 0, account); }
};

struct RecProfile : PersonaProfile
{
    using PersonaProfile::PersonaProfile;
    void onProfileChangedEvent() override { note("profile"); }
};

struct RecChatsList : uitest::TestChatsList
{
    using TestChatsList::TestChatsList;
    void onChatRemoveEvent(const ZWT::ChatID& chat, ZWT::Timestamp version) override
    {
        // The hex text is compared as a string with kChat, so the case of its letters matters too.
        note("remove " + DVL::toHexString(chat) + " v" + std::to_string(version.value()));
    }
};

struct RecUploader : uitest::KeyedUploader
{
    // The key 555 pairs with the rows for code 109: the event naming 555 leaves a note, the one
    // naming 556 must leave none.
    RecUploader() : KeyedUploader(0, 555) {}
    void onUploadFailedEvent(const std::string& uuid) override { note("upload failed " + uuid); }
};

class RecPersona : public APersona
{
public:
    using APersona::APersona;
    void onMissedEventsProcessed() override
    {
        // The base runs first, so "events ready" is noted only after the base has done its own
        // work for this step.
        APersona::onMissedEventsProcessed();
        note("events ready");
    }

protected:
    BaseChatsList* createChatsList() override { return new RecChatsList(netClient()); }
    ACallHistory* createCallHistory() override { return new RecHistory(&netClient(), account(), clientNumber()); }
    AMeetingsManager* createMeetingsManager() override { return new RecMeetings(this); }
    GroupsManager* createGroupsManager() override { return new RecGroups(); }
    PersonaProfile* createPersonaProfile() override { return new RecProfile(*this); }
};

// Two factories are enough: the persona creates the recording chats list, call history, meetings,
// groups and profile through its own create methods, and the account info creates the block list.
TestClient::ModelFactories recordingModel()
{
    TestClient::ModelFactories models;
    models.accountInfo = [](NetClient& nc) { return new RecAccountInfo(nc); };
    models.persona = [](NetClient& nc, uint64_t account) { return new RecPersona(nc, account); };
    return models;
}

class UserEvents : public ::testing::Test
{
protected:
    UserEvents() : h(nullptr, recordingModel())
    {
        g_sink = &h.client();
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
    }
    ~UserEvents() override
    {
        // The close must come before the sink is cleared: a recorder still called during the close
        // would otherwise write through a null pointer.
        h.close();
        g_sink = nullptr;
    }

    // Returns once the client is ready and the first note is there, so events a test sends
    // afterwards are noted behind "events ready". The default first flush of 10 seconds keeps it
    // away from tests that do not look at flushing.
    void connect(uint32_t flushFirstMs = 10000)
    {
        h.onUI([&](TestClient& c) {
            ClientTimings timings;
            timings.flushFirstMs = flushFirstMs;
            // A short delay, so that the test that drops the connection sees the reconnection
            // quickly.
            timings.reconnectFirstMs = 20;
            c.setTimings(timings);
            c.connect(Harness::settings(peer.port()), true);
        });
        ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() >= 1; }));
        // The first connection reports the account in step once.
        ASSERT_TRUE(support::waitUntil([&] { return !h.client().notesNow().empty(); }));
    }

    // The entries are JSON objects joined by commas, without the brackets; an empty string gives
    // an empty list. Code 118 with "" sends "fixed":{"event":118},"entries":[].
    void sendEvent(uint32_t code, const std::string& entries)
    {
        peer.command(R"({"cmd":"send","type":"EventPacket","fixed":{"event":)" + std::to_string(code) +
                     R"(},"entries":[)" + entries + "]}");
    }

    // The notes once the last one is there (or as they are at the deadline).
    std::vector<std::string> notesEndingWith(const std::string& last)
    {
        // The result of the wait is ignored on purpose: after a timeout the caller's comparison
        // fails and prints the notes that did arrive.
        support::waitUntil([&] {
            auto notes = h.client().notesNow();
            return !notes.empty() && notes.back() == last;
        });
        return h.client().notesNow();
    }

    // Gives sync time, ready and initialised-by-login, in this order. They are read in one step on
    // the network thread, so the three values belong together.
    std::tuple<uint64_t, bool, bool> state()
    {
        std::tuple<uint64_t, bool, bool> s;
        h.net().run([&] {
            EventsManager& e = h.client().netClient()->mainResolver()->events();
            s = {e.syncTime().value(), e.isReady(), e.initialisedByLogin()};
        });
        return s;
    }

    support::ServicePeer peer;
    Harness h;
};

struct EventRow
{
    uint32_t code;
    const char* entries;
    const char* expected; // the note it leaves, "" for none
};

// Sixteen bytes in hex, used both in the event sent and in the note expected back.
const char* const kChat = "0102030405060710AABBCCDDEEFF0011";

TEST_F(UserEvents, EveryCodeReachesItsTargetInOrder)
{
    connect();
    h.onUI([](TestClient& c) { c.uploaders().add(*makeRef<RecUploader>()); });
    const std::string chat = std::string(R"({"k":22,"t":"chatid","v":")") + kChat + R"("})";
    // Rows with an empty note count too, since the whole list is compared and a stray note would
    // fail it. Some rows pin defaults: 101 without entry 13 gives v1, 103 gives v0 although it
    // carries 4, 119 with two ids reports only the first, and 125 without an id gives 0/3.
    const EventRow rows[] = {
        {99, "", ""},
        {100, R"({"k":145,"t":"u64","v":7},{"k":13,"t":"u64","v":5},{"k":77,"t":"u32","v":1})", "meeting 7 v5"},
        {101, R"({"k":145,"t":"u64","v":8})", "meeting 8 v1"},
        {102, R"({"k":145,"t":"u64","v":9},{"k":13,"t":"u64","v":3})", "attendees 9 v3"},
        {103, R"({"k":145,"t":"u64","v":10},{"k":13,"t":"u64","v":4})", "meeting 10 v0"},
        {104, "", ""}, // filled below: the chat id
        {105, R"({"k":65,"t":"u64","v":42},{"k":121,"t":"u32","v":2},{"k":11,"t":"u64","v":99})", "item 42/1 t99"},
        {106, R"({"k":13,"t":"u64","v":1})", ""},
        {107, "", "wallet"},
        {108, "", ""},
        {109, R"({"k":26,"t":"u64","v":555},{"k":40,"t":"str","v":"uuid-1"})", "upload failed uuid-1"},
        {109, R"({"k":26,"t":"u64","v":556})", ""},
        {112, R"({"k":65,"t":"u64","v":43},{"k":121,"t":"u32","v":1},{"k":11,"t":"u64","v":98})", "group 43/0 t98"},
        {113, R"({"k":65,"t":"u64","v":44},{"k":11,"t":"u64","v":97})", "clear t97"},
        {114, "", "account info"},
        {116, "", "profile"},
        {117, R"({"k":111,"t":"u32","v":5},{"k":190,"t":"str","v":"cfg"})", "personal 5 cfg"},
        {118, "", "groups list"},
        {119, R"({"k":26,"t":"u64","v":77},{"k":26,"t":"u64","v":78})", "group items 77/1"},
        {120, R"({"k":26,"t":"u64","v":77})", "group items 77/2"},
        {121, "", "block list"},
        {122, "", "devices 1001"},
        {124, "", ""},
        {125, "", "group items 0/3"},
        {126, "", ""},
        {1000, "", ""},
    };
    std::vector<std::string> expected{"events ready"};
    for (const EventRow& row : rows) {
        // The chat entry is joined at run time while the rows hold plain literals, so the entries
        // and the note of code 104 are put together here.
        sendEvent(row.code, row.code == 104 ? chat + R"(,{"k":13,"t":"u64","v":6})" : row.entries);
        const std::string want = row.code == 104 ? std::string("remove ") + kChat + " v6" : row.expected;
        if (!want.empty())
            expected.push_back(want);
    }
    // Assistant, prompts and chat settings land in the client's own state.
    sendEvent(110, R"({"k":169,"t":"u64","v":11},{"k":1,"t":"u64","v":12},{"k":5,"t":"u32","v":0})");
    // Each {"t":"end"} closes one prompt. The last "x" has no end behind it, so only the two
    // closed pairs are expected.
    sendEvent(111, R"({"k":109,"t":"str","v":"a"},{"k":15,"t":"str","v":"b"},{"t":"end"},)"
                   R"({"k":109,"t":"str","v":"c"},{"k":15,"t":"str","v":"d"},{"t":"end"},{"k":109,"t":"str","v":"x"})");
    sendEvent(107, "");
    expected.push_back("wallet");
    EXPECT_EQ(notesEndingWith("wallet"), expected);
    h.onUI([](TestClient& c) {
        EXPECT_EQ(c.assistantFirst(), 11u);
        EXPECT_EQ(c.assistantSecond(), 12u);
        EXPECT_EQ(c.prompts(), (std::vector<PromptRecord>{{"a", "b"}, {"c", "d"}}));
    });
}

// A malformed event drops that event only; the next one still arrives.
TEST_F(UserEvents, MalformedEventIsDroppedAlone)
{
    connect();
    // Entry 145 is a number in the valid rows; as a string it must leave no meeting note. The 118
    // behind it shows that the connection still delivers.
    sendEvent(100, R"({"k":145,"t":"str","v":"not a number"})");
    sendEvent(118, "");
    EXPECT_EQ(notesEndingWith("groups list"), (std::vector<std::string>{"events ready", "groups list"}));
}

TEST_F(UserEvents, SyncTimeFromLoginThenFlushThenMissedEventsAfterReconnect)
{
    // The flush comes after the login's second has passed, so it is newer.
    connect(1100);
    // First connection: the login's time, no sync request, one "events ready".
    auto [loginTime, ready, byLogin] = state();
    EXPECT_NE(loginTime, 0u);
    // The low 32 bits are zero, so the time moves in whole seconds. A first flush after 1100 ms is
    // therefore sure to fall in a later second than the login.
    EXPECT_EQ(loginTime & 0xFFFFFFFFu, 0u);
    EXPECT_TRUE(ready);
    EXPECT_TRUE(byLogin);
    EXPECT_EQ(h.client().notesNow(), std::vector<std::string>{"events ready"});
    EXPECT_EQ(peer.tryWaitFor(support::ServicePeer::event("events_sync"), 0), nullptr);

    // The flush answer (a later second) moves the sync time.
    ASSERT_TRUE(support::waitUntil([&, after = loginTime] { return std::get<0>(state()) > after; }));
    const uint64_t flushed = std::get<0>(state());
    EXPECT_EQ(flushed & 0xFFFFFFFFu, 0u);

    // Offline: a meeting changed. The reconnection asks since the sync time,
    // and the missed event comes before "events ready".
    peer.command(R"({"cmd":"missed_events","uid":1001,"events":[{"event":101,"entries":[{"k":145,"t":"u64","v":3}]}]})");
    peer.command(R"({"cmd":"drop"})");
    const JSON::Object& sync = peer.waitFor(support::ServicePeer::event("events_sync"));
    // The default of 0 cannot pass for a match, because flushed is greater than the login's
    // non-zero time.
    EXPECT_EQ(sync.getUInt64("since", 0), flushed);
    // Three notes are due: the first "events ready", the missed meeting, with v1 because it
    // carries no entry 13, and the second "events ready".
    support::waitUntil([&] { return h.client().notesNow().size() >= 3; });
    EXPECT_EQ(h.client().notesNow(), (std::vector<std::string>{"events ready", "meeting 3 v1", "events ready"}));
    ASSERT_TRUE(support::waitUntil([&] { return std::get<1>(state()); }));
    // It was true after the first connection; now the account came into step through the missed
    // events and not through the login's time.
    EXPECT_FALSE(std::get<2>(state()));
}

} // namespace
