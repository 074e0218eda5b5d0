// The close barrier and the safe posts: clients connect, close at any
// moment (before the login, while logging in, once ready) and are replaced,
// hundreds of times; nothing deadlocks, nothing runs on a freed client, and
// every live object is gone at the end. Runs under ThreadSanitizer too.

#include "UIHarness.h"

#include "DVL/Client.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

namespace {

using uitest::Harness;
using uitest::LiveCounts;
using uitest::TestClient;

TEST(CloseBarrier, ConnectCloseReconnectLoop)
{
    uitest::fillPacketTables();
    support::ServicePeer peer;
    peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
    const LiveCounts baseline = LiveCounts::now();
    constexpr int kRounds = 300;
    int readyRounds = 0;
    {
        support::LoopThread net("NET");
        support::LoopThread ui("UI");
        for (int round = 0; round < kRounds; ++round) {
            RefObj::Ptr<TestClient> client;
            ui.run([&] {
                client.attach(new TestClient(net.io(), ui));
                client->init(0, "loop", false);
                client->connect(Harness::settings(peer.port()), true);
            });
            // Every third round waits for the whole login; the others close
            // at whatever point the connection has reached.
            if (round % 3 == 0) {
                ASSERT_TRUE(support::waitUntil([&] { return client->readyCount.load() == 1; })) << round;
                ++readyRounds;
            }
            ui.run([&] {
                client->destroy();
                client.reset();
            });
        }
        // Closures still queued on either loop go with the loops.
    }
    EXPECT_EQ(readyRounds, (kRounds + 2) / 3);
    EXPECT_TRUE(support::waitUntil([&] { return LiveCounts::now() == baseline; }));
    EXPECT_EQ(DVL::UI::NetClient::liveCount(), baseline.netClients);
}

// Safe posts made after the close are dropped silently; a second close does
// not wait.
TEST(CloseBarrier, PostsAfterCloseAreDropped)
{
    const LiveCounts baseline = LiveCounts::now();
    {
        Harness h;
        RefObj::Ptr<DVL::UI::NetClient> nc;
        h.onUI([&](TestClient& c) { nc = c.netClient(); });
        h.close();
        std::atomic<int> ran{0};
        h.net().run([&] { nc->io_safePost2UI1([&](DVL::UI::NetClient&, uint32_t) { ++ran; }); });
        h.ui().run([&] {
            nc->uix_safePost2UI(0, [&](DVL::UI::NetClient&, uint32_t) { ++ran; });
            nc->uiClose(); // already closed: returns at once
        });
        h.drainUI();
        EXPECT_EQ(ran.load(), 0);
        EXPECT_FALSE(nc->isAlive(0));
        h.ui().run([&] { nc.reset(); });
    }
    EXPECT_TRUE(support::waitUntil([&] { return LiveCounts::now() == baseline; }));
}

} // namespace
