// The connection policy of the UI-side client: the reconnect back-off,
// requests waiting on a number when the connection goes, and which token
// refreshes hold a connection back.

#include "UIHarness.h"

#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using uitest::Harness;
using uitest::TestClient;

// Consecutive losses wait first + step x earlier losses, up to the cap.
TEST(Connection, ReconnectBackOffGrowsToItsCap)
{
    support::LogCapture log(Log::DBG);
    Harness h;
    h.onUI([](TestClient& c) {
        c.setTimings(uitest::shortReconnects());
        c.connect(Harness::settings(1), true); // nothing listens there
    });
    const std::string prefix = "Try reconnect in ";
    ASSERT_TRUE(support::waitUntil([&] { return log.matching(prefix).size() >= 7; }));
    h.close();
    std::vector<std::string> delays;
    for (const std::string& line : log.matching(prefix))
        delays.push_back(line.substr(line.find(prefix) + prefix.size()));
    delays.resize(7);
    EXPECT_EQ(delays, (std::vector<std::string>{"10 msec ...", "15 msec ...", "20 msec ...", "25 msec ...",
                                                 "30 msec ...", "30 msec ...", "30 msec ..."}));
}

class LiveConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        h.onUI([](TestClient& c) { c.setTimings(uitest::shortReconnects()); });
    }
    void connect()
    {
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer.port()), true); });
    }
    bool started()
    {
        bool on = false;
        h.onUI([&](TestClient& c) { on = (c.flags() & DVL::UI::AClient::CONNECTION_STARTED) != 0; });
        return on;
    }

    support::ServicePeer peer;
    Harness h;
};

// Whoever waits on a request number hears once, with the abort status, that
// the connection went; the client then reconnects. The registration and what
// its callback holds end on the UI thread, which owns them.
TEST_F(LiveConnection, PendingProgressHearsTheLossOnce)
{
    // Notes the thread that destroys the callback.
    struct Witness
    {
        Witness(std::atomic<bool>& gone, std::thread::id& where) : gone(gone), where(where) {}
        Witness(const Witness&) = delete;
        Witness& operator=(const Witness&) = delete;
        ~Witness()
        {
            where = std::this_thread::get_id();
            gone = true;
        }
        std::atomic<bool>& gone;
        std::thread::id& where;
    };
    connect();
    ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));
    std::atomic<int> calls{0};
    std::atomic<uint32_t> code{0}, status{0};
    std::atomic<bool> gone{false};
    std::thread::id where, uiThread;
    h.onUI([&](TestClient& c) {
        uiThread = std::this_thread::get_id();
        auto witness = std::make_shared<Witness>(gone, where);
        c.netClient()->addProgressCall(0, [&, witness](const DVL::ProgressStatus& s) {
            ++calls;
            code = s.code;
            status = s.status;
        });
    });
    EXPECT_EQ(h.net().run([&] { return h.client().netClient()->pendingProgressCalls(); }), 1u);
    peer.command(R"({"cmd":"drop"})");
    ASSERT_TRUE(support::waitUntil([&] { return calls.load() == 1; }));
    EXPECT_EQ(status.load(), DVL::ProgressStatus::FAILED);
    EXPECT_EQ(code.load(), DVL::ProgressStatus::kAbortedCode);
    ASSERT_TRUE(support::waitUntil([&] { return gone.load(); }));
    EXPECT_EQ(where, uiThread);
    ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 2; }));
    h.drainUI();
    EXPECT_EQ(calls.load(), 1);
}

// A refresh of another account's token does not hold the connection back;
// one of the main account's does, until it ends, also by revocation.
TEST_F(LiveConnection, OnlyTheMainAccountsRefreshHoldsTheConnection)
{
    h.onUI([](TestClient& c) { c.processAuthTokenRefreshStarted(2002); });
    connect();
    ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));

    h.onUI([](TestClient& c) { c.disconnect(); });
    ASSERT_TRUE(support::waitUntil([&] { return h.client().lastState.load() == 0; }));
    h.onUI([](TestClient& c) { c.processAuthTokenRefreshStarted(1001); });
    connect();
    EXPECT_FALSE(started());

    h.onUI([](TestClient& c) {
        c.processAuthTokenRevoked(1001);
        EXPECT_EQ(c.pendingTokenRefreshes().count(1001), 0u);
    });
    connect();
    EXPECT_TRUE(started());
    ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 2; }));
}

} // namespace
