// The users list: roster and temporary users, the own user and its status,
// profile subscriptions while watched.
#include "UIHarness.h"

#include "DVL/ContactStatus.h"
#include "DVL/UI/Resolver/ANetUserInfo.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Chats/AUsersList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DVL::UI::AUser;
using DVL::UI::AUserInfo;
using DVL::UI::AUsersList;
using uitest::Harness;
using uitest::TestClient;

constexpr uint64_t kOwn = 100;

// A users list that records its hooks as "roster:5", "changed:5", "tmp:5".
class RecordingUsers : public AUsersList
{
public:
    using AUsersList::AUsersList;
    std::vector<std::string> hooks;

protected:
    void onRosterUserAdded(AUser* u) override { hooks.push_back("roster:" + std::to_string(u->uid())); }
    void onUserChanged(AUser* u) override { hooks.push_back("changed:" + std::to_string(u->uid())); }
    void onTmpUserAdded(AUser* u) override { hooks.push_back("tmp:" + std::to_string(u->uid())); }
};

class UsersPersona : public uitest::TestPersona
{
public:
    using TestPersona::TestPersona;
    RecordingUsers& users() { return static_cast<RecordingUsers&>(*usersList()); }

protected:
    AUsersList* createUsersList() override { return new RecordingUsers(netClient(), clientNumber()); }
};

// A user info as the resolver sends it, with its roster groups.
RefObj::Ptr<AUserInfo> infoOf(uint64_t uid, std::vector<uint64_t> groups = {})
{
    RefObj::Ptr<DVL::UI::ANetUserInfo> info(new DVL::UI::ANetUserInfo(uid));
    for (uint64_t g : groups)
        info->addGroup(g);
    return RefObj::Ptr<AUserInfo>(static_cast<AUserInfo*>(info->clone()));
}

// Runs the step on the UI thread with a persona of account kOwn.
void withPersona(const std::function<void(UsersPersona&, RecordingUsers&)>& step)
{
    Harness h;
    h.onUI([&](TestClient& c) {
        RefObj::Ptr<UsersPersona> persona(new UsersPersona(*c.netClient(), kOwn));
        persona->init();
        step(*persona, persona->users());
    });
}

TEST(UsersList, InfosMoveUsersBetweenRosterAndTemporary)
{
    withPersona([](UsersPersona&, RecordingUsers& users) {
        ASSERT_NE(users.me(), nullptr); // the own user starts temporary
        EXPECT_EQ(users.tmpCount(), 1u);
        EXPECT_EQ(users.findOrCreateUser(5, AUsersList::Existing), nullptr);
        AUser* five = users.findOrCreateUser(5, AUsersList::Create);
        ASSERT_NE(five, nullptr);
        EXPECT_EQ(users.findOrCreateUser(5, AUsersList::Create), five);
        EXPECT_EQ(users.findOrCreateUser(5, AUsersList::RosterOnly), nullptr);
        EXPECT_TRUE(users.hooks.empty()); // made on demand: no hook

        // Each info decides the set: {uid, groups, roster count, tmp count, hook}.
        struct Step
        {
            uint64_t uid;
            std::vector<uint64_t> groups;
            size_t roster, tmp;
            std::string hook;
        };
        const std::vector<Step> steps = {
            {5, {0}, 1, 1, "roster:5"},  // any group, even group 0, is the roster
            {5, {0, 3}, 1, 1, "changed:5"},
            {5, {}, 0, 2, "changed:5"},  // no group left: back to the temporary users
            {6, {}, 0, 3, "tmp:6"},      // unknown: made temporary
            {7, {4}, 1, 3, "roster:7"},  // unknown: made a roster member
            {kOwn, {}, 2, 2, "roster:100"}, // the own user is in the roster without groups
        };
        for (const Step& s : steps) {
            users.hooks.clear();
            users.syncUserInfo(*infoOf(s.uid, s.groups));
            EXPECT_EQ(users.rosterCount(), s.roster) << s.uid;
            EXPECT_EQ(users.tmpCount(), s.tmp) << s.uid;
            EXPECT_EQ(users.hooks, std::vector<std::string>{s.hook}) << s.uid;
            EXPECT_TRUE(users.findOrCreateUser(s.uid, AUsersList::Existing)->isSynced());
        }
        EXPECT_EQ(users.findOrCreateUser(5, AUsersList::Existing), five); // one object throughout
        EXPECT_EQ(users.countGroupMembers(4), 1u);
        EXPECT_EQ(users.userIdForSharedKey(0, 0), ~uint64_t{0});
    });
}

TEST(UsersList, OwnUserTakesTheSelfStatusWhileReady)
{
    withPersona([](UsersPersona&, RecordingUsers& users) {
        AUser* me = users.me();
        ASSERT_NE(me, nullptr);
        EXPECT_TRUE(me->isMe());
        users.setSelfStatus(RefObj::Ptr<DVL::ContactStatus>(new DVL::ContactStatus(3, "away")));
        EXPECT_TRUE(users.hooks.empty()); // not ready: only kept
        users.onPersonaReady();
        EXPECT_EQ(me->info()->status().code, 3u);
        EXPECT_EQ(users.hooks, std::vector<std::string>{"changed:100"});
        users.setSelfStatus(RefObj::Ptr<DVL::ContactStatus>(new DVL::ContactStatus(5, "busy")));
        EXPECT_EQ(me->info()->status().code, 5u);
        users.setSelfStatus(RefObj::Ptr<DVL::ContactStatus>(new DVL::ContactStatus(5, "busy")));
        EXPECT_EQ(users.hooks.size(), 2u); // the same status again: no change
        users.onPersonaDisconnected();
        EXPECT_EQ(me->info()->status().code, 0u); // the shared default status
        EXPECT_EQ(users.hooks.size(), 3u);
    });
}

TEST(UsersList, ProfileIsSubscribedWhileWatchedOrWanted)
{
    withPersona([](UsersPersona&, RecordingUsers& users) {
        users.onPersonaReady();
        AUser* five = users.findOrCreateUser(5, AUsersList::Create);
        users.watchUser(five);
        EXPECT_TRUE(five->profileSubscribed());
        five->addProfileWatch(true); // a second watch sends nothing more
        five->releaseProfileWatch();
        EXPECT_TRUE(five->profileSubscribed());
        users.unwatchUser(five);
        EXPECT_FALSE(five->profileSubscribed());
        EXPECT_EQ(users.watchedUser(), nullptr);

        five->setProfileWanted(true); // wanted: survives every release
        users.watchUser(five);
        users.unwatchUser(nullptr);
        EXPECT_TRUE(five->profileSubscribed());

        // A roster member is never subscribed; a disconnect clears the flags
        // and the next ready subscribes the still watched user again.
        users.syncUserInfo(*infoOf(7, {1}));
        AUser* seven = users.findOrCreateUser(7, AUsersList::RosterOnly);
        users.watchUser(seven);
        EXPECT_FALSE(seven->profileSubscribed());
        users.watchUser(five);
        users.onPersonaDisconnected();
        EXPECT_FALSE(five->profileSubscribed());
        EXPECT_FALSE(five->profileWanted());
        users.onPersonaReady();
        EXPECT_TRUE(five->profileSubscribed());
    });
}

} // namespace
