// The facade across threads: calls from other threads run in call order on
// the NET thread, the session object dies there after its queued closures,
// and the listener hears nothing after its release. Also run under
// ThreadSanitizer (scripts/tsan.sh).
#include "LiveClient.h"

#include "DVL/ClientImpl.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace dvltest;

namespace {

TEST(Facade, CallsRunInOrderOnTheNetThread)
{
    LiveClient c;
    const std::thread::id net = c.loop().run([] { return std::this_thread::get_id(); });
    std::thread other([&] {
        for (uint32_t i = 1; i <= 200; ++i)
            c.client().setStatusValue(i);
        c.client().setStatusByName("dnd", "busy");
    });
    other.join();
    struct Seen
    {
        uint32_t value, code;
        std::string text;
    };
    const Seen seen = c.loop().run([&] {
        const DVL::ContactStatus& s = c.client().impl().ownStatus();
        return Seen{s.value, s.code, s.text};
    });
    EXPECT_EQ(seen.value, 200u);
    EXPECT_EQ(seen.code, 5u);
    EXPECT_EQ(seen.text, "busy");

    // A connection that fails: every listener call comes on the NET thread.
    c.client().connect(LiveClient::settings("ws://127.0.0.1:1/"));
    ASSERT_TRUE(c.waitFor("state(0)"));
    std::lock_guard<std::mutex> lock(c.calls().mutex);
    for (const std::thread::id& id : c.calls().threads)
        EXPECT_EQ(id, net);
}

TEST(Facade, CoreDiesOnTheNetThreadAfterItsQueuedClosures)
{
    auto calls = std::make_shared<Calls>();
    support::LoopThread loop;
    registerTables();
    const std::thread::id net = loop.run([] { return std::this_thread::get_id(); });
    {
        RefObj::Ptr<DVL::Client> client(new DVL::Client(loop.io(), new RecordingListener(calls), ""));
        loop.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
        client->connect(LiveClient::settings("ws://127.0.0.1:1/"));
        client->close();
    }
    ASSERT_TRUE(support::waitUntil([&] {
        std::lock_guard<std::mutex> lock(calls->mutex);
        return calls->released;
    }));
    EXPECT_EQ(calls->releaseThread, net);
    EXPECT_EQ(calls->starting("state").front(), "state(1)"); // the queued connect ran first
    EXPECT_EQ(calls->starting("state").back(), "state(0)");
    EXPECT_FALSE(calls->calledAfterRelease);
    // The listener is released inside the destructor, just before the count drops.
    EXPECT_TRUE(support::waitUntil([] { return DVL::ClientImpl::liveCount() == 0; }));
}

TEST(Facade, ConnectCloseReconnectLoop)
{
    support::ServicePeer peer;
    const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/";
    LiveClient c;
    for (size_t i = 1; i <= 8; ++i) {
        c.client().connect(LiveClient::settings(url));
        ASSERT_TRUE(c.waitFor("state(5)", i)) << i;
        c.client().ping();
        c.client().close();
        ASSERT_TRUE(c.waitFor("state(0)", i)) << i;
    }
    // Without waiting: each connect replaces the session before it.
    for (int i = 0; i < 5; ++i)
        c.client().connect(LiveClient::settings(url));
    ASSERT_TRUE(c.waitFor("state(5)", 9));
    c.shutdown();
    EXPECT_FALSE(c.calls().calledAfterRelease);
    // The listener is released inside the destructor, just before the count drops.
    EXPECT_TRUE(support::waitUntil([] { return DVL::ClientImpl::liveCount() == 0; }));
}

} // namespace
