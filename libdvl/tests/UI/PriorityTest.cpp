#include "DVL/UI/Contacts/CntUserPriorityManager.h"
#include "support/LoopThread.h"

#include <gtest/gtest.h>

namespace {

using DVL::UI::CntUserPriorityManager;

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

} // namespace
