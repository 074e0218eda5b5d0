// Phone call state: updateState as a table of inputs (description, service
// status, members, local operations, own device) to highest status, state
// flags and whether the last report changed anything; construction; the
// lobby rule; the deferred merge; the action gate; merging and the
// override values.

#include "CallsFixtures.h"
#include "UIHarness.h"

#include "DVL/UI/Calls/PhoneCallActions.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace DVL::UI;
using calltest::Description;
using calltest::RecordingManager;

// Hook names carry this id in decimal, so the manager's state hook for this call reads "state
// 119".
constexpr uint64_t kCall = 0x77;

// Exactly 48 digits follow the prefix. The construction test below shows that with 47 the call is
// still a chat call but its chat id stays zero.
const std::string kChatNumber = "chat:" + std::string(48, 'A');

class CallsOnUI : public ::testing::Test
{
protected:
    // The manager is created inside onUI, and the tests here reach it the same way. It needs the
    // harness's net client, so it can't be built as a plain member initializer.
    void SetUp() override
    {
        h.onUI([&](uitest::TestClient& client) { manager.attach(new RecordingManager(*client.netClient())); });
    }
    // Releasing the manager here keeps its destruction inside onUI. Left to the fixture's
    // destructor, the last reference would be dropped outside it. The null check covers a SetUp
    // that never got as far as attaching a manager.
    void TearDown() override
    {
        h.onUI([&](uitest::TestClient&) {
            if (manager)
                manager->run(); // what waits holds the manager
            manager.reset();
        });
    }

    // A member report for the call.
    void member(uint64_t callId, uint64_t memberId, uint32_t status, uint32_t intent = 0, uint64_t uid = 0)
    {
        // The Ptr owns the record for the length of the report; onMemberInfo gets only the bare
        // pointer.
        RefObj::Ptr<PCMemberInfo> info(new PCMemberInfo);
        info->memberId = memberId;
        info->userId = uid;
        info->intent = intent;
        manager->onMemberInfo(callId, info.get(), status, {});
    }

    // Declared before the manager so that it is destroyed after it: members go in reverse order,
    // and the manager was built on this harness's net client.
    uitest::Harness h;
    RefObj::Ptr<RecordingManager> manager;
};

// ---- the table

struct StateCase
{
    // Becomes part of the gtest test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    Description description;
    uint32_t createdWith;                              // service status of the announcement
    // Runs after the announcement and before the recorded hooks are emptied, so whatever changes
    // it causes are not counted in the changed column.
    std::function<void(CallsOnUI&, PhoneCall&)> setup; // before the last report
    std::function<void(CallsOnUI&, PhoneCall&)> last;  // the report whose change is checked
    uint32_t highest;
    // Compared with stateFlags() as a whole: a flag missing here but set on the call fails the
    // case just as a wrong one does.
    uint32_t flags;
    bool changed; // onCallStateChanged (false) from the last report
};

using P = PhoneCall;

// Opens the fixture's protected manager and member helper to the lambdas of the table, which are
// not members. They take a CallsOnUI because StateCase is declared first, and cast down to this
// class, so they may only be run from a fixture that derives from it.
class StateTable : public CallsOnUI
{
public:
    // Fixes the call id to kCall and hides the base overload that takes one, so in this class the
    // first argument is the member id, not the call.
    void member(uint64_t memberId, uint32_t status, uint32_t intent = 0)
    {
        CallsOnUI::member(kCall, memberId, status, intent);
    }
    RecordingManager& m() { return *manager; }
};

// Makes a table step that reports service status s for kCall. The value is captured by copy
// because the closure is stored in a static table and outlives this call.
auto status(uint32_t s)
{
    return [s](CallsOnUI& t, PhoneCall&) { static_cast<StateTable&>(t).m().onCallStatus(kCall, s); };
}

// Makes a table step that reports one member. An intent of 2 marks a meeting: in the lobby rows a
// ringing report with it lowers an established call from 3 to 2, while the same report with intent
// 0 leaves it at 3.
auto memberReport(uint64_t id, uint32_t s, uint32_t intent = 0)
{
    return [=](CallsOnUI& t, PhoneCall&) { static_cast<StateTable&>(t).member(id, s, intent); };
}

const auto nothing = [](CallsOnUI&, PhoneCall&) {};

// Direction 1 is incoming and 2 outgoing. A nonzero remote uid is what gives peerIsUser; the row
// that passes 0 expects the flag to be absent.
Description incoming(uint64_t uid = 7) { return {.callId = kCall, .direction = 1, .remoteUid = uid}; }
Description outgoing(uint64_t uid = 7) { return {.callId = kCall, .direction = 2, .remoteUid = uid}; }

const std::vector<StateCase>& stateCases()
{
    // Rows are best read in neighbouring pairs that differ in one input. For an outgoing
    // one-to-one call a service status of 3 alone leaves the highest status at 0, a member report
    // of 3 lifts it to 3, and a service status of 4 passes without a member. The flags don't
    // simply follow the highest status: activeNotHere is expected in the first of these rows
    // although the highest status is 0.
    static const std::vector<StateCase> all = {
        {"IncomingRings", incoming(), 1, nothing, status(2), 2, P::peerIsUser | P::ringingHere | P::incoming, true},
        {"AcceptedIncomingIsConnectedWithMedia", incoming(), 2,
         [](CallsOnUI&, PhoneCall& c) { c.accept(false); }, status(3), 3,
         P::peerIsUser | P::mediaActive | P::connected | P::incoming, true},
        {"HighestStatusNeverFalls", incoming(0), 3, nothing, status(1), 3, P::incoming | P::activeNotHere, false},
        {"OutgoingOneToOneIsNotEstablishedByTheServiceAlone", outgoing(), 0, nothing, status(3), 0,
         P::peerIsUser | P::outgoing | P::activeNotHere, false},
        {"OutgoingIsEstablishedByItsCallee", outgoing(), 3, nothing, memberReport(5, 3), 3,
         P::peerIsUser | P::outgoing | P::activeNotHere, true},
        {"OutgoingFollowsItsFirstMember", outgoing(), 1, [](CallsOnUI& t, PhoneCall&) {
             static_cast<StateTable&>(t).member(9, 1); // the first member until 5 comes
         },
         // Two empty device texts are the same device: it rings here.
         memberReport(5, 2), 2, P::peerIsUser | P::outgoing | P::ringingHere, true},
        {"StatusAboveEstablishedPassesForOneToOne", outgoing(), 0, nothing, status(4), 4, P::peerIsUser | P::outgoing,
         true},
        {"LobbyRuleDropsARegularCallToTheLobby", outgoing(), 3, memberReport(5, 3), memberReport(5, 2, 2), 2,
         P::peerIsUser | P::outgoing | P::meeting | P::activeNotHere, true},
        {"LobbyRuleWaitsConnected", outgoing(), 3,
         [](CallsOnUI& t, PhoneCall&) {
             // The member is established before the call connects here. The later drop to 2 then
             // finds connected and mediaActive set, which adds lobbyWaiting; the row before,
             // without onConnected, ends with activeNotHere instead.
             static_cast<StateTable&>(t).member(5, 3);
             static_cast<StateTable&>(t).m().onConnected(kCall);
         },
         memberReport(5, 2, 2), 2,
         P::peerIsUser | P::outgoing | P::meeting | P::connected | P::mediaActive | P::lobbyWaiting, true},
        {"MemberRingingWithoutMeetingIntentKeepsEstablished", outgoing(), 3, memberReport(5, 3), memberReport(5, 2),
         3, P::peerIsUser | P::outgoing | P::activeNotHere, false},
        {"OwnDeviceRingsAGroupCall", {.callId = kCall, .mode = 2, .device = "dev-1"}, 0,
         [](CallsOnUI& t, PhoneCall&) { static_cast<StateTable&>(t).m().setSelfDeviceId("dev-1"); }, status(2), 2,
         P::ringingHere | P::groupMode, true},
        {"TwoEmptyDevicesAreTheSameDevice", {.callId = kCall, .mode = 3}, 0, nothing, status(2), 2,
         P::ringingHere | P::groupMode, true},
        {"AnotherDeviceDoesNotRing", {.callId = kCall, .mode = 2, .device = "dev-2"}, 0,
         [](CallsOnUI& t, PhoneCall&) { static_cast<StateTable&>(t).m().setSelfDeviceId("dev-1"); }, status(2), 2,
         P::groupMode, true},
        {"ChatCallIsAGroupCall", {.callId = kCall, .direction = 1, .remoteNumber = kChatNumber}, 0, nothing,
         status(2), 2, P::chatCall | P::groupMode | P::incoming | P::ringingHere, true},
        {"IncomingMeetingRingsAsAMeeting", {.callId = kCall, .direction = 1, .intent = 2}, 0, nothing, status(2), 2,
         P::incoming | P::meeting | P::meetingRinging, true},
        {"ConnectingEndsMeetingRinging", {.callId = kCall, .direction = 1, .intent = 2}, 2, nothing,
         [](CallsOnUI& t, PhoneCall&) { static_cast<StateTable&>(t).m().onConnected(kCall); }, 2,
         P::incoming | P::meeting | P::connected | P::mediaActive, true},
        {"OutgoingMeetingWaitsInTheLobby", {.callId = kCall, .direction = 2, .intent = 2}, 0,
         [](CallsOnUI& t, PhoneCall&) { static_cast<StateTable&>(t).m().onConnected(kCall); }, status(2), 2,
         P::outgoing | P::meeting | P::connected | P::mediaActive | P::lobbyWaiting, true},
        {"MeetingFlagsAndTheExtraBitAreMirrored", {.callId = kCall, .mode = 2, .meetingFlags = 0x81, .extra = true}, 0,
         nothing, status(3), 3, P::groupMode | P::meetingFlag7 | P::meetingFlag0 | P::extraFlag | P::activeNotHere,
         true},
        {"HungUpCallNeitherRingsNorCarriesMedia", incoming(), 2, [](CallsOnUI&, PhoneCall& c) { c.hungup("", false); },
         nothing, 2, P::peerIsUser | P::incoming, false},
        {"AcceptedCallIsNotActiveElsewhere", incoming(), 3,
         [](CallsOnUI&, PhoneCall& c) { c.accept(false); }, status(3), 3,
         P::peerIsUser | P::incoming | P::connected | P::mediaActive, false},
    };
    return all;
}

// The base has to be StateTable and not just CallsOnUI, since the steps of the table cast the
// fixture to it.
class UpdateState : public StateTable, public ::testing::WithParamInterface<StateCase>
{
};

TEST_P(UpdateState, GivesStatusFlagsAndChange)
{
    const StateCase& c = GetParam();
    h.onUI([&](uitest::TestClient&) {
        // The description is a temporary that lives to the end of this statement, so the bare
        // pointer is valid only during onCallInfo. The call is looked up afresh afterwards.
        manager->onCallInfo(c.description.make().get(), c.createdWith);
        PhoneCall* call = manager->findCall(kCall);
        // A failed ASSERT leaves only the lambda, which is enough here because nothing follows it
        // in the test.
        ASSERT_NE(call, nullptr);
        c.setup(*this, *call);
        // Empties the hooks recorded by the announcement and the setup. Without this the count
        // below would also include their state changes, and rows with changed = false could fail.
        manager->take();
        c.last(*this, *call);
        const std::vector<std::string> hooks = manager->take();
        EXPECT_EQ(call->highestStatus(), c.highest);
        EXPECT_EQ(call->stateFlags(), c.flags) << std::hex << call->stateFlags() << " != " << c.flags;
        // Counting, not searching, also catches a report that announces the same change twice.
        EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "state " + std::to_string(kCall)), c.changed ? 1 : 0);
        // A second recomputation with nothing new changes nothing.
        EXPECT_FALSE(call->updateState());
        EXPECT_EQ(call->highestStatus(), c.highest);
    });
}

INSTANTIATE_TEST_SUITE_P(Calls, UpdateState, ::testing::ValuesIn(stateCases()),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.name; });

// ---- construction, the lobby log line, merges

TEST_F(CallsOnUI, ConstructionSetsConnectedOnlyWithoutIdAndDeviceAndNumbersCallsInTurn)
{
    // The third argument of createCall is the local number. With 0 the manager hands out the next
    // one, so bound and known come one and two after plain; 4242 is taken as given. The checks are
    // relative because the first number is not fixed by the test.
    h.onUI([&](uitest::TestClient&) {
        RefObj::Ptr<PhoneCall> plain(manager->createCall(Description{}.make().get(), 0, 0));
        RefObj::Ptr<PhoneCall> bound(manager->createCall(Description{.device = "d"}.make().get(), 0, 0));
        RefObj::Ptr<PhoneCall> known(manager->createCall(Description{.callId = 5}.make().get(), 0, 0));
        RefObj::Ptr<PhoneCall> numbered(manager->createCall(Description{}.make().get(), 0, 4242));
        EXPECT_TRUE(plain->has(PhoneCall::connected));
        EXPECT_FALSE(bound->has(PhoneCall::connected));
        EXPECT_FALSE(known->has(PhoneCall::connected));
        EXPECT_EQ(bound->localNumber(), plain->localNumber() + 1);
        EXPECT_EQ(known->localNumber(), plain->localNumber() + 2);
        EXPECT_EQ(numbered->localNumber(), 4242u);
        // One digit short of a chat id: the prefix alone makes it a chat call, and the id that
        // can't be read is left zero.
        RefObj::Ptr<PhoneCall> chat(manager->createCall(
            Description{.remoteNumber = "chat:" + std::string(47, '1')}.make().get(), 0, 0));
        EXPECT_TRUE(chat->has(PhoneCall::chatCall));
        EXPECT_TRUE(chat->chatId().isZero()); // not 48 digits
    });
}

TEST_F(CallsOnUI, LobbyRuleLogsOnceAndHolds)
{
    // The capture starts before the call exists, so it spans both lobby reports.
    support::LogCapture log(Log::EVT);
    h.onUI([&](uitest::TestClient&) {
        manager->onCallInfo(outgoing().make().get(), 3);
        // Lifts the outgoing call to 3, as the rule only has something to lower once the call is
        // established. The first report with intent 2 then takes it to 2 and logs; the identical
        // second one must leave status and log as they are.
        member(kCall, 5, 3);
        member(kCall, 5, 2, 2);
        member(kCall, 5, 2, 2);
        PhoneCall* call = manager->findCall(kCall);
        EXPECT_EQ(call->highestStatus(), 2u);
        EXPECT_TRUE(call->has(PhoneCall::meeting));
    });
    // The text has to agree with the logged line letter by letter, its spelling "droped" included.
    EXPECT_EQ(log.matching("regular call droped to meeting lobby").size(), 1u);
}

TEST_F(CallsOnUI, MergeIntoAPendingMeetingCompletesWhenTheMeetingFlagComes)
{
    h.onUI([&](uitest::TestClient&) {
        manager->onCallInfo(incoming().make().get(), 3);
        manager->onCallInfo(Description{.callId = 88, .direction = 1}.make().get(), 3);
        PhoneCall* target = manager->findCall(kCall);
        PhoneCall* source = manager->findCall(88);
        target->upgradeToGroup(0x1234, 0); // into a meeting: pending until bit 7
        EXPECT_TRUE(target->hasLocal(PhoneCall::meetingPending));
        // While the upgrade is pending, the merge only notes the source's id. The source is not
        // accepted yet, as the check on its flag shows.
        target->merge(*source);
        EXPECT_EQ(target->pendingMerges(), (std::vector<uint64_t>{88}));
        EXPECT_FALSE(source->hasLocal(PhoneCall::accepted));
        // Value and mask are both 0x80, so only bit 7 is set. This writes the flags alone; the
        // waiting merges are looked at in updateState, which is why the list is still full on the
        // next line.
        target->setMeetingFlags(0x80, 0x80); // no recomputation yet
        EXPECT_EQ(target->pendingMerges(), (std::vector<uint64_t>{88}));
        target->updateState();
        EXPECT_TRUE(target->pendingMerges().empty());
        EXPECT_FALSE(target->hasLocal(PhoneCall::meetingPending));
        EXPECT_TRUE(source->hasLocal(PhoneCall::accepted)); // accepted into the target
        EXPECT_TRUE(target->has(PhoneCall::meetingFlag7));
    });
}

TEST_F(CallsOnUI, PendingMergeOfAGoneCallIsSkipped)
{
    support::LogCapture log(Log::WRN);
    h.onUI([&](uitest::TestClient&) {
        manager->onCallInfo(incoming().make().get(), 3);
        manager->onCallInfo(Description{.callId = 88, .direction = 1}.make().get(), 3);
        manager->onCallInfo(Description{.callId = 99, .direction = 1}.make().get(), 3);
        PhoneCall* target = manager->findCall(kCall);
        // Other arguments than in the test before, but the upgrade is pending here too, so both
        // merges below are put on the list.
        target->upgradeToGroup(0, 1);
        target->merge(*manager->findCall(88));
        target->merge(*manager->findCall(99));
        // Closing the source leaves its id on the target's list. The list holds ids, not pointers,
        // so the entry is resolved through the manager when the merges run and is then found to be
        // gone.
        manager->closeCall(88, true, {});
        target->setMeetingFlags(0x80, 0x80);
        target->updateState();
        // 99 was queued behind the missing 88, so this shows that the loop goes on after a skipped
        // entry.
        EXPECT_TRUE(manager->findCall(99)->hasLocal(PhoneCall::accepted));
        EXPECT_TRUE(target->pendingMerges().empty());
    });
    // 88 is 0x58, and the log writes call ids as 16 hex digits.
    EXPECT_EQ(log.matching("pending merge call 0000000000000058 not found").size(), 1u);
}

TEST_F(CallsOnUI, MergeChoosesTheTarget)
{
    h.onUI([&](uitest::TestClient&) {
        manager->onCallInfo(incoming().make().get(), 2); // ringing
        manager->onCallInfo(Description{.callId = 88, .direction = 1}.make().get(), 3);
        manager->onCallInfo(Description{.callId = 90, .mode = 2}.make().get(), 3);
        manager->onCallInfo(Description{.callId = 91, .mode = 3}.make().get(), 3);
        PhoneCall* ringing = manager->findCall(kCall);
        PhoneCall* established = manager->findCall(88);

        ringing->merge(*ringing); // with itself while ringing: accepted
        EXPECT_TRUE(ringing->hasLocal(PhoneCall::accepted));
        // The queue length is the witness for the second merge: a repeated accept would add an
        // action to it.
        const size_t queued = ringing->queuedActions();
        ringing->merge(*ringing); // once accepted: nothing
        EXPECT_EQ(ringing->queuedActions(), queued);

        // Two group calls are never merged.
        manager->findCall(90)->merge(*manager->findCall(91));
        EXPECT_FALSE(manager->findCall(91)->hasLocal(PhoneCall::accepted));

        // The group call is the target; the other joins it.
        established->merge(*manager->findCall(90));
        // The accepted flag lands on the receiver here, while in the pending merge above it landed
        // on the argument. Which call joins which depends on group mode, not on the side merge is
        // called from.
        EXPECT_TRUE(established->hasLocal(PhoneCall::accepted));
        EXPECT_TRUE(manager->findCall(90)->hasLocal(PhoneCall::groupRequested) ||
                    manager->findCall(90)->has(PhoneCall::groupMode));
    });
}

// ---- the action gate

class RecordingAction : public PhoneCallAction
{
public:
    // Keeps a reference to the caller's vector, which must therefore outlive every queue the
    // action may still sit in.
    RecordingAction(const char* name, std::vector<std::string>& ran) : PhoneCallAction(name), m_ran(ran) {}
    void run(PhoneCall& call, NetClient&) override { m_ran.push_back(name()); }
    // The tests look only at the order of run, so the action has no packet to offer.
    ZWT::PKT::PhoneCall* makePacket() const override { return nullptr; }

private:
    std::vector<std::string>& m_ran;
};

TEST_F(CallsOnUI, ActionsWaitBehindTheGateAndRunInOrder)
{
    h.onUI([&](uitest::TestClient&) {
        // Declared before the call so that it is destroyed after it; the action "fourth" is still
        // queued in the call when the block ends.
        std::vector<std::string> ran;
        RefObj::Ptr<PhoneCall> call(manager->createCall(outgoing().make().get(), 0, 0));
        call->addAction(new RecordingAction("first", ran));
        call->addAction(new RecordingAction("second", ran));
        EXPECT_TRUE(ran.empty());
        EXPECT_EQ(call->queuedActions(), 2u);
        // A new call starts with its gate closed. Flushing runs what waits, first in first out,
        // and leaves the gate open, so "third" runs inside addAction.
        call->flushActions();
        EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
        call->addAction(new RecordingAction("third", ran)); // open: at once
        EXPECT_EQ(ran.back(), "third");
        // Closes the gate again: "fourth" stays queued and the count of run actions remains 3.
        call->markUnconfirmed();
        call->addAction(new RecordingAction("fourth", ran));
        EXPECT_EQ(ran.size(), 3u);
        EXPECT_TRUE(call->hasLocal(PhoneCall::unconfirmed));
    });
}

TEST_F(CallsOnUI, ChatCallQueuesNoActionForAcceptAndHangUp)
{
    h.onUI([&](uitest::TestClient&) {
        manager->onCallInfo(Description{.callId = kCall, .direction = 1, .remoteNumber = kChatNumber}.make().get(), 2);
        RefObj::Ptr<PhoneCall> call(manager->findCall(kCall));
        // findCall only lends its pointer, while the Ptr above gives up a reference when it ends.
        // This adds the one it gives up and keeps the call alive after closeCall takes it from the
        // manager.
        call->addRef();
        call->markUnconfirmed(); // a chat call stays confirmed; the gate closes
        EXPECT_FALSE(call->hasLocal(PhoneCall::unconfirmed));
        manager->closeCall(kCall, true, {}); // the plug-in is not asked any more
        EXPECT_EQ(call->manager(), nullptr);
        call->accept(false);
        call->hungup("", false);
        // The gate is closed, so an action added by accept or hungup would still be in the queue.
        // The mute below proves that: it raises the count to 1.
        EXPECT_EQ(call->queuedActions(), 0u);
        EXPECT_TRUE(call->hasLocal(PhoneCall::hungUp));
        call->setMuteFlag(true); // the other operations are actions
        EXPECT_EQ(call->queuedActions(), 1u);
    });
}

TEST_F(CallsOnUI, SetMeetingFlagsAppliesAtOnceUnderItsMask)
{
    h.onUI([&](uitest::TestClient&) {
        manager->onCallInfo(Description{.callId = kCall, .meetingFlags = 0x0F}.make().get(), 3);
        PhoneCall* call = manager->findCall(kCall);
        // The second argument is the mask. Bits outside 0x3C keep their old value, 0x0F giving
        // 0x03; bits inside come from the new one, 0xF0 giving 0x30. Together that is 0x33.
        call->setMeetingFlags(0xF0, 0x3C);
        EXPECT_EQ(call->info().meetingFlags, 0x33u);
    });
}

TEST_F(CallsOnUI, AdoptReasonKeepsTheFirstAndNoneForGroupCalls)
{
    h.onUI([&](uitest::TestClient&) {
        manager->onCallInfo(incoming().make().get(), 3);
        manager->onCallInfo(Description{.callId = 90, .mode = 2}.make().get(), 3);
        PhoneCall* call = manager->findCall(kCall);
        // The result tells whether the reason was taken. An empty text is refused and doesn't use
        // up the one chance, so "busy" is still accepted after it and "rejected" is not.
        EXPECT_FALSE(call->adoptReason(""));
        EXPECT_TRUE(call->adoptReason("busy"));
        EXPECT_FALSE(call->adoptReason("rejected"));
        EXPECT_EQ(call->reason(), "busy");
        // This call has no reason yet, so the refusal comes from its group mode.
        EXPECT_FALSE(manager->findCall(90)->adoptReason("busy"));
    });
}


// ---- the records

TEST(PhoneCallInfoRecord, Key48IsUnpackedAndValue145OfOneIsZero)
{
    ZWT::PhoneCallInfo record;
    // Each field sits on its own hex digit, lowest first: 1 direction, 2 intent, 3 mode, 4 status,
    // and the extra bit is bit 16.
    record.value48 = 0x14321; // extra bit, status 4, mode 3, intent 2, direction 1
    record.value145 = 1;
    record.value133 = 7;
    record.text134 = "chat:x";
    const PhoneCallInfo info(0x77, 1001, record);
    EXPECT_EQ(info.direction, 1u);
    EXPECT_EQ(info.intent, 2u);
    EXPECT_EQ(info.callMode, 3u);
    EXPECT_TRUE(info.extraBit);
    // The status is read from the packed value by a static function, separately from the fields
    // checked on info.
    EXPECT_EQ(PhoneCallInfo::statusOf(record.value48), 4u);
    EXPECT_EQ(info.value145, 0u);
    EXPECT_EQ(info.LocalUID, 1001u);
    EXPECT_EQ(info.RemoteUID, 7u);
    record.value145 = 2;
    EXPECT_EQ(PhoneCallInfo(0x77, 1001, record).value145, 2u);

    // Equal descriptions: LocalUID and the extra bit are not compared.
    PhoneCallInfo other(0x77, 2002, record);
    other.extraBit = false;
    EXPECT_TRUE(other == PhoneCallInfo(0x77, 1001, record));
    other.key = "k";
    EXPECT_FALSE(other == PhoneCallInfo(0x77, 1001, record));
}

} // namespace
