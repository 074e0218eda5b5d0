#include "UIHarness.h"

#include "DVL/UI/Contacts/AContactsFilter.h"
#include "DVL/UI/Contacts/CntUserPriorityManager.h"
#include "DVL/UI/Contacts/ContactsArray.h"
#include "DVL/UI/Contacts/ContactsSource.h"
#include "support/LoopThread.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using DVL::UI::AContactsFilter;
using DVL::UI::CntUserPriorityManager;
using DVL::UI::ContactsArray;
using DVL::UI::ContactsSource;
using DVL::UI::NetClient;
using uitest::Harness;
using uitest::TestClient;

// A source that counts the re-sorts the priority manager asks for.
class CountingSource : public ContactsSource
{
public:
    using ContactsSource::ContactsSource;
    std::atomic<int> refreshes{0};
    void refreshOrder() override { ++refreshes; }
    const ContactsArray& getContacts() const override { return m_none; }

private:
    ContactsArray m_none;
};

// Calls weigh 5 each; messages 2, but only one per two hours; events more
// than 14 days old when they arrive are ignored.
TEST(UserPriority, CallsAndMessagesWithinTheirWindows)
{
    support::LoopThread loop;
    constexpr uint32_t now = 2000000000;
    RefObj::Ptr<CntUserPriorityManager> manager(new CntUserPriorityManager(loop.io()));
    manager->setClock([] { return now; });
    loop.run([&] {
        manager->addCall(7, now - 10);
        manager->addCall(7, now - 20);
        manager->addMessage(7, now - 100);
        manager->addMessage(7, now - 100 - 7200);     // exactly the window: not counted
        manager->addMessage(7, now - 100 - 7201);     // just past it
        manager->addMessage(7, now + 50000);          // in the future: counts
        manager->addCall(8, now - 1209600);           // exactly 14 days: counts
        manager->addCall(9, now - 1209601);           // older: ignored
        manager->stopTimer();
    });
    EXPECT_EQ(manager->getPriority(7), 2 * 5u + 3 * 2u);
    EXPECT_EQ(manager->getPriority(8), 5u);
    EXPECT_EQ(manager->getPriority(9), 0u);
    std::string dump;
    manager->dump(dump);
    EXPECT_EQ(dump, "Entry 7 priority 16, calls: 2, messages: 3\r\nEntry 8 priority 5, calls: 1, messages: 0\r\n");
    loop.run([&] { manager.reset(); });
}

// Changes are batched by the timer: 5000 ms after the first change, 750 ms
// after later ones (shortened here); ten changes in one period give one
// re-sort of every registered, active source.
TEST(UserPriority, NotificationsAreBatchedByTheTimer)
{
    Harness h;
    NetClient& nc = *h.client().netClient();
    CntUserPriorityManager& manager = nc.userPriority();
    RefObj::Ptr<AContactsFilter> filter;
    RefObj::Ptr<CountingSource> source;
    h.onUI([&](TestClient&) {
        filter.attach(new AContactsFilter(nc, 0, 1001));
        source.attach(new CountingSource(nc, 0, filter.get()));
    });
    EXPECT_EQ(h.net().run([&] { return manager.nextDelayMs(); }), 5000u);
    manager.setDelays(40, 20);
    auto rendezvous = std::make_shared<Utils::TwoPartyBarrier>();
    ASSERT_TRUE(manager.addWatcher(source.get(), rendezvous));
    ASSERT_TRUE(rendezvous->waitFor(std::chrono::seconds(10)));
    EXPECT_EQ(h.net().run([&] { return manager.watcherCount(); }), 1u);

    const uint32_t now = static_cast<uint32_t>(::time(nullptr));
    h.net().run([&] {
        for (uint32_t i = 0; i < 10; ++i)
            manager.addCall(50 + i, now);
    });
    ASSERT_TRUE(support::waitUntil([&] { return source->refreshes.load() == 1; }));
    h.net().run([&] { manager.addMessage(70, now); });
    ASSERT_TRUE(support::waitUntil([&] { return source->refreshes.load() == 2; }));
    h.drainUI();
    EXPECT_EQ(source->refreshes.load(), 2);

    manager.removeWatcher(source.get());
    EXPECT_EQ(h.net().run([&] { return manager.watcherCount(); }), 0u);
    h.onUI([&](TestClient&) {
        source.reset();
        filter.reset();
    });
    h.net().run([&] { manager.setDelays(5000, 750); });
}

// A registration the network thread drops without running it (its loop
// gone) still meets the waiting caller, which goes on unregistered; on a
// loop that no longer runs nothing is posted and nobody waits.
TEST(UserPriority, DroppedRegistrationReleasesTheRendezvous)
{
    Harness h;
    NetClient& nc = *h.client().netClient();
    RefObj::Ptr<CountingSource> source;
    h.onUI([&](TestClient&) { source.attach(new CountingSource(nc, 0, nullptr)); });

    auto io = std::make_unique<boost::asio::io_context>();
    RefObj::Ptr<CntUserPriorityManager> manager(new CntUserPriorityManager(*io));
    auto rendezvous = std::make_shared<Utils::TwoPartyBarrier>();
    std::atomic<bool> posted{false};
    bool met = false;
    std::thread ui([&] {
        posted = manager->addWatcher(source.get(), rendezvous);
        if (posted)
            met = rendezvous->waitFor(std::chrono::seconds(20));
    });
    ASSERT_TRUE(support::waitUntil([&] { return posted.load(); }));
    manager.reset(); // the pending step holds the last reference
    io.reset();      // the loop goes: its pending step is dropped
    ui.join();
    EXPECT_TRUE(met);
    EXPECT_EQ(source->refCount(), 1); // the dropped step gave its reference back

    boost::asio::io_context stopped;
    stopped.stop();
    RefObj::Ptr<CntUserPriorityManager> idle(new CntUserPriorityManager(stopped));
    EXPECT_FALSE(idle->addWatcher(source.get(), std::make_shared<Utils::TwoPartyBarrier>()));
    idle.reset();
    h.onUI([&](TestClient&) { source.reset(); });
}

} // namespace
