// The network side of the phone calls: each received command becomes the
// manager's operation (a table of packets and what reaches the manager),
// closures wait in arrival order until the account is unlocked, a
// disconnect discards what waits, and a DTMF string is never logged.

#include "CallsFixtures.h"
#include "UIHarness.h"

#include "DVL/UI/Calls/NetPCM.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace DVL::UI;
using calltest::RecordingManager;
using calltest::servicePacket;
using Hooks = std::vector<std::string>;
using Packet = ZWT::PKT::PhoneCall;

constexpr uint64_t kAccount = 1001;
// 0x77 is 119 in decimal, the number that the recorded hooks print for this call.
constexpr uint64_t kCall = 0x77;

// A call-info packet: key 48 with direction 1 and the status in bits 12-15.
RefObj::Ptr<Packet> callInfo(uint64_t callId, uint32_t status, const char* name = nullptr)
{
    return servicePacket(1, callId, [=](Packet& p) {
        // The shift binds tighter than the or, so status 2 gives 0x2001: direction 1 in the lowest
        // bits and 2 in bits 12-15.
        p.addU64(48, 1 | uint64_t(status) << 12);
        // A null name leaves key 135 out of the packet altogether, which is not the same as
        // sending an empty name.
        if (name)
            p.addString(135, name);
    });
}

// The network side on the NET loop; what it posts to the UI thread waits
// in the manager until run() (the UI loop's part in the program).
class NetPCMTest : public ::testing::Test
{
protected:
    // The manager is created on the UI loop and handed to pcm on the NET loop, each side being
    // touched on its own loop. pcm stays locked, so a test that wants reports to flow calls
    // unlock() itself.
    void SetUp() override
    {
        h.onUI([&](uitest::TestClient& client) { manager.attach(new RecordingManager(*client.netClient())); });
        onNet([&] {
            pcm.setPersonaId(kAccount);
            pcm.setManager(manager.get());
        });
    }
    // The order matters. pcm drops its pointer first, so nothing new can be posted; then the
    // waiting closures run, and only after that is the last reference released on the UI loop.
    void TearDown() override
    {
        onNet([&] { pcm.setManager(nullptr); });
        h.onUI([&](uitest::TestClient&) {
            if (manager)
                manager->run(); // what waits holds the manager
            manager.reset();
        });
    }
    // Runs step on the NET loop, then lets the turn's post go out.
    void onNet(const std::function<void()>& step)
    {
        h.net().run(step);
        // The empty second turn makes onNet return only after the post of the first has gone out.
        // Without it, a test could read posted() too early.
        h.net().run([] {});
    }
    void receive(const RefObj::Ptr<Packet>& packet)
    {
        onNet([&] { pcm.onPhoneCallPacket(*packet); });
    }
    // Takes the recorded hooks as well as returning them, so a later take() holds only what came
    // after this packet.
    Hooks deliver(const RefObj::Ptr<Packet>& packet)
    {
        receive(packet);
        Hooks reached;
        h.onUI([&](uitest::TestClient&) {
            manager->run();
            reached = manager->take();
        });
        return reached;
    }

    // Members are destroyed in reverse order, so pcm and the manager go before the harness whose
    // loops they work on.
    uitest::Harness h;
    RefObj::Ptr<RecordingManager> manager;
    NetPCM pcm;
};

// One row of the table. The packet is a function so that it is built inside the running test and
// not while the table is being registered. reached lists the exact hooks expected, and check looks
// at state that no hook shows.
struct CommandCase
{
    const char* name;
    std::function<RefObj::Ptr<Packet>()> packet;
    Hooks reached;
    std::function<void(RecordingManager&)> check;
};

const auto none = [](RecordingManager&) {};

const std::vector<CommandCase>& commandCases()
{
    // A local static is built on first use, so the registration below does not depend on the
    // initialization order of globals.
    static const std::vector<CommandCase> all = {
        {"CallInfoOfANewCall", [] { return callInfo(0x78, 2, "Bob"); }, {"new 120"},
         [](RecordingManager& m) {
             // The call id 0x78 differs from kCall, which the test has already announced, so this
             // packet opens a second call, 120 in the hook.
             EXPECT_EQ(m.findCall(0x78)->info().RemoteName, "Bob");
             EXPECT_EQ(m.findCall(0x78)->info().LocalUID, kAccount);
             EXPECT_EQ(m.findCall(0x78)->serviceStatus(), 2u);
         }},
        {"Closed", [] { return servicePacket(2, kCall, [](Packet& p) { p.addString(45, "busy"); }); },
         {"closed 119 busy"}, none},
        {"Connected", [] { return servicePacket(4, kCall); }, {"state 119"},
         [](RecordingManager& m) { EXPECT_TRUE(m.findCall(kCall)->has(PhoneCall::connected)); }},
        {"Disconnected", [] { return servicePacket(5, kCall); }, {},
         [](RecordingManager& m) { EXPECT_FALSE(m.findCall(kCall)->has(PhoneCall::connected)); }},
        {"Status", [] { return servicePacket(6, kCall, [](Packet& p) { p.setFixed<uint8_t>(16, 3); }); },
         {"state 119"}, [](RecordingManager& m) { EXPECT_EQ(m.findCall(kCall)->highestStatus(), 3u); }},
        {"StartConfirmationWithoutPendingCall",
         [] { return servicePacket(7, 0x79, [](Packet& p) { p.addString(40, "12"); }); }, {},
         [](RecordingManager& m) { EXPECT_EQ(m.findCall(0x79), nullptr); }},
        {"MemberInfo",
         [] {
             // The member id and status are fixed fields at 16 and 24, while user, number and
             // intent are keyed entries. The row further down that sends only key 71 leaves the
             // member id unset, and then no member may appear.
             return servicePacket(8, kCall, [](Packet& p) {
                 p.setFixed<uint64_t>(16, 5);
                 p.setFixed<uint8_t>(24, 2);
                 p.addU64(65, 3003);
                 p.addString(71, "555");
                 p.addU32(121, 2);
             });
         },
         {"member+ 119 5"},
         [](RecordingManager& m) {
             // A missing member is a null pointer, so the ASSERT has to end the check before the
             // fields are read.
             const PCMember* member = m.findCall(kCall)->findMember(5);
             ASSERT_NE(member, nullptr);
             EXPECT_EQ(member->status, 2u);
             EXPECT_EQ(member->info().userId, 3003u);
             EXPECT_STREQ(member->info().number.c_str(), "555");
             EXPECT_EQ(member->info().intent, 2u);
         }},
        {"MemberInfoWithoutMemberIsAFlushAndReadsNoEntries",
         [] { return servicePacket(8, kCall, [](Packet& p) { p.addString(71, "555"); }); }, {},
         [](RecordingManager& m) { EXPECT_TRUE(m.findCall(kCall)->members().empty()); }},
        {"MemberClosedOfAnUnknownMember",
         [] { return servicePacket(10, kCall, [](Packet& p) { p.setFixed<uint64_t>(16, 5); }); }, {}, none},
        {"Moved",
         [] {
             // The mode is a fixed field, and the new bridge and sbc are entries. Mode 2 must also
             // turn on groupMode, and the whole change reaches the manager as a single info hook.
             return servicePacket(12, kCall, [](Packet& p) {
                 p.setFixed<uint8_t>(16, 2);
                 p.addU64(132, 0xB2);
                 p.addString(136, "sbc-2");
             });
         },
         {"info 119"},
         [](RecordingManager& m) {
             const PhoneCall& c = *m.findCall(kCall);
             EXPECT_EQ(c.info().bridge, 0xB2u);
             EXPECT_EQ(c.info().sbc, "sbc-2");
             EXPECT_EQ(c.info().callMode, 2u);
             EXPECT_TRUE(c.has(PhoneCall::groupMode));
         }},
        {"Price", [] { return servicePacket(17, kCall, [](Packet& p) { p.setFixed<uint32_t>(16, 0x1234); }); },
         {"info 119"}, [](RecordingManager& m) { EXPECT_EQ(m.findCall(kCall)->price(), 0x1234u); }},
        {"ChatId",
         [] {
             // The 16-bit field at 2 selects the slot, here 1, which roomChatId(1) reads back. The
             // fields at 16 and 24 are the two halves of the chat id.
             return servicePacket(19, kCall, [](Packet& p) {
                 p.setFixed<uint16_t>(2, 1);
                 p.setFixed<uint64_t>(16, 0x1000000000000AB1ull);
                 p.setFixed<uint64_t>(24, 0x77);
             });
         },
         {"state 119"},
         [](RecordingManager& m) {
             EXPECT_EQ(m.findCall(kCall)->roomChatId(1), ZWT::ChatID(0x1000000000000AB1ull, 0x77));
         }},
        {"DTMF", [] { return servicePacket(21, kCall, [](Packet& p) { p.addString(1, "1234#"); }); },
         {"dtmf 119 1234#"}, none},
        {"Command3IsNotHandled", [] { return servicePacket(3, kCall); }, {}, none},
        {"Command9IsNotHandled", [] { return servicePacket(9, kCall); }, {}, none},
        {"Command11IsNotHandled", [] { return servicePacket(11, kCall); }, {}, none},
        {"Command99IsNotHandled", [] { return servicePacket(99, kCall); }, {}, none},
    };
    return all;
}

class PacketToOperation : public NetPCMTest, public ::testing::WithParamInterface<CommandCase>
{
};

TEST_P(PacketToOperation, ReachesTheManager)
{
    onNet([&] { pcm.unlock(); });
    // Delivering also removes the "new 119" hook, so the comparison below sees only what the row's
    // own packet caused.
    deliver(callInfo(kCall, 2)); // a known call for the reports
    const CommandCase& c = GetParam();
    receive(c.packet());
    h.onUI([&](uitest::TestClient&) {
        manager->run();
        // The list is compared exactly, so a row with an empty list proves that no hook fired.
        EXPECT_EQ(manager->take(), c.reached);
        c.check(*manager);
    });
}

// Each name becomes part of a test name, so googletest needs it to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Commands, PacketToOperation, ::testing::ValuesIn(commandCases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST_F(NetPCMTest, UnhandledCommandsAreLoggedAndPostNothing)
{
    support::LogCapture log(Log::PNC);
    onNet([&] { pcm.unlock(); });
    for (uint16_t command : {3, 9, 11, 13, 99})
        receive(servicePacket(command, kCall));
    // Checked before any run() on the UI side: an unhandled command must not even post an empty
    // closure.
    EXPECT_EQ(manager->posted(), 0u);
    EXPECT_EQ(log.matching("unsuported phone call command").size(), 5u);
}

TEST_F(NetPCMTest, HeldBackUntilUnlockThenInArrivalOrder)
{
    support::LogCapture log(Log::INF);
    // The ids arrive as 3, 1, 2, so delivery sorted by id or in reverse would not match the order
    // expected at the end.
    receive(callInfo(3, 2));
    receive(callInfo(1, 2));
    receive(callInfo(2, 2));
    EXPECT_EQ(manager->posted(), 0u);
    EXPECT_EQ(h.net().run([&] { return pcm.queued(); }), 3u);
    onNet([&] {
        // The second unlock must have no effect: nothing is delivered twice, and the log line
        // below appears once.
        pcm.unlock();
        pcm.unlock();
    });
    EXPECT_EQ(h.net().run([&] { return pcm.queued(); }), 0u);
    // Three closures were waiting, yet the manager gets one post, because what a NET turn releases
    // is gathered and sent together.
    EXPECT_EQ(manager->posted(), 1u); // one post for the turn
    h.onUI([&](uitest::TestClient&) {
        manager->run();
        EXPECT_EQ(manager->take(), (Hooks{"new 3", "new 1", "new 2"}));
    });
    EXPECT_EQ(log.matching("unlock NetPCM for 1001").size(), 1u);
}

TEST_F(NetPCMTest, DisconnectWhileLockedDiscardsEverythingWaiting)
{
    onNet([&] {
        pcm.onPhoneCallPacket(*callInfo(3, 2));
        pcm.onChannelReady();
        // While locked, a disconnect with true empties the queue, the ready report included, and
        // is not queued itself. The unlock that follows in the same turn therefore has nothing to
        // release.
        pcm.onClientDisconnected(true);
        EXPECT_EQ(pcm.queued(), 0u);
        pcm.unlock();
    });
    EXPECT_EQ(manager->posted(), 0u);
    // Unlocked, a disconnect report goes through; later packets flow at once.
    onNet([&] {
        // The disconnect leaves no entry among the recorded hooks, so only the call that follows
        // it shows up as "new 4".
        pcm.onClientDisconnected(true);
        pcm.onPhoneCallPacket(*callInfo(4, 2));
    });
    h.onUI([&](uitest::TestClient&) {
        manager->run();
        EXPECT_EQ(manager->take(), (Hooks{"new 4"}));
    });
}

TEST_F(NetPCMTest, ConnectionEventsReachTheManager)
{
    onNet([&] {
        pcm.unlock();
        // Set after the unlock and before the channel report; both must have arrived after one
        // run() of the manager.
        pcm.setSelfDeviceId("dev-1");
        pcm.onChannelReady();
    });
    h.onUI([&](uitest::TestClient&) {
        manager->run();
        EXPECT_EQ(manager->selfDeviceId(), "dev-1");
        EXPECT_EQ(manager->readyAccounts(), (std::set<uint64_t>{kAccount}));
    });
    // The earlier run() has already used up the waiting post, so a count of 0 here means that this
    // disconnect added none.
    onNet([&] { pcm.onClientDisconnected(false); }); // only the main account's end tells
    EXPECT_EQ(manager->posted(), 0u);
}

TEST_F(NetPCMTest, WithoutManagerReportsAreDroppedAndLogged)
{
    support::LogCapture log(Log::PNC);
    onNet([&] {
        pcm.unlock();
        // The manager is taken away after the unlock, so the packet is not held back: it gets as
        // far as delivery and is dropped there with one log line.
        pcm.setManager(nullptr);
        pcm.onPhoneCallPacket(*callInfo(kCall, 2));
        pcm.onPersonaRemoved(); // nothing posted, nothing logged
    });
    EXPECT_EQ(manager->posted(), 0u);
    EXPECT_EQ(log.matching("DVL::UI::NetPCM drop call, ui is NULL").size(), 1u);
}

TEST_F(NetPCMTest, RemovedAccountWhileLockedDropsWhatWaits)
{
    onNet([&] {
        pcm.onPhoneCallPacket(*callInfo(kCall, 2));
        // pcm was never unlocked, so the waiting call info is thrown away at once and the manager
        // hears nothing of it.
        pcm.onPersonaRemoved();
        EXPECT_EQ(pcm.queued(), 0u);
    });
    EXPECT_EQ(manager->posted(), 0u);
}

TEST_F(NetPCMTest, StartConfirmationTakesItsLocalNumberFromKey40)
{
    h.onUI([&](uitest::TestClient&) {
        manager->onChannelReady(kAccount);
        OutCallRequest request;
        request.persona = kAccount;
        request.RemoteNumber = "15550100";
        // The call is started under local number 12 and has no server call id yet. The
        // confirmation carries the same 12 as text in key 40, which ties the pending call to
        // kCall. The table row for 0x79 shows the other side: with no pending call, no call is
        // created.
        manager->startOutCall(request, 12, {});
    });
    onNet([&] { pcm.unlock(); });
    receive(servicePacket(7, kCall, [](Packet& p) { p.addString(40, "12"); }));
    h.onUI([&](uitest::TestClient&) {
        manager->run();
        // Stops the step if the confirmation created no call, since the next line dereferences the
        // result.
        ASSERT_NE(manager->findCall(kCall), nullptr);
        EXPECT_EQ(manager->findCall(kCall)->localNumber(), 12u);
    });
}

// DTMF often carries PINs: the log keeps its length, never the digits.
TEST_F(NetPCMTest, ReceivedDTMFIsLoggedByLengthOnly)
{
    // The mask has every bit set, so the check that the digits are absent covers all log levels
    // and not only the one that reports the length.
    support::LogCapture log(0xFFFFFFFF);
    onNet([&] { pcm.unlock(); });
    receive(servicePacket(21, kCall, [](Packet& p) { p.addString(1, "4711#"); }));
    // The # counts towards the length, so "4711#" is logged as 5.
    EXPECT_EQ(log.matching("receive DTMF string (5 digits)").size(), 1u);
    EXPECT_TRUE(log.matching("4711").empty());
}

TEST_F(NetPCMTest, MalformedEntryRaisesAndPostsNothing)
{
    onNet([&] { pcm.unlock(); });
    // Key 48 is where callInfo writes its number; here it holds text, so reading the entry has to
    // fail.
    RefObj::Ptr<Packet> bad = servicePacket(1, kCall, [](Packet& p) { p.addString(48, "not a number"); });
    // Called directly and not through onNet, so the exception reaches EXPECT_THROW here instead of
    // leaving a step on the NET loop. pcm is unlocked, so the zero count below cannot be explained
    // by the packet waiting in the queue.
    EXPECT_THROW(pcm.onPhoneCallPacket(*bad), std::exception);
    EXPECT_EQ(manager->posted(), 0u);
}

} // namespace
