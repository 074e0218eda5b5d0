// The chat info: members and versions, last activity, read marks, the
// state setters, the profile's app meta, the exchange with the core chat,
// and what reaches the UI's chats list on real NET and UI threads.

#include "UIHarness.h"

#include "DVL/ClientImpl.h"
#include "DVL/GroupChatImpl.h"
#include "DVL/ListenerRecords.h"
#include "DVL/UI/Chats/AMember.h"
#include "DVL/UI/Client/DVLListener.h"
#include "DVL/UI/Client/ModelFwd.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DVL::UI::AChatInfo;
using DVL::UI::AObjectInfo;
using uitest::Harness;
using uitest::TestClient;

// Checks which calls on a chat info count as a change and which are refused as old, equal or not
// applicable. The simpler tests act on an info built by hand and pass null where a resolver or
// client could be given, so only the stored state is judged. The tests with a Harness run their
// steps on the NET thread, and the last one reads the result back on the UI thread. There the
// state travels first as a whole copy and then as single updates, so its steps depend on their
// order.
constexpr uint64_t kOwner = 0;
// The two halves of a private chat's id are the ids of its two users, which is how the info can
// fill in its members without being told.
const DVL::UserChatID kPrivateChat{ZWT::ChatID(0x1001, 0x2002), kOwner};
const DVL::UserChatID kGroup{ZWT::ChatID(0x1000000000000077ull, 0x99), kOwner}; // kind nibble 1

// A loaded, resolved group chat at version 10.
RefObj::Ptr<AChatInfo> loadedGroup()
{
    RefObj::Ptr<AChatInfo> info(new AChatInfo(kGroup, 2));
    // The flags must come before addMember: an info that is not resolved refuses members, even
    // forced ones.
    info->setFlagBits(AObjectInfo::RESOLVED | AChatInfo::LOADED);
    // Version 10 is newer than that of a fresh info, so it is taken without force. It also becomes
    // member 5's joined value, which later tests compare with.
    EXPECT_TRUE(info->addMember(5, 10, false));
    return info;
}

// Builds a read mark for kGroup. A higher value is newer; at equal values the lower time wins.
DVL::ReadStatusRecord mark(uint64_t uid, uint64_t value, uint64_t time)
{
    return DVL::ReadStatusRecord{kGroup, uid, value, time};
}

TEST(ChatInfo, PrivateChatStartsWithItsTwoUsersGroupWithNone)
{
    AChatInfo priv(kPrivateChat, 1);
    ASSERT_EQ(priv.members().size(), 2u);
    EXPECT_TRUE(priv.members().count(0x1001) && priv.members().count(0x2002));
    EXPECT_TRUE(AChatInfo(kGroup, 2).members().empty());
    // A zero id has two halves as well, but user 0 must not end up as a member.
    EXPECT_TRUE(AChatInfo(DVL::UserChatID{}, 0).members().empty());
}

TEST(ChatInfo, VersionsOnlyMoveForward)
{
    RefObj::Ptr<AChatInfo> info = loadedGroup();
    // Members need a strictly higher version unless forced: 10 against 10 is refused here and
    // accepted with force on the next call, which leaves the version at 10.
    EXPECT_FALSE(info->addMember(6, 10, false)); // equal version
    EXPECT_TRUE(info->addMember(6, 10, true));   // forced
    EXPECT_FALSE(info->addMember(6, 12, true));  // already present, even forced
    EXPECT_FALSE(info->delMember(6, 9));
    // If this failed removal moved the version to 11, the removal of member 6 at 11 below would be
    // refused as equal.
    EXPECT_FALSE(info->delMember(7, 11)); // absent: the version stays
    EXPECT_EQ(info->version(), 10u);
    EXPECT_TRUE(info->delMember(6, 11));
    EXPECT_EQ(info->version(), 11u);

    EXPECT_FALSE(info->setTitle("old", "", 9));
    // Titles are less strict than members: 11 against 11 is accepted, and only a lower version
    // such as 9 is refused.
    EXPECT_TRUE(info->setTitle("Room", "", 11)); // an equal version is taken
    // The result tells whether the profile changed, not whether the version was accepted, so a
    // false here does not mean the call had no effect.
    EXPECT_FALSE(info->setTitle("Room", "", 12)); // nothing changed, but the version moves
    EXPECT_EQ(info->version(), 12u);
    EXPECT_EQ(info->profile().title, "Room");

    AChatInfo unresolved(kGroup, 2);
    // Force overrides the version check only, not the need for a resolved info.
    EXPECT_FALSE(unresolved.addMember(5, 1, true));
    EXPECT_FALSE(unresolved.setTitle("x", "", 1)); // not loaded

    info->updateMemberJoined(5, 20); // only moves earlier
    EXPECT_EQ(info->members().at(5).joined, 10u);
    info->updateMemberJoined(5, 4);
    EXPECT_EQ(info->members().at(5).joined, 4u);
    info->updateMemberJoined(77, 1); // absent: nothing anywhere
    EXPECT_EQ(info->members().size(), 1u);
}

TEST(ChatInfo, LastActivityOnlyMovesForwardAndClearsTheRemovedMark)
{
    AChatInfo info(kGroup, 2);
    EXPECT_TRUE(info.touch(100, false, nullptr));
    info.markDropped();
    // The activity must be strictly newer to bring a removed chat back: 100 against 100 and 50
    // against 100 leave the mark, 101 clears it.
    EXPECT_FALSE(info.touch(100, false, nullptr));
    EXPECT_FALSE(info.touch(50, false, nullptr));
    EXPECT_TRUE(info.isRemoved());
    EXPECT_EQ(info.lastActivity(), 100u);
    EXPECT_TRUE(info.touch(101, false, nullptr));
    EXPECT_FALSE(info.isRemoved());
}

TEST(ChatInfo, ReadMarksKeepTheNewest)
{
    struct Case
    {
        const char* name;
        DVL::ReadStatusRecord record;
        uint64_t memberValue, memberTime; // member 5 afterwards
        // Stays 0 in these rows. The owner of kGroup is user 0, yet a mark from uid 0 must not be
        // taken as the owner's own, or the "user 0" row would give 500.
        uint64_t ownValue;
    };
    // Member 5 starts at value 100, time 50.
    const std::vector<Case> cases = {
        {"later value", mark(5, 101, 90), 101, 90, 0},
        {"earlier value", mark(5, 99, 10), 100, 50, 0},
        {"same value, earlier time", mark(5, 100, 40), 100, 40, 0},
        {"same value, later time", mark(5, 100, 60), 100, 50, 0},
        {"user 0", mark(0, 500, 1), 100, 50, 0},
        {"another non-member", mark(9, 500, 1), 100, 50, 0},
        {"the same mark", mark(5, 100, 50), 100, 50, 0},
    };
    // Each case gets a fresh info, so a mark accepted in one row cannot decide the next.
    for (const Case& c : cases) {
        RefObj::Ptr<AChatInfo> info = loadedGroup();
        info->onMRS(mark(5, 100, 50), nullptr);
        info->onMRS(c.record, nullptr);
        EXPECT_EQ(info->members().at(5).mrsValue, c.memberValue) << c.name;
        EXPECT_EQ(info->members().at(5).mrsTime, c.memberTime) << c.name;
        EXPECT_EQ(info->record().ownMrsValue, c.ownValue) << c.name;
    }

    // The owner's own mark, member or not.
    const DVL::UserChatID mine{kGroup.chat, 42};
    // Owner 42 is not a member here: the mark goes into the info's own record and must not create
    // a member entry.
    AChatInfo info(mine, 2);
    info.onMRS(DVL::ReadStatusRecord{mine, 42, 300, 5}, nullptr);
    info.onMRS(DVL::ReadStatusRecord{mine, 42, 300, 9}, nullptr); // same value, later time: older
    EXPECT_EQ(info.record().ownMrsValue, 300u);
    EXPECT_EQ(info.record().ownMrsTime, 5u);
    EXPECT_TRUE(info.members().empty());
}

TEST(ChatInfo, SettersChangeOnlyOnADifferentValue)
{
    RefObj::Ptr<AChatInfo> info = loadedGroup();
    // Sets the in-step bit by hand, runs one setter and tells whether the bit survived. A setter
    // that really changes something clears it, so false means that the UI's copy is out of date.
    const auto inStepAfter = [&](auto step) {
        info->setFlagBits(AObjectInfo::UI_IN_STEP);
        step();
        return info->isInStep();
    };
    EXPECT_TRUE(inStepAfter([&] { info->setFavorite(false, nullptr); }));
    EXPECT_FALSE(inStepAfter([&] { info->setFavorite(true, nullptr); }));
    EXPECT_TRUE(inStepAfter([&] { info->setUnreadMark(0, nullptr); }));
    EXPECT_FALSE(inStepAfter([&] { info->setUnreadMark(77, nullptr); }));
    // With false only the low byte is stored: 0x1234 gives 0x34.
    EXPECT_FALSE(inStepAfter([&] { info->setConfigValue(0x1234, false, nullptr); }));
    EXPECT_EQ(info->record().userFlags, 0x34u);
    // The mode lies above the low byte and leaves that byte alone: 3 turns 0x34 into 0x334.
    EXPECT_FALSE(inStepAfter([&] { info->setConfigMode(3, nullptr); }));
    EXPECT_EQ(info->record().userFlags, 0x334u);
    EXPECT_TRUE(inStepAfter([&] { info->setConfigMode(3, nullptr); }));
    // With true the bits above the low byte are written too, so 0x334 becomes 0x1234 and the mode
    // set before is overwritten.
    EXPECT_FALSE(inStepAfter([&] { info->setConfigValue(0x1234, true, nullptr); }));
    EXPECT_EQ(info->record().userFlags, 0x1234u);
    EXPECT_FALSE(inStepAfter([&] { info->setFlags(8, nullptr); }));

    info->markOnDemand();
    // Returns true only when the flag was there to remove, so a second call reports nothing to do.
    EXPECT_TRUE(info->removeOnDemand());
    EXPECT_FALSE(info->removeOnDemand());
    // Takes the version from 10 back to 0, the one step in these tests that lowers it, and asks
    // for a new resolve. Repeating it changes nothing and returns false.
    EXPECT_TRUE(info->invalidate());
    EXPECT_FALSE(info->invalidate());
    EXPECT_TRUE(info->needsResolve());
    EXPECT_EQ(info->version(), 0u);
}

TEST(ChatProfile, DescriptionLivesInTheAppMeta)
{
    struct Case
    {
        const char* appMeta;
        const char* description;
        const char* rebuilt;
    };
    const std::vector<Case> cases = {
        {R"({"color":"red"})", "Team", R"({"color":"red","description":"Team"})"},
        {"not json", "Team", R"({"description":"Team"})"},
        {"", "", ""},
        {"", "Only", R"({"description":"Only"})"},
    };
    support::LogCapture log(Log::PNC);
    for (const Case& c : cases) {
        DVL::UI::ChatProfile p;
        p.appMeta = c.appMeta;
        p.description = c.description;
        // Merges the description into the app meta and keeps the other keys. Text that does not
        // parse is replaced by a new object, and with both fields empty the result stays empty
        // instead of becoming an empty object.
        p.buildAppMeta();
        EXPECT_EQ(p.appMeta, c.rebuilt) << c.appMeta;
    }
    EXPECT_EQ(log.matching("failed parse chat profile appMeta [not json]").size(), 1u);

    DVL::UI::ChatProfile p;
    // The opposite direction: the description is read out of the app meta that is set.
    EXPECT_TRUE(p.setTitleAndAppMeta("T", R"({"description":"D"})"));
    EXPECT_EQ(p.description, "D");
    EXPECT_FALSE(p.setTitleAndAppMeta("T", R"({"description":"D"})"));
    DVL::UI::ChatProfile other;
    other.title = "T";
    other.description = "E";
    // The description becomes E while the app meta still says D, so the two can differ after an
    // update.
    EXPECT_TRUE(p.update(other)); // an empty app meta is not copied
    EXPECT_EQ(p.appMeta, R"({"description":"D"})");
    EXPECT_FALSE(p.update(other));
}

TEST(ChatInfo, FollowsTheCoreChatsMembersGuestsAndVersion)
{
    Harness h;
    DVL::UI::NetClient* nc = h.client().netClient();
    // The core chat, the resolver and the info are all used on the NET thread. The call returns
    // after the step has run, so capturing locals by reference is fine.
    h.net().run([&] {
        // A core chat of a client whose listener is the bridge's.
        RefObj::Ptr<DVL::ClientImpl> client(new DVL::ClientImpl(h.net().io(), new DVL::UI::DVLListener(*nc), "t"));
        RefObj::Ptr<DVL::GroupChatImpl> core(new DVL::GroupChatImpl(*client, kGroup, 0, 1));
        DVL::MembershipRecord join;
        join.version = 20;
        join.member = 5;
        core->applyJoin(join);
        // The join at 20 and this update at 21 give the chat version 21, while member 5 keeps 20
        // as its joined value.
        core->applyUpdate(DVL::RoomRecord{kGroup, "Title", R"({"description":"About"})", 0, 21});
        DVL::GuestInfo guest;
        guest.uid = 70;
        guest.name = "Visitor";
        core->addGuest(guest);

        DVL::UI::Resolver& r = *nc->mainResolver();
        AChatInfo& info = *r.getChatInfo(kGroup, false, false);
        // Users are resolved through the resolver: member 5 is not yet (the
        // default resolver describes its infos at once: undo that here).
        info.clearFlagBits(AObjectInfo::RESOLVED | AChatInfo::LOADED);
        r.getUser(5)->clearFlagBits(AObjectInfo::RESOLVED);
        // One unresolved member holds back the whole info. The refused pass must not use up
        // version 21, because the same core chat has to be accepted once the user is resolved.
        EXPECT_FALSE(info.syncWithDVLChat(*core, &r));
        EXPECT_FALSE(info.isResolved());
        r.getUser(5)->setFlagBits(AObjectInfo::RESOLVED);
        EXPECT_TRUE(info.syncWithDVLChat(*core, &r));
        EXPECT_EQ(info.version(), 21u);
        EXPECT_EQ(info.profile().description, "About");
        ASSERT_EQ(info.members().size(), 1u);
        EXPECT_EQ(info.members().at(5).joined, 20u);
        ASSERT_NE(info.findGuest(70), nullptr);
        EXPECT_EQ(info.findGuest(70)->firstText(), "Visitor");

        // Unchanged: nothing to send once the UI holds the copy.
        RefObj::Ptr<AObjectInfo> sent(info.clone());
        // Set by hand in place of a real send, so that the next pass shows whether an unchanged
        // core chat clears it.
        info.setFlagBits(AObjectInfo::UI_IN_STEP);
        EXPECT_FALSE(info.syncWithDVLChat(*core, &r));
        EXPECT_TRUE(info.isInStep());

        // A member leaves and the guest goes: both follow.
        join.version = 22;
        // Version 22 is above the 21 the info holds; otherwise the leave would be ignored as old.
        core->applyKickOrLeave(join);
        core->removeGuests(70);
        EXPECT_TRUE(info.syncWithDVLChat(*core, &r));
        EXPECT_TRUE(info.members().empty());
        EXPECT_EQ(info.findGuest(70), nullptr);

        // An older core chat changes nothing but the guests.
        RefObj::Ptr<DVL::GroupChatImpl> stale(new DVL::GroupChatImpl(*client, kGroup, 0, 1));
        join.version = 3;
        join.member = 8;
        stale->applyJoin(join);
        // The stale chat stands at version 3 against 22, so its member 8 must not appear.
        EXPECT_FALSE(info.syncWithDVLChat(*stale, &r));
        EXPECT_TRUE(info.members().empty());
    });
}

TEST(ChatInfo, CloneCopiesGuestsDeeply)
{
    RefObj::Ptr<AChatInfo> info = loadedGroup();
    RefObj::Ptr<DVL::UI::AGuestInfo> guest(new DVL::UI::AGuestInfo(kGroup, 3));
    info->addGuest(*guest);
    info->addGuest(*guest); // logged, kept once
    RefObj::Ptr<AObjectInfo> copy(info->clone());
    auto& copied = static_cast<AChatInfo&>(*copy);
    ASSERT_NE(copied.findGuest(3), nullptr);
    // The copy has a guest object of its own, so a later change to one info's guest does not show
    // in the other.
    EXPECT_NE(copied.findGuest(3), guest.get());
    EXPECT_EQ(copied.members(), info->members());
    // Gives out the very object that was added and removes it from the info, so a later lookup
    // finds nothing.
    RefObj::Ptr<DVL::UI::AGuestInfo> taken(info->takeGuest(3));
    EXPECT_EQ(taken, guest);
    EXPECT_EQ(info->findGuest(3), nullptr);
}

// The main persona's chats list (UI thread).
DVL::UI::BaseChatsList& chatsList(TestClient& c) { return *c.mainPersona()->chatsList(); }

TEST(ChatInfoSync, CopiesAndMarksReachTheChatsList)
{
    Harness h;
    DVL::UI::NetClient* nc = h.client().netClient();
    RefObj::Ptr<AChatInfo> info = loadedGroup();
    // Runs a step on the NET thread with the main resolver; the info is changed only in such
    // steps.
    auto onNet = [&](auto step) { h.net().run([&] { step(*nc->mainResolver()); }); };
    // What the UI's chat of kGroup shows: held by the list, its last
    // activity, member 5's read mark.
    struct Seen
    {
        bool held = false;
        uint64_t activity = 0, mrs5 = 0;
    };
    // Reads the chat on the UI thread and returns plain values, so no chat pointer is used outside
    // that thread. Without a chat, or without member 5, the defaults stay.
    auto seen = [&] {
        Seen s;
        h.onUI([&](TestClient& c) {
            if (DVL::UI::AChat* chat = chatsList(c).findChat(kGroup.chat)) {
                s.held = true;
                s.activity = chat->info()->lastActivity();
                if (DVL::UI::AMember* member = chat->findMember(5))
                    s.mrs5 = member->mrs.value();
            }
        });
        return s;
    };

    onNet([&](DVL::UI::Resolver& r) {
        info->onMRS(mark(5, 10, 1), &r); // no copy yet: nothing posted
        // A locked info sends nothing, so the chat can reach the list only after the unlock below.
        info->syncUI(&r);                 // still locked
        info->unlock();
        info->setFavorite(true, &r); // changed: one copy
        info->syncUI(&r);
    });
    // The copy is posted to the UI thread, hence the polling. The chat must be there before going
    // on: the next updates travel without a copy, and a later step uses the found chat without a
    // null check.
    ASSERT_TRUE(support::waitUntil([&] { return seen().held; }));

    onNet([&](DVL::UI::Resolver& r) {
        info->onMRS(mark(5, 11, 1), &r); // in step: the mark goes alone
        info->touch(500, true, nc);
        info->onRemoveConfirmed(*nc); // not marked removed: only logged
    });
    // The activity and the mark are separate updates, so both are awaited together.
    ASSERT_TRUE(support::waitUntil([&] { return seen().activity == 500 && seen().mrs5 == 11; }));

    // Removed on both sides: the confirmed removal drops the chat.
    h.onUI([&](TestClient& c) { chatsList(c).findChat(kGroup.chat)->markRemoved(); });
    // The UI's chat already has its removed mark from the step above. The order matters, because a
    // list does not drop a chat that lacks it.
    onNet([&](DVL::UI::Resolver&) {
        // Must precede the confirmation, which without this mark is only logged, as the earlier
        // step showed.
        info->markClosed();
        info->onRemoveConfirmed(*nc);
    });
    ASSERT_TRUE(support::waitUntil([&] { return !seen().held; }));
}

} // namespace
