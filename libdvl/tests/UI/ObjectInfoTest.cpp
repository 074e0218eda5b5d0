// The object infos of users and guests: a copy reaches the UI once per
// change (on real NET and UI threads), roster groups and their sync, the
// summary status, roster entries and guests.

#include "UIHarness.h"

#include "DVL/ContactStatus.h"
#include "DVL/GuestInfo.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Client/ModelFwd.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"
#include "ZWT/PKT/SessionPackets.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

namespace {

using DVL::ContactStatus;
using DVL::UI::AObjectInfo;
using DVL::UI::ANetUserInfo;
using DVL::UI::AUserInfo;
using uitest::Harness;
using uitest::TestClient;

RefObj::Ptr<ContactStatus> status(uint32_t code, const std::string& text)
{
    return RefObj::Ptr<ContactStatus>(new ContactStatus(code, text));
}

std::vector<uint64_t> groupsOf(const AUserInfo& user) { return {user.groups().begin(), user.groups().end()}; }

// What the main persona's users list received so far (UI thread).
uint32_t userCopies(Harness& h)
{
    uint32_t n = 0;
    h.onUI([&](TestClient& c) { n = static_cast<uitest::TestUsersList*>(c.mainPersona()->usersList())->infoSyncs; });
    return n;
}

TEST(UserInfoSync, OneCopyPerChangeOnlyOnceResolvedAndUnlocked)
{
    Harness h;
    DVL::UI::NetClient* nc = h.client().netClient();
    auto onNet = [&](auto step) { h.net().run([&] { step(*nc->mainResolver()); }); };
    RefObj::Ptr<ANetUserInfo> user;
    onNet([&](DVL::UI::Resolver&) { user.attach(new ANetUserInfo(7)); }); // a network-thread record

    onNet([&](DVL::UI::Resolver& r) {
        user->syncUI(&r); // unresolved and locked
        user->setFlagBits(AObjectInfo::RESOLVED);
        user->syncUI(&r); // still locked
    });
    h.drainUI();
    EXPECT_EQ(userCopies(h), 0u);

    onNet([&](DVL::UI::Resolver& r) {
        EXPECT_TRUE(user->unlock());
        user->syncUI(&r);
        user->syncUI(&r); // no change in between
    });
    ASSERT_TRUE(support::waitUntil([&] { return userCopies(h) == 1; }));

    onNet([&](DVL::UI::Resolver& r) {
        EXPECT_FALSE(user->unlock()); // in step: no copy due
        EXPECT_TRUE(user->setStatus(*status(2, "here")));
        EXPECT_TRUE(user->addGroup(40));
        user->syncUI(&r); // two changes, one copy
        EXPECT_FALSE(user->setStatus(*status(2, "here")));
        user->syncUI(&r);
    });
    ASSERT_TRUE(support::waitUntil([&] { return userCopies(h) == 2; }));
    h.drainUI();
    EXPECT_EQ(userCopies(h), 2u);

    h.onUI([&](TestClient& c) {
        DVL::UI::AUser* user7 = c.mainPersona()->usersList()->findOrCreateUser(7, DVL::UI::AUsersList::Existing);
        ASSERT_NE(user7, nullptr);
        AUserInfo* copy = user7->info();
        EXPECT_NE(copy, user.get());
        EXPECT_EQ(typeid(*copy), typeid(AUserInfo)); // a live user copies as a plain user info
        EXPECT_EQ(copy->serial(), user->serial());
        EXPECT_EQ(copy->status().text, "here");
        EXPECT_EQ(groupsOf(*copy), std::vector<uint64_t>{40});
    });
}

TEST(UserInfoSync, CloneCountsAsLiveAndKeepsGroupsApart)
{
    const uint32_t before = AObjectInfo::liveCount();
    RefObj::Ptr<ANetUserInfo> user(new ANetUserInfo(9));
    for (uint64_t g = 1; g <= 6; ++g)
        user->addGroup(g);
    RefObj::Ptr<AObjectInfo> copy(user->clone());
    EXPECT_EQ(AObjectInfo::liveCount(), before + 2);
    user->removeGroup(1);
    auto& copied = static_cast<AUserInfo&>(*copy);
    EXPECT_EQ(groupsOf(copied), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(groupsOf(*user), (std::vector<uint64_t>{6, 2, 3, 4, 5}));
    copy.reset();
    user.reset();
    EXPECT_EQ(AObjectInfo::liveCount(), before);
}

TEST(UserInfoGroups, GrowInsideThenByEightThenByFour)
{
    ANetUserInfo user(1);
    const std::vector<std::pair<uint64_t, uint32_t>> capacityAfter = {{4, 4}, {5, 8}, {8, 8}, {9, 12}, {13, 16}};
    uint64_t next = 1;
    for (const auto& [count, capacity] : capacityAfter) {
        while (next <= count)
            EXPECT_TRUE(user.addGroup(100 + next++));
        EXPECT_EQ(user.groupCapacity(), capacity) << count << " groups";
    }
    EXPECT_EQ(user.groups().size(), 13u);
    EXPECT_TRUE(user.hasGroup(113));
    user.setFlagBits(AObjectInfo::UI_IN_STEP);
    EXPECT_FALSE(user.removeGroup(999)); // absent and in step: nothing to send
    EXPECT_TRUE(user.removeGroup(101));
    EXPECT_FALSE(user.hasGroup(101));
}

TEST(UserInfoGroups, RosterSyncCollectsApartAndAppliesSortedAtTheEnd)
{
    ANetUserInfo user(2);
    user.addGroup(30);
    user.addGroup(10);
    DVL::UI::UIRosterContactInfo entry;
    entry.uid = 2;
    for (uint64_t g : {50, 20, 50, 40}) {
        entry.groupId = g;
        EXPECT_FALSE(user.syncFromRoster(entry, false, true));
    }
    EXPECT_FALSE(user.removeGroup(40));
    EXPECT_EQ(groupsOf(user), (std::vector<uint64_t>{30, 10})); // untouched while syncing
    user.setFlagBits(AObjectInfo::UI_IN_STEP);
    user.finishRosterSync(nullptr);
    EXPECT_FALSE(user.rosterSyncRunning());
    EXPECT_EQ(groupsOf(user), (std::vector<uint64_t>{20, 50}));
    EXPECT_FALSE(user.isInStep());
    EXPECT_TRUE(user.isResolved());

    // The next sync starts from nothing: ids of this one do not leak into it.
    user.prepareRosterSync();
    entry.groupId = 70;
    user.syncFromRoster(entry, false, true);
    user.finishRosterSync(nullptr);
    EXPECT_EQ(groupsOf(user), std::vector<uint64_t>{70});

    // An unchanged sync leaves the copy in step.
    user.setFlagBits(AObjectInfo::UI_IN_STEP);
    user.prepareRosterSync();
    user.syncFromRoster(entry, false, true);
    user.finishRosterSync(nullptr);
    EXPECT_TRUE(user.isInStep());
}

// The resolver runs the sync over its users: a new sync drops what an
// earlier one collected, and the received roster applies what this one did.
TEST(UserInfoGroups, ResolverStartsAndEndsTheRosterSyncOfItsUsers)
{
    Harness h;
    DVL::UI::NetClient* nc = h.client().netClient();
    h.net().run([&] {
        DVL::UI::Resolver& r = *nc->mainResolver();
        auto& user = static_cast<ANetUserInfo&>(*r.getUser(12));
        DVL::UI::UIRosterContactInfo entry;
        entry.uid = 12;
        entry.groupId = 5;
        user.syncFromRoster(entry, false, true);
        r.prepareRosterSync();
        EXPECT_FALSE(user.rosterSyncRunning());
        EXPECT_TRUE(user.collectedGroups().empty());
        entry.groupId = 9;
        user.syncFromRoster(entry, false, true);
        r.onRosterReceived();
        EXPECT_FALSE(user.rosterSyncRunning());
        EXPECT_EQ(groupsOf(user), std::vector<uint64_t>{9});
    });
}

TEST(UserInfoStatus, BestDeviceStatusIsTheSummary)
{
    ANetUserInfo user(3);
    user.setFlagBits(AObjectInfo::UI_IN_STEP);
    EXPECT_TRUE(user.setDeviceStatus(1, *status(3, "away")));
    EXPECT_FALSE(user.isInStep());
    EXPECT_TRUE(user.setDeviceStatus(2, *status(5, "busy"))); // dnd outranks away
    user.setFlagBits(AObjectInfo::UI_IN_STEP);
    EXPECT_FALSE(user.setDeviceStatus(1, *status(2, "chat"))); // still dnd
    EXPECT_TRUE(user.isInStep());
    EXPECT_EQ(user.status().code, 5u);
    EXPECT_FALSE(user.removeDeviceStatus(9));
    EXPECT_TRUE(user.removeDeviceStatus(2));
    EXPECT_EQ(user.status().code, 2u);
    user.resetStatus();
    EXPECT_EQ(user.status().code, 0u);
    EXPECT_FALSE(user.removeDeviceStatus(1));
}

ZWT::KVReader rosterEntry(ZWT::PKT::RosterItems& p)
{
    ZWT::KVReader r = p.entries();
    r.next(); // into the group
    return r;
}

TEST(RosterEntry, ParsesProfileAndNames)
{
    support::LogCapture log(Log::PNC);
    ZWT::PKT::RosterItems p(0);
    p.beginGroup(1);
    p.addU64(65, 11);
    p.addU64(4, 1001); // key 4 wins over 65
    p.addString(8, "Ann");
    p.addString(9, "Lee");
    p.addString(67, R"({"avatar":"a.png","phone_numbers":[{"e164":"15550100","country":"US"}]})");
    p.addU64(117, 5);
    p.addU32(10, 0);
    p.addU32(77, 0);
    p.endGroup();
    p.beginGroup(1);
    p.addU64(4, 1002);
    p.addString(3, "Display");
    p.addString(8, "Ann");
    p.endGroup();

    ZWT::KVReader r = rosterEntry(p);
    DVL::UI::UIRosterContactInfo first;
    first.parse(r, true);
    EXPECT_EQ(first.uid, 1001u);
    EXPECT_EQ(first.profile.userId, 1001u);
    EXPECT_EQ(first.profile.name, "Ann Lee");
    EXPECT_EQ(first.profile.sortKey, "ANN LEE");
    EXPECT_EQ(first.profile.avatar, "a.png");
    EXPECT_EQ(first.profile.value117, 5u);
    ASSERT_EQ(first.profile.phones.size(), 1u);
    EXPECT_EQ(first.profile.phones[0].flags & 1u, 1u); // a real account's own numbers
    EXPECT_EQ(first.profile.flags & 4u, 4u);
    EXPECT_EQ(log.matching("4d in contact info").size(), 1u);

    ASSERT_TRUE(r.isGroupBegin());
    r.next();
    DVL::UI::UIRosterContactInfo second;
    second.parse(r, true);
    EXPECT_EQ(second.profile.name, "Display");
    EXPECT_EQ(log.matching("Name, First Name and Last Name defined in roster contact 1002").size(), 1u);

    // Into a user info: the profile, and for the own user only the group.
    ANetUserInfo user(1001);
    first.groupId = 0;
    EXPECT_TRUE(user.syncFromRoster(first, false, false));
    EXPECT_EQ(user.profile().name, "Ann Lee");
    EXPECT_EQ(user.attribute1(), 1u);
    ANetUserInfo self(1002);
    second.groupId = 8;
    EXPECT_TRUE(self.syncFromRoster(second, true, false));
    EXPECT_TRUE(self.profile().name.empty());
    EXPECT_TRUE(self.isResolved());
    EXPECT_TRUE(self.hasGroup(8));
}

TEST(UserInfoDump, Text)
{
    ANetUserInfo user(5);
    user.addGroup(1);
    user.addGroup(2);
    std::string text;
    user.dump(text);
    EXPECT_EQ(text, "User 5 resolved: NO, have UI: NO, UI updated: NO, locked: YES\r\n  Groups  : 1, 2\r\n"
                    "  Name    : []\r\n  Avatar  : []\r\n  Sort key: []\r\n");
}

TEST(GuestInfo, UpdateMarksResolvedAndTellsWhenACopyIsDue)
{
    DVL::UI::AGuestInfo guest(DVL::UserChatID{ZWT::ChatID(1, 2), 0}, 44);
    DVL::GuestInfo record;
    record.name = "Guest";
    EXPECT_TRUE(guest.update(record)); // the first text changed: a copy is due
    EXPECT_TRUE(guest.isResolved());
    record.secondName = "Room 4";
    EXPECT_TRUE(guest.update(record));
    RefObj::Ptr<AObjectInfo> copy(guest.clone());
    EXPECT_TRUE(guest.isInStep()); // cloning hands the state to the UI
    EXPECT_FALSE(guest.update(record));
    auto& copied = static_cast<DVL::UI::AGuestInfo&>(*copy);
    EXPECT_EQ(copied.firstText(), "Guest");
    EXPECT_EQ(copied.secondText(), "Room 4");
    EXPECT_EQ(copied.serial(), guest.serial());
}

} // namespace
