// Call history against the service stand-in: pages of groups and each new
// group's first page, records of users resolved first, a sync after the
// persona comes back that holds the waiting loads until its last answer,
// pushed records with their alerts, alert clears sent once, deletes whose
// removed groups live for the release delay (run by hand here), and a page
// read while the client closes.

#include "UIHarness.h"

#include "DVL/BaseRequest.h"
#include "DVL/UI/Calls/ACallHistory.h"
#include "support/ServicePeer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using DVL::UI::ACallHistory;
using DVL::UI::ACallHistoryGroup;
using DVL::UI::ACallHistoryItem;
using DVL::UI::CHRecentKey;
using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;

constexpr uint64_t kNumberPeer = 0x0100000000000007; // a phone-number id

std::string keyText(const CHRecentKey& k) { return std::to_string(k.peer) + "/" + (k.flag ? "1" : "0"); }

class TestHistory : public ACallHistory
{
public:
    TestHistory(DVL::UI::NetClient& nc, uint64_t account) : ACallHistory(&nc, account, 0)
    {
        setReleaseScheduler([this](uint32_t ms, std::function<void()> fn) { releases.emplace_back(ms, std::move(fn)); });
    }
    std::vector<std::string> seen;
    std::vector<std::pair<uint32_t, std::function<void()>>> releases;

protected:
    void onGroupAdded(ACallHistoryGroup* g, ACallHistoryItem* i) override
    {
        seen.push_back("added " + keyText(g->key) + " " + std::to_string(i->timestamp));
    }
    void onGroupChanged(ACallHistoryGroup* g, ACallHistoryItem* i, bool moved) override
    {
        seen.push_back("changed " + keyText(g->key) + " " + (i ? std::to_string(i->timestamp) : "-") +
                       (moved ? " moved" : ""));
    }
    void onLoaded(uint32_t count, uint64_t last) override
    {
        seen.push_back("loaded " + std::to_string(count) + " " + std::to_string(last));
    }
    void onGroupRemoved(ACallHistoryGroup* g) override { seen.push_back("removed " + keyText(g->key)); }
    void onAlert(ACallHistoryGroup* g, ACallHistoryItem* i) override
    {
        seen.push_back("alert " + keyText(g->key) + " " + std::to_string(i->timestamp));
    }
};

class HistoryPersona : public uitest::TestPersona
{
public:
    using TestPersona::TestPersona;

protected:
    ACallHistory* createCallHistory() override { return new TestHistory(netClient(), account()); }
};

TestClient::ModelFactories withHistory()
{
    TestClient::ModelFactories models;
    models.persona = [](DVL::UI::NetClient& nc, uint64_t account) { return new HistoryPersona(nc, account); };
    return models;
}

std::string record(uint64_t peer, bool kind, uint64_t ts, uint32_t flags = 0)
{
    return R"({"peer":)" + std::to_string(peer) + R"(,"kind":)" + (kind ? "true" : "false") + R"(,"ts":)" +
           std::to_string(ts) + R"(,"number":"100","name":"N","flags":)" + std::to_string(flags) + "}";
}

class CallHistory : public ::testing::Test
{
protected:
    CallHistory()
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        addRecords({record(2001, false, 300, 8), record(2001, false, 200), record(kNumberPeer, true, 250),
                    record(2002, false, 100)});
    }
    ~CallHistory() override { h.close(); }

    // push: each record also goes to the client as a pushed record, bare:
    // not wrapped in a group.
    void addRecords(const std::vector<std::string>& records, bool push = false, bool bare = false)
    {
        std::string list;
        for (const std::string& r : records)
            list += (list.empty() ? "" : ",") + r;
        peer.command(R"({"cmd":"call_history","uid":1001,"push":)" + std::string(push ? "true" : "false") +
                     R"(,"bare":)" + (bare ? "true" : "false") + R"(,"records":[)" + list + "]}");
    }
    void connect()
    {
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer.port()), true); });
        ASSERT_TRUE(support::waitUntil([&] {
            bool ready = false;
            h.onUI([&](TestClient& c) {
                DVL::UI::APersona* persona = c.findPersona(1001);
                ready = persona && persona->callHistory() && (persona->callHistory()->flags() & ACallHistory::READY);
            });
            return ready;
        }));
    }
    void onHistory(const std::function<void(TestHistory&)>& step)
    {
        h.onUI([&](TestClient& c) { step(static_cast<TestHistory&>(*c.findPersona(1001)->callHistory())); });
    }
    std::vector<std::string> seen()
    {
        std::vector<std::string> out;
        onHistory([&](TestHistory& t) { out = t.seen; });
        return out;
    }
    bool waitFor(const std::string& hook)
    {
        return support::waitUntil([&] {
            for (const std::string& s : seen())
                if (s == hook)
                    return true;
            return false;
        });
    }
    const JSON::Object& nextRequest() { return peer.waitFor(ServicePeer::event("call_history")); }
    static std::string request(const JSON::Object& r)
    {
        return r.getString("what", "") + " k" + std::to_string(r.getInt("kind", 0)) + " " +
               r.getString("peer", "") + " ts" + r.getString("ts", "") + " n" + std::to_string(r.getInt("count", 0)) +
               " f" + std::to_string(r.getInt("flags", 0));
    }
    std::vector<uint64_t> groupTimes()
    {
        std::vector<uint64_t> out;
        onHistory([&](TestHistory& t) {
            for (const auto& g : t.groups())
                out.push_back(g->timestamp);
        });
        return out;
    }
    void loadAll()
    {
        onHistory([](TestHistory& t) { t.load(2); });
        EXPECT_EQ(request(nextRequest()), "recent k0 0 ts0 n2 f0");
        ASSERT_TRUE(waitFor("loaded 2 250"));
        onHistory([](TestHistory& t) { t.load(2); });
        ASSERT_TRUE(waitFor("loaded 1 100"));
        ASSERT_TRUE(support::waitUntil([&] {
            bool done = true;
            onHistory([&](TestHistory& t) {
                for (const auto& g : t.groups())
                    done &= g->pendingLoad == 0;
            });
            return done;
        }));
    }

    ServicePeer peer;
    Harness h{nullptr, withHistory()};
};

TEST_F(CallHistory, PagesAndGroupPages)
{
    connect();
    onHistory([](TestHistory& t) { t.load(0); });
    loadAll();
    EXPECT_EQ(groupTimes(), (std::vector<uint64_t>{300, 250, 100}));
    onHistory([](TestHistory& t) {
        EXPECT_EQ(t.flags() & ACallHistory::ALL_LOADED, ACallHistory::ALL_LOADED);
        EXPECT_EQ(t.lastTimestamp(), 100u);
        ACallHistoryGroup* a = t.findGroup({2001, false});
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->items.size(), 2u);
        EXPECT_EQ(a->items[0]->timestamp, 300u);
        EXPECT_EQ(a->items[1]->timestamp, 200u);
        EXPECT_TRUE(a->allLoaded);
        EXPECT_TRUE(a->hasAlerts);
        EXPECT_NE(t.findGroup({kNumberPeer, true}), nullptr);
    });
    const std::vector<std::string> hooks = seen();
    EXPECT_EQ(hooks[0], "added 2001/0 300");
    EXPECT_EQ(hooks[1], "added " + std::to_string(kNumberPeer) + "/1 250");
    EXPECT_NE(std::find(hooks.begin(), hooks.end(), "changed 2001/0 200"), hooks.end());
    EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "alert 2001/0 300"), 0) << "a page brings no alerts";

    // Each group asked for its first 20 calls; a user peer was resolved, a
    // phone-number peer was not.
    peer.skipAll(); // reads what the stand-in has written so far
    size_t groupPages = 0;
    bool resolved2001 = false;
    for (const auto& r : peer.records()) {
        if (r->getString("ev", "") == "call_history" && r->getString("what", "") == "group")
            groupPages += r->getInt("count", 0) == 20;
        if (r->getString("ev", "") == "resolve") {
            std::string users;
            r->write(users);
            resolved2001 |= users.find("2001") != std::string::npos;
            EXPECT_EQ(users.find(std::to_string(kNumberPeer)), std::string::npos);
        }
    }
    EXPECT_EQ(groupPages, 3u);
    EXPECT_TRUE(resolved2001);
}

// A page read while the client closes (its Bye cannot go out) finds no
// resolver to tell, and is dropped: its request ends all the same.
TEST_F(CallHistory, PageReadWhileTheClientClosesIsDropped)
{
    connect();
    peer.command(R"({"cmd":"rule","match":{"type":"CallMessage","subtype":1},"withhold":true})");
    onHistory([](TestHistory& t) { t.load(2); });
    peer.waitFor(ServicePeer::event("withheld"));
    ASSERT_NO_FATAL_FAILURE(uitest::closeWhileTheServiceReadsNothing(h, peer));
    const uint32_t pending = DVL::BaseRequest::liveCount();
    peer.command(R"({"cmd":"release"})");
    EXPECT_TRUE(support::waitUntil([&] { return DVL::BaseRequest::liveCount() < pending; }));
    peer.command(R"({"cmd":"stall","on":false})");
    peer.waitFor(ServicePeer::event("closed"), 20000);
}

// Back from a disconnection with a flush time, the history asks for the
// changes since it (one sync, then one per changed group) and sends the
// load that waited only after the last sync answer.
TEST_F(CallHistory, SyncAfterReconnect)
{
    connect();
    loadAll();
    peer.skipAll();
    onHistory([](TestHistory& t) {
        t.setFlushTime(150);
        t.onPersonaDisconnected();
        t.load(5);
    });
    addRecords({record(2001, false, 400), record(2003, false, 350)});
    onHistory([](TestHistory& t) { t.onPersonaReady(0); });
    EXPECT_EQ(request(nextRequest()), "recent k0 0 ts150 n0 f1");
    const JSON::Object& load = peer.waitFor([](const JSON::Object& r) {
        return r.getString("ev", "") == "call_history" && r.getString("what", "") == "recent";
    });
    EXPECT_EQ(request(load), "recent k0 0 ts100 n5 f0");
    std::vector<std::string> between;
    for (const auto& r : peer.records())
        if (r.get() == &load)
            break;
        else if (r->getString("ev", "") == "call_history" && r->getInt("count", 1) == 0)
            between.push_back(request(*r));
    EXPECT_EQ(between, (std::vector<std::string>{"recent k0 0 ts150 n0 f1", "group k1 2001 ts150 n0 f1",
                                                 "group k2 " + std::to_string(kNumberPeer) + " ts150 n0 f1"}));
    onHistory([](TestHistory& t) {
        EXPECT_EQ(t.syncWaitCount(), 0);
        EXPECT_EQ(t.flags() & ACallHistory::SYNC_PENDING, 0u);
    });
    ASSERT_TRUE(waitFor("added 2003/0 350"));
    EXPECT_EQ(groupTimes().front(), 400u);
    EXPECT_TRUE(waitFor("changed 2001/0 400")) << "already the newest group: not moved";
}

// A pushed record with the alert mark is announced; clearing a group's
// alerts twice sends one request, whose success clears the mark.
TEST_F(CallHistory, PushedAlertsAndClearingThem)
{
    connect();
    loadAll();
    peer.skipAll();
    addRecords({record(2002, false, 500, 8)}, true);
    ASSERT_TRUE(waitFor("alert 2002/0 500"));
    EXPECT_EQ(groupTimes().front(), 500u);
    onHistory([](TestHistory& t) {
        ACallHistoryGroup* g = t.findGroup({2002, false});
        t.clearAlerts(g);
        t.clearAlerts(g);
    });
    EXPECT_EQ(request(nextRequest()), "clear_alert k1 2002 ts500 n0 f0");
    ASSERT_TRUE(waitFor("changed 2002/0 500"));
    onHistory([](TestHistory& t) { EXPECT_FALSE(t.findGroup({2002, false})->hasAlerts); });
    EXPECT_EQ(peer.tryWaitFor(ServicePeer::event("call_history"), 200), nullptr);

    // A pushed record need not be wrapped in a group; a new peer's group
    // asks for its first page.
    addRecords({record(kNumberPeer + 1, false, 600, 8)}, true, true);
    ASSERT_TRUE(waitFor("alert " + std::to_string(kNumberPeer + 1) + "/0 600"));
    EXPECT_EQ(request(nextRequest()), "group k1 " + std::to_string(kNumberPeer + 1) + " ts0 n20 f0");
    EXPECT_EQ(groupTimes().front(), 600u);
}

// Deletes: one group (confirmed by the service), then everything; removed
// groups are held for the release delay and go when it has passed. The
// service's events drain a group or remove it.
TEST_F(CallHistory, DeletesAndTheirRelease)
{
    connect();
    loadAll();
    peer.skipAll();
    const uint32_t liveBefore = ACallHistoryGroup::liveCount();
    onHistory([](TestHistory& t) { t.deleteGroup({2002, false}); });
    EXPECT_EQ(request(nextRequest()), "remove_group k1 2002 ts100 n0 f0");
    ASSERT_TRUE(waitFor("removed 2002/0"));
    ASSERT_TRUE(support::waitUntil([&] { return ACallHistoryGroup::liveCount() == liveBefore - 1; }))
        << "the confirmation lets the group go";

    onHistory([](TestHistory& t) { t.onGroupRemovedEvent({2001, false}, 250); });
    onHistory([](TestHistory& t) {
        ASSERT_EQ(t.findGroup({2001, false})->items.size(), 1u) << "drained, the newest kept";
        t.deleteAll();
        EXPECT_TRUE(t.groups().empty());
    });
    EXPECT_EQ(request(nextRequest()), "clear k0 0 ts300 n0 f0");
    ASSERT_TRUE(waitFor("removed 2001/0"));
    onHistory([&](TestHistory& t) {
        EXPECT_EQ(t.seen.back(), "removed " + std::to_string(kNumberPeer) + "/1");
        ASSERT_EQ(t.releases.size(), 1u);
        EXPECT_EQ(t.releases[0].first, 2500u);
        EXPECT_EQ(ACallHistoryGroup::liveCount(), liveBefore - 1) << "held until the delay has passed";
        t.releases[0].second();
        EXPECT_EQ(ACallHistoryGroup::liveCount(), liveBefore - 3);
    });
    ASSERT_TRUE(support::waitUntil([&] {
        uint64_t pending = 1;
        onHistory([&](TestHistory& t) { pending = t.pendingClear(); });
        return pending == 0;
    }));
    onHistory([](TestHistory& t) { t.deleteAll(); }); // empty: nothing sent
    EXPECT_EQ(peer.tryWaitFor(ServicePeer::event("call_history"), 200), nullptr);
}

} // namespace
