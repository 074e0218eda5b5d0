// Contacts and roster against the service stand-in: the chunked
// synchronisation applied in order (a reset first), its version sent the
// next time, an error retried after the resync delay, an answer read while
// the client closes, pushed contacts packets, the suggested list and the
// roster by request with its groups.
#include "ContactsFixture.h"

#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace contactstest;
using ContactsSync = ContactsFixture;

// The hooks without those of the persona's own contact (the own user is a
// roster member, and so a contact, whenever its info arrives).
std::vector<std::string> others(std::vector<std::string> hooks)
{
    std::erase_if(hooks, [](const std::string& h) { return h.ends_with(" alice"); });
    return hooks;
}

constexpr const char* kTwoChunks = R"({"cmd":"contacts_answer","chunks":[
    {"reset":true,"records":[{"contact_id":1,"first":"Ann"},{"contact_id":2,"first":"Bo"}]},
    {"version":77,"deleted":[2],"records":[{"contact_id":3,"first":"Cy","user_id":2002,
      "numbers":[{"e164":"15550100","country":"US"}]}]}]})";

// Chunks apply in arrival order, a reset first; the final one stores the
// version, which the next synchronisation sends.
TEST_F(ContactsSync, ChunksApplyInOrderAndTheVersionIsKept)
{
    peer.command(R"({"cmd":"directory_user","uid":2002,"name":"Cy"})");
    peer.command(oneLine(kTwoChunks));
    connect();
    // Command 12 goes out before the synchronisation, without a request.
    const JSON::Object& cmd12 = peer.waitFor(ServicePeer::event("contact_cmd"));
    EXPECT_EQ(cmd12.getInt("command", 0), 12);
    EXPECT_EQ(cmd12.getInt("value", 0), static_cast<int64_t>(kMe));
    EXPECT_EQ(cmd12.getInt("reqid", -1), 0);
    const JSON::Object& first = nextSync();
    EXPECT_EQ(first.getInt("version", -1), 0);
    EXPECT_EQ(first.getInt("channel", -1), 0);
    ASSERT_TRUE(support::waitUntil([&] { return synced(); }));
    EXPECT_EQ(others(list().taken()), (std::vector<std::string>{"added Ann", "added Bo", "removed Bo", "added Cy", "ready"}));
    EXPECT_EQ(listedNow(), "Ann(0/1), Cy(2002/3)");
    h.onUI([&](TestClient&) { EXPECT_EQ(list().syncVersion(), 77u); });

    // The next synchronisation (a resync by hand) sends version 77.
    peer.skipAll();
    h.onUI([&](TestClient&) { list().syncContacts(); });
    EXPECT_EQ(nextSync().getInt("version", -1), 77);
}

// An error after two chunks keeps them; the retry goes out after the resync
// delay (30 s unless set) with the version of the last finished sync.
TEST_F(ContactsSync, ErrorIsRetriedAfterTheDelay)
{
    h.onUI([&](TestClient&) {
        EXPECT_EQ(list().resyncDelay(), 30000u);
        list().setResyncDelay(400);
    });
    peer.command(oneLine(R"({"cmd":"contacts_answer","chunks":[
        {"reset":true,"records":[{"contact_id":1,"first":"Ann"}]},{"records":[{"contact_id":2,"first":"Bo"}]}],
        "error":{"code":17,"text":"busy"}})"));
    peer.command(R"({"cmd":"contacts_answer","chunks":[{"version":5,"records":[{"contact_id":3,"first":"Cy"}]}]})");
    support::LogCapture log(Log::FLT);
    connect();
    EXPECT_EQ(nextSync().getInt("version", -1), 0);
    ASSERT_TRUE(support::waitUntil([&] {
        bool pending = false;
        h.onUI([&](TestClient&) { pending = list().resyncPending(); });
        return pending;
    }));
    EXPECT_EQ(listedNow(), "Ann(0/1), Bo(0/2)");
    EXPECT_EQ(peer.tryWaitFor(ServicePeer::event("contacts_sync"), 0), nullptr); // not at once
    EXPECT_EQ(log.matching("DVL::UI failed sync contacts, server error code 17: busy").size(), 1u);
    EXPECT_EQ(nextSync().getInt("version", -1), 0); // still the version of no finished sync
    ASSERT_TRUE(support::waitUntil([&] { return synced(); }));
    EXPECT_EQ(listedNow(), "Ann(0/1), Bo(0/2), Cy(0/3)");
}

// An answer read while the client closes (its Bye cannot go out) finds no
// resolver to tell, and is dropped.
TEST_F(ContactsSync, AnswerReadWhileTheClientClosesIsDropped)
{
    peer.command(R"({"cmd":"rule","match":{"type":"ContactCmd","subtype":1},"withhold":true})");
    connect();
    peer.waitFor(ServicePeer::event("withheld"));
    ASSERT_NO_FATAL_FAILURE(uitest::closeWhileTheServiceReadsNothing(h, peer));
    support::LogCapture log(Log::EVT);
    peer.command(R"({"cmd":"release"})");
    EXPECT_TRUE(support::waitUntil([&] { return !log.matching("SyncContacts").empty(); }));
    peer.command(R"({"cmd":"stall","on":false})");
    peer.waitFor(ServicePeer::event("closed"), 20000);
}

// A pushed contacts packet is applied without finishing a sync; the
// suggested list reaches the list once its users are resolved.
TEST_F(ContactsSync, PushedContactsAndSuggestedList)
{
    connect();
    ASSERT_TRUE(support::waitUntil([&] { return synced(); }));
    list().taken();
    peer.command(R"({"cmd":"send_contacts","chunk":{"records":[{"contact_id":9,"first":"Dee"}],"version":99}})");
    ASSERT_TRUE(support::waitUntil([&] { return listedNow() == "Dee(0/9)"; }));
    h.onUI([&](TestClient&) { EXPECT_EQ(list().syncVersion(), 0u); }); // not final: no version
    EXPECT_EQ(others(list().taken()), (std::vector<std::string>{"added Dee"}));

    peer.command(R"({"cmd":"send_suggested","version":12,"ids":[3003,3004,3005]})");
    ASSERT_TRUE(support::waitUntil([&] {
        bool got = false;
        h.onUI([&](TestClient&) { got = list().suggested().size() == 3; });
        return got;
    }));
    h.onUI([&](TestClient&) {
        EXPECT_EQ(list().suggested(), (std::vector<uint64_t>{3003, 3004, 3005}));
        EXPECT_EQ(list().suggestedVersion(), 12u);
    });
}

// A user record the service pushes for a user the resolver does not keep
// refreshes the watched contact with what the record holds.
TEST_F(ContactsSync, UserInfoOfAnUnknownUserReachesTheWatchedContact)
{
    connect();
    RefObj::Ptr<AContact> watched;
    h.onUI([&](TestClient& c) {
        watched.attach(list().createContact());
        DVL::UI::ContactInfo record;
        record.userId = 4004;
        watched->applyContactInfo(record);
        c.mainPersona()->usersList()->watchContact(watched.get());
    });
    peer.waitFor([](const JSON::Object& r) {
        return r.getString("ev", "") == "packet" && r.getString("dir", "") == "in" && r.getInt("type", 0) == 36 &&
               ServicePeer::fixed(r, "object_type") == 1 && ServicePeer::fixed(r, "command") == 2;
    });
    list().taken();
    peer.command(oneLine(R"({"cmd":"user_info","uid":4004,"entries":[{"k":65,"t":"u64","v":4004},
        {"k":3,"t":"str","v":"Dana"},{"k":67,"t":"str","v":"{\"avatar\":\"d.png\"}"}]})"));
    ASSERT_TRUE(support::waitUntil([&] {
        std::string name;
        h.onUI([&](TestClient&) { name = watched->displayName(); });
        return name == "Dana";
    }));
    h.onUI([&](TestClient& c) {
        EXPECT_EQ(watched->effective().avatar, "d.png");
        c.mainPersona()->usersList()->unwatchContact(watched.get());
        watched.reset();
    });
    const std::vector<std::string> hooks = list().taken();
    EXPECT_NE(std::find(hooks.begin(), hooks.end(), "changed Dana"), hooks.end());
}

// The roster asked for after the connection: each entry's user gets the
// group it was listed under, so only a roster group makes a roster member.
TEST_F(ContactsSync, RosterRequestGivesEveryUserItsGroup)
{
    peer.command(oneLine(R"({"cmd":"roster","groups":[{"group":7,"users":[{"uid":2002,"name":"Bob"},{"uid":2003}]},
                     {"group":9,"users":[{"uid":2002}]}]})"));
    connect();
    const JSON::Object& request = peer.waitFor(ServicePeer::event("roster_request"));
    EXPECT_EQ(request.getInt("channel", -1), 0);
    ASSERT_TRUE(support::waitUntil([&] {
        bool both = false;
        h.onUI([&](TestClient& c) {
            DVL::UI::AUser* bob = c.mainPersona()->usersList()->findOrCreateUser(2002, DVL::UI::AUsersList::RosterOnly);
            both = bob && bob->info()->groups().size() == 2;
        });
        return both;
    }));
    h.onUI([&](TestClient& c) {
        DVL::UI::AUsersList* users = c.mainPersona()->usersList();
        DVL::UI::AUser* bob = users->findOrCreateUser(2002, DVL::UI::AUsersList::RosterOnly);
        EXPECT_TRUE(bob->info()->hasGroup(7));
        EXPECT_TRUE(bob->info()->hasGroup(9));
        EXPECT_TRUE(bob->isRosterMember());
        EXPECT_EQ(users->countGroupMembers(7), 2u);
        EXPECT_EQ(users->countGroupMembers(9), 1u);
        // Roster members are contacts of their own.
        EXPECT_NE(list().findContact(2003, false), nullptr);
    });
    const std::string listed = listedNow();
    EXPECT_NE(listed.find("(2002/0)"), std::string::npos) << listed;
    EXPECT_NE(listed.find("(2003/0)"), std::string::npos) << listed;

    // A removal list (header flag 0x4) takes one group from a user; a whole
    // group (uid all ones) from every user listed in it.
    const auto groupsOf = [&](uint64_t uid) {
        std::vector<uint64_t> ids;
        h.onUI([&](TestClient& c) {
            DVL::UI::AUser* user = c.mainPersona()->usersList()->findOrCreateUser(uid, DVL::UI::AUsersList::Existing);
            if (user)
                ids.assign(user->info()->groups().begin(), user->info()->groups().end());
        });
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    peer.command(oneLine(R"({"cmd":"send","type":"RosterItems","flags":4,"entries":[{"k":76,"t":"u64","v":7},
        {"k":10,"t":"begin"},{"k":4,"t":"u64","v":2002},{"t":"end"}]})"));
    ASSERT_TRUE(support::waitUntil([&] { return groupsOf(2002) == std::vector<uint64_t>{9}; }));
    peer.command(oneLine(R"({"cmd":"send","type":"RosterItems","flags":4,"entries":[{"k":76,"t":"u64","v":7},
        {"k":10,"t":"begin"},{"k":4,"t":"u64","v":18446744073709551615},{"t":"end"}]})"));
    ASSERT_TRUE(support::waitUntil([&] { return groupsOf(2003).empty(); }));
    EXPECT_EQ(groupsOf(2002), std::vector<uint64_t>{9});
}

} // namespace
