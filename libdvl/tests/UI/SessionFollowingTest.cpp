// The session decisions of a resolver: which session tasks reach the main
// resolver's queue for every order in which the session's events arrive.

#include "DVL/UI/Client/SessionFollowing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using namespace DVL::UI;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Order = SessionTaskOrder;

SessionAccount account(uint64_t owner, int32_t channel)
{
    SessionAccount a;
    a.owner = owner;
    a.channel = channel;
    return a;
}

std::string describe(const Order& o)
{
    static const char* const kNames[] = {"LoginOk", "SubChannel", "SessionReady"};
    return std::string(kNames[o.kind]) + "(" + std::to_string(o.account) + "," + std::to_string(o.channel) + ")";
}

// A main account (channel 0) and one sub-account (channel 1), both
// connected with the roster fetched by request.
struct TwoAccounts
{
    SessionAccount main = account(1001, 0);
    SessionAccount sub = account(2002, 1);
    std::array<SessionAccount*, 2> all{&main, &sub};
    std::vector<std::string> queued;  // on the main resolver, in order
    bool rosterByLogin = false;        // a roster arrives as a connection

    void take(const SessionSteps& steps)
    {
        for (const Order& o : steps.tasks)
            queued.push_back(describe(o));
    }
    void run(const std::string& event)
    {
        if (event == "main roster" && rosterByLogin)
            take(SessionFollowing::onClientConnected(main, all, 0, RosterMode::ByLogin));
        else if (event == "sub roster" && rosterByLogin)
            take(SessionFollowing::onClientConnected(sub, all, 1, RosterMode::ByLogin));
        else if (event == "main roster")
            take(SessionFollowing::onRosterReceived(main, all));
        else if (event == "main ready")
            take(SessionFollowing::onSessionReady(main, all));
        else if (event == "sub roster")
            take(SessionFollowing::onRosterReceived(sub, all));
        else if (event == "sub login")
            take(SessionFollowing::onSecondLogin(sub, all, "tok"));
        else if (event == "sub ready")
            take(SessionFollowing::onSessionReady(sub, all));
    }
};

size_t indexOf(const std::vector<std::string>& v, const std::string& s)
{
    return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

} // namespace

// Every order of the main roster, the main session ready, the sub-account's
// roster, its second login and its session ready (120 orders), with the
// roster answering a request or arriving with the login: each task exactly
// once, LoginOk first, the sub-account's channel before its session
// readiness.
class SessionOrders : public ::testing::TestWithParam<bool>
{
};

TEST_P(SessionOrders, EveryArrivalOrderQueuesEachTaskOnceInOrder)
{
    std::vector<std::string> events = {"main roster", "main ready", "sub roster", "sub login", "sub ready"};
    std::sort(events.begin(), events.end());
    int orders = 0;
    do {
        ++orders;
        TwoAccounts t;
        t.rosterByLogin = GetParam();
        for (const std::string& e : events)
            t.run(e);
        std::string trace;
        for (const std::string& e : events)
            trace += e + "; ";
        SCOPED_TRACE(trace);
        std::vector<std::string> sorted = t.queued;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_THAT(sorted, ElementsAre("LoginOk(1001,0)", "SessionReady(1001,0)", "SessionReady(2002,1)",
                                        "SubChannel(2002,1)"));
        EXPECT_EQ(t.queued.front(), "LoginOk(1001,0)");
        EXPECT_LT(indexOf(t.queued, "SubChannel(2002,1)"), indexOf(t.queued, "SessionReady(2002,1)"));
    } while (std::next_permutation(events.begin(), events.end()));
    EXPECT_EQ(orders, 120);
}

INSTANTIATE_TEST_SUITE_P(Roster, SessionOrders, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ByLogin" : "ByRequest"; });

TEST(SessionFollowing, NothingReachesTheUIBeforeTheMainRoster)
{
    TwoAccounts t;
    for (const char* e : {"main ready", "sub roster", "sub login", "sub ready"})
        t.run(e);
    EXPECT_THAT(t.queued, IsEmpty());
    t.run("main roster");
    EXPECT_THAT(t.queued, ElementsAre("LoginOk(1001,0)", "SubChannel(2002,1)", "SessionReady(2002,1)",
                                      "SessionReady(1001,0)"));
    // A repeated roster only updates the users.
    t.run("main roster");
    EXPECT_EQ(t.queued.size(), 4u);
}

TEST(SessionFollowing, ConnectionModes)
{
    struct Case
    {
        RosterMode mode;
        bool rosterKnown;
        int32_t channel;
        std::vector<Order::Kind> tasks;
        bool requestRoster;
        bool unlock;
        uint32_t flagsAfter;
    };
    using A = SessionAccount;
    const std::vector<Case> cases = {
        {RosterMode::Guest, false, 0, {Order::LoginOk}, false, false, A::LOCKED | A::SESSION_READY},
        {RosterMode::ByLogin, false, 0, {Order::LoginOk}, false, false, A::LOCKED | A::ROSTER},
        {RosterMode::ByLogin, true, 0, {Order::LoginOk}, false, false, A::LOCKED | A::ROSTER},
        {RosterMode::Limited, false, 0, {Order::LoginOk}, false, true, A::SESSION_READY},
        {RosterMode::ByRequest, false, 0, {}, true, false, A::LOCKED},
        {RosterMode::ByRequest, true, 0, {Order::LoginOk}, false, false, A::LOCKED | A::ROSTER | A::ROSTER_AGAIN},
        {RosterMode::ByRequest, true, 3, {}, false, false, A::LOCKED | A::ROSTER | A::ROSTER_AGAIN},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        SessionAccount a = account(1001, -1);
        if (c.rosterKnown)
            a.flags |= A::ROSTER;
        SessionAccount* const all[] = {&a};
        const SessionSteps steps = SessionFollowing::onClientConnected(a, all, c.channel, c.mode);
        EXPECT_EQ(steps.toMain, c.mode == RosterMode::ByLogin);
        std::vector<Order::Kind> kinds;
        for (const Order& o : steps.tasks)
            kinds.push_back(o.kind);
        EXPECT_EQ(kinds, c.tasks);
        EXPECT_EQ(steps.requestRoster, c.requestRoster);
        EXPECT_EQ(steps.unlock, c.unlock);
        EXPECT_EQ(a.flags, c.flagsAfter);
        EXPECT_EQ(a.channel, c.channel);
    }
}

// With the roster by request, a reconnection after the roster came logs in
// at once and fetches the roster again only when the persona is ready; a
// disconnection locks again and forgets the sub-channel's readiness.
TEST(SessionFollowing, ReconnectWithKnownRoster)
{
    TwoAccounts t;
    EXPECT_TRUE(SessionFollowing::onClientConnected(t.main, t.all, 0, RosterMode::ByRequest).requestRoster);
    t.run("main roster");
    EXPECT_FALSE(SessionFollowing::onPersonaReady(t.main).requestRoster);
    t.run("sub login");
    t.run("sub roster");
    t.run("sub ready");

    SessionFollowing::onClientDisconnected(t.main);
    SessionFollowing::onClientDisconnected(t.sub);
    EXPECT_EQ(t.main.flags, SessionAccount::LOCKED | SessionAccount::ROSTER);
    EXPECT_EQ(t.sub.flags, SessionAccount::LOCKED | SessionAccount::ROSTER);
    EXPECT_EQ(t.main.channel, 0);
    EXPECT_EQ(t.sub.channel, -1);

    t.queued.clear();
    t.take(SessionFollowing::onClientConnected(t.main, t.all, 0, RosterMode::ByRequest));
    EXPECT_THAT(t.queued, ElementsAre("LoginOk(1001,0)"));
    const SessionSteps ready = SessionFollowing::onPersonaReady(t.main);
    EXPECT_TRUE(ready.requestRoster);
    EXPECT_TRUE(ready.unlock);
    // The repeated roster clears the wish and queues nothing new.
    t.run("main roster");
    EXPECT_FALSE(t.main.has(SessionAccount::ROSTER_AGAIN));
    EXPECT_THAT(t.queued, ElementsAre("LoginOk(1001,0)"));
    // The sub-account's next login and session ready queue its tasks again.
    SessionFollowing::onClientConnected(t.sub, t.all, 1, RosterMode::ByRequest);
    t.run("sub login");
    t.run("sub ready");
    EXPECT_THAT(t.queued, ElementsAre("LoginOk(1001,0)", "SubChannel(2002,1)", "SessionReady(2002,1)"));
    EXPECT_EQ(t.sub.token, "tok");
}
