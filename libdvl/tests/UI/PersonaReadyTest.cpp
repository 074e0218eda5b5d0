// Against the service stand-in: the main persona and an additional persona
// (second login, its own sub-channel) become ready, whichever of the SYNC
// of missed events and the first profile load ends last; and a profile
// load that fails is tried again.

#include "UIHarness.h"

#include "support/ServicePeer.h"

#include <gtest/gtest.h>

namespace {

using uitest::Harness;
using uitest::TestClient;

constexpr uint64_t kExtra = 2002;

struct Order
{
    const char* name;
    const char* withheld;  // the request type answered only after the other
    const char* expected;  // what the profile load saw
};

void PrintTo(const Order& order, std::ostream* out) { *out << order.name; }

class PersonaReady : public ::testing::TestWithParam<Order>
{
protected:
    void SetUp() override
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        peer.command(R"({"cmd":"account","name":"bob","uid":2002,"token":"t2"})");
    }

    // The readiness of (main, extra) as the UI thread sees it.
    std::pair<bool, bool> ready()
    {
        std::pair<bool, bool> state;
        h.onUI([&](TestClient& c) {
            state = {c.mainPersona()->isReady(), c.findPersona(kExtra) && c.findPersona(kExtra)->isReady()};
        });
        return state;
    }

    // Adds the second account and starts the client; with a sync time set,
    // both personas ask for their missed events.
    void start(bool withSync)
    {
        h.onUI([&](TestClient& c) {
            DVL::UI::ClientTimings timings;
            timings.profileRetryFirstMs = 20;
            c.setTimings(timings);
            c.addAccount({kExtra, "t2", "", 0});
            if (withSync) {
                c.mainPersona()->setSyncTime(1);
                c.findPersona(kExtra)->setSyncTime(1);
            }
            c.connect(Harness::settings(peer.port()), true);
        });
    }

    support::ServicePeer peer;
    Harness h;
};

TEST_P(PersonaReady, BothPersonasInEitherOrder)
{
    const Order& order = GetParam();
    const std::string type = order.withheld;
    peer.command(type == "HistoryRequest"
                     ? R"({"cmd":"rule","match":{"type":"HistoryRequest","subtype":3},"withhold":true,"count":0})"
                     : R"({"cmd":"rule","match":{"type":"ObjectInfo","object_type":11,"subtype":1},"withhold":true,"count":0})");
    start(true);
    // Both requests of the withheld kind (one per persona) are held.
    peer.waitFor([](const JSON::Object& r) { return r.getString("ev", "") == "withheld"; });
    peer.waitFor([](const JSON::Object& r) { return r.getString("ev", "") == "withheld"; });
    ASSERT_TRUE(support::waitUntil([&] {
        bool done = false;
        h.onUI([&](TestClient& c) {
            auto* extra = c.findPersona(kExtra);
            done = type == "HistoryRequest" ? c.profileLoads.size() == 2
                                            : c.mainPersona()->syncDone() && extra && extra->syncDone();
        });
        return done;
    }));
    EXPECT_EQ(ready(), std::make_pair(false, false));
    EXPECT_EQ(h.client().readyCount.load(), 0);

    peer.command(R"({"cmd":"release"})");
    ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));
    EXPECT_EQ(ready(), std::make_pair(true, true));
    std::lock_guard<std::mutex> lock(h.client().mutex);
    EXPECT_EQ(h.client().profileLoads.size(), 2u);
    for (const std::string& load : h.client().profileLoads)
        EXPECT_NE(load.find(order.expected), std::string::npos) << load;
}

INSTANTIATE_TEST_SUITE_P(Order, PersonaReady,
                         ::testing::Values(Order{"ProfileFirst", "HistoryRequest", ":before-sync"},
                                           Order{"SyncFirst", "ObjectInfo", ":after-sync"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first profile load fails: it is asked again, and
// the client still becomes ready.
TEST_F(PersonaReady, FailedProfileLoadIsRetried)
{
    peer.command(R"({"cmd":"rule","match":{"type":"ObjectInfo","object_type":11,"subtype":1},"error":{"code":5,"text":"busy"}})");
    start(false);
    ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));
    EXPECT_EQ(ready(), std::make_pair(true, true));
    h.onUI([](TestClient& c) { EXPECT_EQ(c.profileLoads.size(), 2u); });
}

} // namespace
