// The phone-call manager: outgoing calls and their confirmation, announced
// calls, the connection lost and found again, members, moves, prices, chat
// ids, DTMF, closes (onCallClosed exactly once, also for a call replaced by a
// started one) and calls that outlive their manager.

#include "CallsFixtures.h"
#include "UIHarness.h"

#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace DVL::UI;
using calltest::Description;
using calltest::RecordingManager;
using Hooks = std::vector<std::string>;

constexpr uint64_t kAccount = 1001;
// Shows up as 119 in the recorded hooks, which print ids in decimal, and as 0000000000000077 in
// the log lines.
constexpr uint64_t kCall = 0x77;

// Each test drives the manager inside h.onUI, which finishes before it returns, so the bodies may
// capture locals by reference and logs can be checked right afterwards. take() returns the hooks
// recorded since the previous take(), which is why many tests call it once just to drop the hooks
// of their setup.
class PhoneCallManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.onUI([&](uitest::TestClient& client) { manager.attach(new RecordingManager(*client.netClient())); });
    }
    void TearDown() override
    {
        // The manager is released on the UI thread, where it was created. The check is needed
        // because a test may already have reset it.
        h.onUI([&](uitest::TestClient&) {
            if (manager)
                manager->run(); // what waits holds the manager
            manager.reset();
        });
    }

    void announce(uint64_t callId, uint32_t status = 2, uint64_t account = kAccount, const std::string& name = {})
    {
        // A fresh description is built for each announcement, so when a repeated one counts as
        // unchanged, that is decided by its content and not by the object.
        RefObj::Ptr<PhoneCallInfo> info = Description{.callId = callId, .account = account, .direction = 1}.make();
        info->RemoteName = name;
        manager->onCallInfo(info.get(), status);
    }
    void member(uint64_t memberId, uint32_t status, const char* number = nullptr)
    {
        // The user id follows from the member id, so repeated reports of one member differ only in
        // status and number. The report goes to kCall, which a test has to announce first.
        RefObj::Ptr<PCMemberInfo> info(new PCMemberInfo);
        info->memberId = memberId;
        info->userId = memberId + 1000;
        if (number)
            info->number = Utils::SharedString(number);
        manager->onMemberInfo(kCall, info.get(), status, {});
    }
    // The returned pointer carries no reference of its own; the manager's pending list keeps the
    // call alive. A test that looks at the call after it may have been closed must take a
    // reference first.
    PhoneCall* outgoing(uint64_t persona = kAccount)
    {
        OutCallRequest request;
        request.persona = persona;
        request.RemoteNumber = "15550100";
        return manager->startOutCall(request, 0, {});
    }

    uitest::Harness h;
    RefObj::Ptr<RecordingManager> manager;
};

TEST_F(PhoneCallManagerTest, StartConfirmationMovesThePendingCallWithoutAHook)
{
    support::LogCapture log(Log::WRN);
    h.onUI([&](uitest::TestClient&) {
        // With the account ready beforehand, the start action is sent at once and does not stay in
        // the call's queue.
        manager->onChannelReady(kAccount);
        PhoneCall* call = outgoing();
        EXPECT_EQ(manager->pendingCalls().size(), 1u);
        EXPECT_TRUE(call->hasLocal(PhoneCall::actionsOpen)); // the start went out at once
        EXPECT_EQ(call->queuedActions(), 0u);
        // The local number is what ties the service's confirmation to the pending call. The same
        // object then moves under the service's id, so pointers to it stay good.
        manager->onCallStart(kCall, call->localNumber());
        EXPECT_TRUE(manager->pendingCalls().empty());
        EXPECT_EQ(manager->findCall(kCall), call);
        EXPECT_EQ(call->callId(), kCall);
        EXPECT_TRUE(manager->take().empty());
        // The same number again: nothing is pending, the service's call is closed.
        manager->onCallStart(kCall + 1, call->localNumber());
        // The first confirmation emptied the pending list, so this one matches nothing and must
        // not create a call either.
        EXPECT_EQ(manager->findCall(kCall + 1), nullptr);
    });
    EXPECT_EQ(log.matching("not found in pending list, send close now").size(), 1u);
}

TEST_F(PhoneCallManagerTest, StartForAnAccountNotReadyWaitsForItsChannel)
{
    support::LogCapture log(Log::WRN);
    h.onUI([&](uitest::TestClient&) {
        PhoneCall* call = outgoing();
        // The call exists and is pending, but its start action stays queued until its own
        // account's channel is ready; another account's channel must not release it.
        EXPECT_EQ(call->queuedActions(), 1u);
        manager->onChannelReady(2002); // another account
        EXPECT_EQ(call->queuedActions(), 1u);
        manager->onChannelReady(kAccount);
        EXPECT_EQ(call->queuedActions(), 0u);
    });
    EXPECT_EQ(log.matching("try start out call for not ready persona 1001 (have 0 ready)").size(), 1u);
}

TEST_F(PhoneCallManagerTest, AnnouncedCallIsNewOnceThenChangedOnlyWhenItsDescriptionChanges)
{
    h.onUI([&](uitest::TestClient&) {
        announce(kCall);
        announce(kCall);
        // The second announcement is identical and adds no hook.
        EXPECT_EQ(manager->take(), (Hooks{"new 119"}));
        PhoneCall* call = manager->findCall(kCall);
        EXPECT_TRUE(call->hasLocal(PhoneCall::actionsOpen));
        announce(kCall, 2, kAccount, "Bob");
        EXPECT_EQ(manager->take(), (Hooks{"info 119"}));
        EXPECT_EQ(call->info().RemoteName, "Bob");
        // Accepting changes the local state straight away: no channel is ready in this test and no
        // answer comes from the service.
        call->accept(false);
        EXPECT_TRUE(call->has(PhoneCall::connected));
        EXPECT_FALSE(call->has(PhoneCall::ringingHere));
    });
}

TEST_F(PhoneCallManagerTest, DisconnectedCallsAreConfirmedAcceptedAgainOrClosed)
{
    support::LogCapture log(Log::WRN | Log::INF);
    h.onUI([&](uitest::TestClient&) {
        manager->onChannelReady(kAccount);
        announce(1);    // announced again: survives
        announce(2);    // not announced again: closed
        announce(3, 3); // connected here: accepted again
        announce(4, 3); // hung up while away: marked disconnected
        // Calls 3 and 4 are also connected on this side, which sets them apart from 1 and 2 when
        // the connection comes back.
        manager->onConnected(3);
        manager->onConnected(4);
        PhoneCall* pending = outgoing(); // pending: closed by the disconnect
        // The pointer on the next line takes over a reference without adding one, so it must be
        // added by hand. Without it the disconnect could free the pending call before its final
        // state is checked.
        pending->addRef();
        RefObj::Ptr<PhoneCall> heldPending(pending);
        manager->take();

        manager->onClientDisconnected();
        // The pending call had no id from the service yet, so its close is reported as 0. The four
        // announced calls are kept and give no hook.
        EXPECT_EQ(manager->take(), (Hooks{"closed 0"}));
        EXPECT_EQ(pending->highestStatus(), PhoneCall::STATUS_CLOSED);
        EXPECT_EQ(pending->manager(), nullptr);
        EXPECT_TRUE(manager->readyAccounts().empty());
        // Being unconfirmed is what puts a call at risk: a new announcement clears it, and a call
        // that still has it when the account's channel is ready again is closed.
        for (uint64_t id : {1, 2, 3, 4})
            EXPECT_TRUE(manager->findCall(id)->hasLocal(PhoneCall::unconfirmed)) << id;
        // Hung up while there is no connection, so the service will still announce this call as
        // connected.
        manager->findCall(4)->hungup("", false);

        announce(1);
        announce(3, 3);
        announce(4, 3);
        // Calls 1 and 3 come back unchanged and stay silent. Call 4 is announced with status 3,
        // but the hang-up made here wins: it loses its connected state, which is the one change
        // reported.
        EXPECT_EQ(manager->take(), (Hooks{"info 4"}));
        EXPECT_FALSE(manager->findCall(4)->has(PhoneCall::connected));
        PhoneCall* again = manager->findCall(3);
        EXPECT_TRUE(again->hasLocal(PhoneCall::accepted));
        EXPECT_EQ(again->queuedActions(), 1u); // the accept waits for the channel

        // The announcements have to come before this step. It sends the queued accept of call 3
        // and closes what is still unconfirmed, here only call 2.
        manager->onChannelReady(kAccount);
        EXPECT_EQ(manager->take(), (Hooks{"closed 2"}));
        EXPECT_EQ(again->queuedActions(), 0u);
        EXPECT_NE(manager->findCall(1), nullptr);
        EXPECT_EQ(manager->findCall(2), nullptr);
    });
    EXPECT_EQ(log.matching("close unconfirmed phone call 0000000000000002").size(), 1u);
    EXPECT_EQ(log.matching("reaccept connected call 0000000000000003").size(), 1u);
    EXPECT_EQ(log.matching("hungup sent, mark as disconnected").size(), 1u);
}

TEST_F(PhoneCallManagerTest, GuestCallsAreAskedBackInsteadOfClosed)
{
    support::LogCapture log(Log::EVT);
    h.onUI([&](uitest::TestClient&) {
        announce(5, 3, 0);   // a guest connection's call
        announce(6, 3);      // an account's call is left alone
        manager->onClientDisconnected();
        // Account 0 stands for the guest connection. Call 5 was not announced again, yet it
        // survives because the manager asks the service for it; call 6 belongs to an account whose
        // channel is not back, so it just stays unconfirmed.
        manager->onChannelReady(0);
        EXPECT_NE(manager->findCall(5), nullptr);
        EXPECT_TRUE(manager->findCall(6)->hasLocal(PhoneCall::unconfirmed));
    });
    EXPECT_EQ(log.matching("try reconnect to unconfirmed guest call 0000000000000005").size(), 1u);
}

TEST_F(PhoneCallManagerTest, MembersAreAddedUpdatedFlushedAndClosed)
{
    support::LogCapture log(Log::WRN);
    h.onUI([&](uitest::TestClient&) {
        announce(kCall, 3);
        member(5, 2, "555");
        member(6, 3);
        PCMember* five = manager->findCall(kCall)->findMember(5);
        const PCMemberInfo* kept = &five->info();
        member(5, 3, "555"); // the same party: its information object stays
        // Compares addresses, not contents: an update for the same number changes the status and
        // leaves the information object in place, so references to it remain good.
        EXPECT_EQ(&five->info(), kept);
        EXPECT_EQ(five->status, 3u);
        member(5, 3, "556"); // another number: replaced
        // The new information is created while the member still holds the old one, so the two
        // addresses cannot coincide. The member object itself is the same, which is why five can
        // still be used.
        EXPECT_NE(&five->info(), kept);
        manager->take();

        manager->onClientDisconnected();
        member(6, 3); // reported again since the disconnect
        // The flush drops the members not reported since the disconnect. Member 6 was reported and
        // stays; 5 was not and is removed.
        manager->onFlushMembers(kCall);
        EXPECT_EQ(manager->take(), (Hooks{"member 119 6", "member- 119 5"}));
        EXPECT_EQ(manager->findCall(kCall)->members().size(), 1u);

        manager->onMemberClosed(kCall, 9, "gone"); // unknown member
        manager->onMemberClosed(kCall, 6, "busy");
        // Both closes together give one state change and one removal. The reason "gone" of the
        // unknown member must not reach the call: reasons are kept first come, so it would have
        // displaced "busy" below.
        EXPECT_EQ(manager->take(), (Hooks{"state 119", "member- 119 6"}));
        EXPECT_EQ(manager->findCall(kCall)->reason(), "busy");
    });
    EXPECT_EQ(log.matching("Member 0000000000000009 not found in call").size(), 1u);
}

TEST_F(PhoneCallManagerTest, MoveToANewBridgeDropsEveryMember)
{
    h.onUI([&](uitest::TestClient&) {
        announce(kCall, 3);
        member(5, 3);
        member(6, 3);
        manager->take();
        // Only the sbc is set here. A move without a new bridge updates the description and leaves
        // both members alone.
        RefObj::Ptr<PhoneCallMoveInfo> same(new PhoneCallMoveInfo);
        same->callId = kCall;
        same->sbc = "sbc-2";
        manager->onCallMoved(*same);
        EXPECT_EQ(manager->take(), (Hooks{"info 119"}));
        EXPECT_EQ(manager->findCall(kCall)->info().sbc, "sbc-2");
        // A new bridge does drop the members. The description's hook comes first, then one removal
        // for each member.
        RefObj::Ptr<PhoneCallMoveInfo> moved(new PhoneCallMoveInfo);
        moved->callId = kCall;
        moved->bridge = 0xB2;
        manager->onCallMoved(*moved);
        EXPECT_EQ(manager->take(), (Hooks{"info 119", "member- 119 5", "member- 119 6"}));
        EXPECT_TRUE(manager->findCall(kCall)->members().empty());
    });
}

TEST_F(PhoneCallManagerTest, StatusPriceChatIdAndDTMFReports)
{
    h.onUI([&](uitest::TestClient&) {
        announce(kCall, 2);
        manager->take();
        manager->onCallStatus(kCall, 2); // equal to the highest status
        manager->onCallStatus(kCall, 3);
        manager->onPrice(kCall, 10);
        manager->onPrice(kCall, 10);
        manager->onChatId(kCall, ZWT::ChatID(1, 2), 0);
        manager->onChatId(kCall, ZWT::ChatID(1, 2), 0);
        manager->onChatId(kCall, ZWT::ChatID(3, 4), 2);
        manager->onDTMFReceived(kCall, "12#");
        manager->onDTMFReceived(kCall + 1, "9");
        // In order: status 3, the first price, the chat id for 0 and the one for 2, then the
        // digits. The repeated status, price and chat id give nothing, nor do digits for an
        // unknown call.
        EXPECT_EQ(manager->take(), (Hooks{"state 119", "info 119", "state 119", "state 119", "dtmf 119 12#"}));
        PhoneCall* call = manager->findCall(kCall);
        EXPECT_EQ(call->roomChatId(2), ZWT::ChatID(3, 4));
        // Index 1 was never given a chat id, so it reads as zero, not as a neighbour's id.
        EXPECT_TRUE(call->roomChatId(1).isZero());
        EXPECT_EQ(call->price(), 10u);
    });
}

TEST_F(PhoneCallManagerTest, EveryCloseReportsOnceAndKeepsTheFirstReason)
{
    support::LogCapture log(Log::PNC | Log::WRN);
    h.onUI([&](uitest::TestClient&) {
        announce(kCall, 3);
        // The manager lets go of the call when it closes, so the test needs its own reference to
        // inspect it afterwards.
        RefObj::Ptr<PhoneCall> call(manager->findCall(kCall));
        call->addRef();
        // A reason set before the close wins: "rejected" is logged as ignored and the hook reports
        // "busy".
        call->adoptReason("busy");
        manager->take();
        manager->closeCall(kCall, true, Utils::SharedString("rejected"));
        // The call is no longer known, so this only logs a warning, the single "not found for
        // close" line expected below.
        manager->closeCall(kCall, true, {});
        manager->onChatCallFinished(kCall); // no log: a finished chat call may be gone
        EXPECT_EQ(manager->take(), (Hooks{"closed 119 busy"}));
        EXPECT_EQ(call->highestStatus(), PhoneCall::STATUS_CLOSED);
        EXPECT_FALSE(call->has(PhoneCall::mediaActive));
        EXPECT_EQ(call->manager(), nullptr);

        announce(1, 3, 2002);
        announce(2, 3);
        // Closes the calls of that account alone: call 1 belongs to 2002, call 2 to kAccount and
        // stays open.
        manager->onPersonaRemoved(2002);
        EXPECT_EQ(manager->take(), (Hooks{"new 1", "new 2", "closed 1"}));
    });
    EXPECT_EQ(log.matching("keep old error reason [busy], [rejected] ignored").size(), 1u);
    EXPECT_EQ(log.matching("PhoneCall 0000000000000077 not found for close").size(), 1u);
}

// A call the service announced before confirming the start of the same
// call: the announced call is closed, once, instead of being dropped with
// its manager pointer.
TEST_F(PhoneCallManagerTest, StartConfirmationClosesTheCallItReplaces)
{
    h.onUI([&](uitest::TestClient&) {
        manager->onChannelReady(kAccount);
        RefObj::Ptr<PhoneCall> started(outgoing());
        started->addRef();
        // Now two objects stand for one call of the service: the started one, still pending under
        // its local number, and the announced one, filed under kCall.
        announce(kCall, 2);
        RefObj::Ptr<PhoneCall> announced(manager->findCall(kCall));
        announced->addRef();
        manager->take();

        // The started call takes the place of the announced one in the manager's table, so the
        // announced call has to be closed before its entry is overwritten.
        manager->onCallStart(kCall, started->localNumber());
        EXPECT_EQ(manager->take(), (Hooks{"closed 119"}));
        EXPECT_EQ(manager->findCall(kCall), started.get());
        EXPECT_EQ(announced->manager(), nullptr);
        EXPECT_EQ(announced->highestStatus(), PhoneCall::STATUS_CLOSED);
        EXPECT_EQ(started->manager(), manager.get());
        manager->closeCall(kCall, true, {});
        // Both closes are reported with the id 119, so the hooks could not tell them apart. The
        // recorded pointers prove that each object was closed once, the replaced one first.
        EXPECT_EQ(manager->closedCalls, (std::vector<const PhoneCall*>{announced.get(), started.get()}));
    });
}

TEST_F(PhoneCallManagerTest, HangingUpAPendingCallClosesItUnlessAcceptedFirst)
{
    h.onUI([&](uitest::TestClient&) {
        manager->onChannelReady(kAccount);
        PhoneCall* first = outgoing();
        PhoneCall* second = outgoing();
        // Hanging up a pending call only posts its close, so both calls are still in the list
        // until run().
        first->hungup("", false);
        second->hungup("", false);
        second->accept(false); // before the posted close runs
        EXPECT_EQ(manager->pendingCalls().size(), 2u);
        // Both posted closes run, but the second finds its call accepted and does nothing. Only
        // the first is reported, as 0 since it never got an id.
        EXPECT_EQ(manager->run(), 2u);
        EXPECT_EQ(manager->take(), (Hooks{"closed 0"}));
        ASSERT_EQ(manager->pendingCalls().size(), 1u);
        EXPECT_EQ(manager->pendingCalls().front().get(), second);
    });
}

// The service's start of a call already hung up here comes before the
// posted close: the call is no longer pending, and the hang-up must reach
// the service, which answers it with the close that ends the call, once.
// An accept before the start still cancels the hang-up.
TEST_F(PhoneCallManagerTest, HangUpOvertakenByTheStartGoesToTheService)
{
    support::LogCapture log(Log::EVT | Log::WRN);
    h.onUI([&](uitest::TestClient&) {
        manager->onChannelReady(kAccount);
        RefObj::Ptr<PhoneCall> hungUp(outgoing());
        hungUp->addRef();
        RefObj::Ptr<PhoneCall> accepted(outgoing());
        accepted->addRef();
        hungUp->hungup("busy", false);
        accepted->hungup("", false);
        // The accept comes before the start is confirmed, so this call's hang-up is withdrawn and
        // must not be sent later.
        accepted->accept(false);
        // Takes the call off the pending list while its posted close still waits, so that close
        // can no longer end it locally.
        manager->onCallStart(kCall, hungUp->localNumber());
        manager->onCallStart(kCall + 1, accepted->localNumber());
        // Both posted closes still run: one must pass the hang-up on to the service, the other
        // must do nothing.
        EXPECT_EQ(manager->run(), 2u);

        const std::vector<std::string> sent = log.matching("run action HungupPhoneCall[");
        ASSERT_EQ(sent.size(), 1u);
        // The line has to name both the local number and the id 77, which shows that the hang-up
        // was sent for the right call and with the id the service knows.
        EXPECT_NE(sent.front().find("on call #" + std::to_string(hungUp->localNumber()) + " 0000000000000077"),
                  std::string::npos)
            << sent.front();
        EXPECT_TRUE(manager->take().empty()); // open until the service closes it
        EXPECT_EQ(manager->findCall(kCall), hungUp.get());
        EXPECT_EQ(manager->findCall(kCall + 1), accepted.get());
        EXPECT_TRUE(accepted->hasLocal(PhoneCall::accepted));

        // The service's answer is what ends the call. The hang-up itself reported no close, so
        // there is exactly one.
        manager->closeCall(kCall, true, {});
        EXPECT_EQ(manager->take(), (Hooks{"closed 119"}));
        EXPECT_EQ(manager->closedCalls, (std::vector<const PhoneCall*>{hungUp.get()}));
    });
}

TEST_F(PhoneCallManagerTest, CallsNeverReachAManagerThatIsGone)
{
    h.onUI([&](uitest::TestClient&) {
        manager->onChannelReady(kAccount);
        announce(kCall, 3);
        // Both calls are held by the test, so they outlive the manager that owned them.
        RefObj::Ptr<PhoneCall> announced(manager->findCall(kCall));
        announced->addRef();
        RefObj::Ptr<PhoneCall> pending(outgoing());
        pending->addRef();
        // Nothing was posted, so no waiting work keeps the manager alive. Its destruction must
        // clear the pointer in announced and pending calls alike; otherwise the calls below would
        // use a destroyed manager.
        manager.reset(); // the last reference: destroyed
        EXPECT_EQ(announced->manager(), nullptr);
        EXPECT_EQ(pending->manager(), nullptr);
        pending->hungup("", false); // not started: nothing to post to
        announced->updateState();
        // Each of these methods has to cope with a null manager. The test passes by getting
        // through them, with no result to compare.
        announced->setMeetingFlags(0x80, 0x80);
        announced->upgradeToGroup(1, 0);
        announced->updateState(); // its pending merges need no manager
    });
}

} // namespace
