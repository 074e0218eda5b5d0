// The bridge's thread checks: an operation of the network thread called on
// the UI thread, or one of the UI thread called on the network thread,
// stops the program with the place and the operation; the same operations
// on their own threads pass.

#include "UIHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using uitest::Harness;
using uitest::TestClient;

struct WrongThreadCase
{
    const char* name;
    bool onUI; // where the call is made
    std::function<void(DVL::UI::NetClient&)> call;
    const char* report;
};

// Test names show the case's name, not its bytes.
void PrintTo(const WrongThreadCase& c, std::ostream* out) { *out << c.name; }

const WrongThreadCase kCases[] = {
    {"NetOnlyOnUI", true, [](DVL::UI::NetClient& nc) { nc.io_onPersonaReady(0); },
     "io_onPersonaReady called off the thread of m_io"},
    {"SuspendOnUI", true, [](DVL::UI::NetClient& nc) { nc.io_suspendClientRequests(); },
     "io_suspendClientRequests called off the thread of m_io"},
    {"UIOnlyOnNet", false, [](DVL::UI::NetClient& nc) { nc.ui_connectionChanged(1); },
     "ui_connectionChanged called off the thread of m_uiThread"},
};

class ThreadCheckDeathTest : public testing::TestWithParam<WrongThreadCase>
{
protected:
    void SetUp() override
    {
#ifndef THREAD_CHECKS
        GTEST_SKIP() << "built without thread checks";
#endif
        // The client model runs threads of its own: the child starts afresh.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// Runs the call on the NET or the UI thread of a fresh client model.
void callOn(bool onUI, const std::function<void(DVL::UI::NetClient&)>& call)
{
    Harness h;
    DVL::UI::NetClient& nc = *h.client().netClient();
    if (onUI)
        h.onUI([&](TestClient&) { call(nc); });
    else
        h.net().run([&] { call(nc); });
}

TEST_P(ThreadCheckDeathTest, StopsOnTheWrongThreadAndPassesOnItsOwn)
{
    const WrongThreadCase& c = GetParam();
    EXPECT_DEATH(callOn(c.onUI, c.call), c.report);
    callOn(!c.onUI, c.call);
}

INSTANTIATE_TEST_SUITE_P(Bridge, ThreadCheckDeathTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WrongThreadCase>& info) { return std::string(info.param.name); });

} // namespace
