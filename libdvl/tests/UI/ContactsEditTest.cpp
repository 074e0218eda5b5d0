// Contact actions, groups and the block list against the service stand-in:
// the packets each operation sends (tables of commands and fields) and
// what their replies do to the model, also when the contact or the watched
// group they concern is gone meanwhile.
#include "ContactsFixture.h"

#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Contacts/GroupInfo.h"
#include "JSON/Array.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

using namespace contactstest;
using ContactsEdit = ContactsFixture;
using DVL::UI::ContactInfo;
using DVL::UI::GroupInfo;

std::string u64hex(std::initializer_list<uint64_t> ids)
{
    std::string out;
    char byte[3];
    for (uint64_t id : ids)
        for (int i = 0; i < 8; ++i) {
            std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>((id >> (8 * i)) & 0xFF));
            out += byte;
        }
    return out;
}

// "command value options" of the next contact command the stand-in got.
std::string nextCommand(ServicePeer& peer)
{
    const JSON::Object& r = peer.waitFor(ServicePeer::event("contact_cmd"));
    return std::to_string(r.getInt("command", -1)) + " " + std::to_string(r.getInt("value", -1)) + " " +
           std::to_string(r.getInt("options", -1));
}

// The text of a string entry of a packet record, "" when absent.
std::string text(const JSON::Object& packet, uint32_t key) { return ServicePeer::text(packet, key); }

ContactInfo named(const std::string& name)
{
    ContactInfo r;
    r.name = name;
    r.updateSortKey();
    return r;
}

TEST_F(ContactsEdit, ActionsSendTheirCommands)
{
    peer.command(oneLine(R"({"cmd":"contacts_answer","chunks":[{"version":3,"records":[
        {"contact_id":1,"first":"Ann"},{"contact_id":2,"first":"Bo"},{"contact_id":3,"first":"Cy","user_id":2002}]}]})"));
    peer.command(R"({"cmd":"contact_answer","command":7,"entries":[{"k":4,"t":"u64","v":44}]})");
    connect();
    nextCommand(peer); // command 12 at ready
    ASSERT_TRUE(support::waitUntil([&] { return synced(); }));
    list().taken();

    h.onUI([&](TestClient&) { list().setFavorite(1, true); });
    EXPECT_EQ(nextCommand(peer), "5 1 0");
    h.onUI([&](TestClient&) { list().setFavorite(1, false); });
    EXPECT_EQ(nextCommand(peer), "6 1 0");

    // A save carries the record, with the contact's favourite state.
    h.onUI([&](TestClient&) {
        list().setFavorite(1, true);
        ContactInfo edited = named("Anna");
        list().saveContact(1, edited);
        EXPECT_EQ(list().findByContactId(1)->addressBook.name, "Anna"); // at once
    });
    EXPECT_EQ(nextCommand(peer), "5 1 0");
    const JSON::Object& save = peer.waitFor([](const JSON::Object& r) {
        return r.getString("ev", "") == "packet" && r.getString("dir", "") == "in" && r.getInt("type", 0) == 38 &&
               ServicePeer::fixed(r, "command") == 9;
    });
    EXPECT_EQ(nextCommand(peer), "9 1 0");
    EXPECT_EQ(text(save, 8), "Anna");
    EXPECT_EQ(ServicePeer::number(save, 56) & 0x1, 1u);

    // An add for a user sends only its id; the reply's id files the contact.
    h.onUI([&](TestClient&) { list().addContactForUser(3003, named("Dee")); });
    const JSON::Object& add = peer.waitFor([](const JSON::Object& r) {
        return r.getString("ev", "") == "packet" && r.getString("dir", "") == "in" && r.getInt("type", 0) == 38 &&
               ServicePeer::fixed(r, "command") == 7;
    });
    EXPECT_EQ(ServicePeer::number(add, 65), 3003u);
    EXPECT_EQ(ServicePeer::entry(add, 8), nullptr);
    EXPECT_EQ(nextCommand(peer), "7 0 0");
    ASSERT_TRUE(support::waitUntil([&] {
        bool mapped = false;
        h.onUI([&](TestClient&) { mapped = list().findByContactId(44) != nullptr; });
        return mapped;
    }));
    h.onUI([&](TestClient&) {
        AContact* cy = list().findByContactId(3);
        list().requestToConnect(cy);
        EXPECT_EQ(cy->addressBook.confirmStatus, 1u);
        list().applyConnectRequest(cy, false);
        list().applyConnectRequest(cy, true);
        list().removeFromAddressBook(2);
    });
    std::vector<std::string> commands;
    for (int i = 0; i < 4; ++i)
        commands.push_back(nextCommand(peer));
    // Cy's actions run one after another; Bo's delete runs beside them.
    EXPECT_EQ(commands, (std::vector<std::string>{"10 3 0", "8 2 0", "11 2002 0", "11 2002 1"}));
    ASSERT_TRUE(support::waitUntil([&] { return listedNow().find("Bo(") == std::string::npos; }));
}

// A failed delete is not taken for a success: the contact stays, the
// failure is reported and the whole address book is asked for again.
TEST_F(ContactsEdit, FailedDeleteKeepsTheContactAndResyncs)
{
    peer.command(R"({"cmd":"contacts_answer","chunks":[{"version":3,"records":[{"contact_id":2,"first":"Bo"}]}]})");
    peer.command(R"({"cmd":"contacts_answer","chunks":[{"version":4,"reset":true,"records":[{"contact_id":2,"first":"Bo"}]}]})");
    peer.command(R"({"cmd":"contact_answer","command":8,"error":{"code":5,"text":"denied"}})");
    connect();
    EXPECT_EQ(nextSync().getInt("version", -1), 0);
    ASSERT_TRUE(support::waitUntil([&] { return synced(); }));
    list().taken();
    h.onUI([&](TestClient&) { list().removeFromAddressBook(2); });
    EXPECT_EQ(nextSync().getInt("version", -1), 0); // the full resync after the failure
    ASSERT_TRUE(support::waitUntil([&] {
        bool done = false;
        h.onUI([&](TestClient&) { done = list().syncVersion() == 4; });
        return done;
    }));
    const std::vector<std::string> hooks = list().taken();
    EXPECT_NE(std::find(hooks.begin(), hooks.end(), "failed CntDelAction 5 denied"), hooks.end());
    EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "removed Bo"), 0);
    EXPECT_EQ(listedNow(), "Bo(0/2)");
    h.onUI([&](TestClient&) {
        EXPECT_EQ(list().findByContactId(2)->flags & AContact::DELETE_PENDING, 0u);
        EXPECT_EQ(list().findByContactId(2)->firstAction(), nullptr);
    });
}

// A roster member's own contact goes while its action waits for the
// service's reply: the user leaves the roster, or the user's address-book
// entry takes the contact's place. Its queue goes with it: the late reply
// finds the action cancelled and touches nothing.
TEST_F(ContactsEdit, RosterContactLetGoWhileItsActionWaits)
{
    peer.command(oneLine(R"({"cmd":"roster","groups":[{"group":7,"users":[{"uid":2002,"name":"Bob"},
        {"uid":2003,"name":"Cy"}]}]})"));
    peer.command(R"({"cmd":"contacts_answer","chunks":[{"version":3,"records":[{"contact_id":50,"first":"Cy"}]}]})");
    connect();
    ASSERT_TRUE(support::waitUntil([&] {
        const std::string now = listedNow();
        return synced() && now.find("(2002/0)") != std::string::npos && now.find("(2003/0)") != std::string::npos;
    }));
    struct Case
    {
        uint64_t uid;
        const char* letGo;
        const char* gone; // the roster-only contact, as listed
    };
    const Case cases[] = {
        {2002, R"({"cmd":"send","type":"RosterItems","flags":4,"entries":[{"k":76,"t":"u64","v":7},
            {"k":10,"t":"begin"},{"k":4,"t":"u64","v":2002},{"t":"end"}]})", "(2002/"},
        {2003, R"({"cmd":"send_contacts","chunk":{"records":[{"contact_id":50,"user_id":2003,"first":"Cy"}]}})",
         "(2003/0)"},
    };
    support::LogCapture log(Log::WRN);
    size_t cancelled = 0;
    for (const Case& c : cases) {
        peer.command(R"({"cmd":"rule","match":{"type":"ContactCmd","subtype":11},"withhold":true})");
        h.onUI([&](TestClient&) {
            AContact* contact = list().findContact(c.uid, false);
            ASSERT_NE(contact, nullptr);
            list().applyConnectRequest(contact, true);
        });
        peer.waitFor(ServicePeer::event("withheld"));
        peer.command(oneLine(c.letGo));
        ASSERT_TRUE(support::waitUntil([&] { return listedNow().find(c.gone) == std::string::npos; })) << c.uid;
        peer.command(R"({"cmd":"release"})");
        ++cancelled;
        ASSERT_TRUE(support::waitUntil([&] { return log.matching("done but already canceled").size() == cancelled; }))
            << c.uid;
    }
    EXPECT_NE(listedNow().find("Cy(2003/50)"), std::string::npos) << listedNow();
}

// "command group first second flags" of the next group command.
std::string nextGroupCommand(ServicePeer& peer)
{
    const JSON::Object& r = peer.waitFor(ServicePeer::event("group_cmd"));
    return std::to_string(r.getInt("command", -1)) + " " + std::to_string(r.getInt("group", -1)) + " " +
           std::to_string(r.getInt("first", -1)) + " " + std::to_string(r.getInt("second", -1)) + " " +
           std::to_string(r.getInt("flags", -1));
}

const JSON::Object& groupPacket(ServicePeer& peer, int command)
{
    return peer.waitFor([command](const JSON::Object& r) {
        return r.getString("ev", "") == "packet" && r.getString("dir", "") == "in" && r.getInt("type", 0) == 46 &&
               ServicePeer::fixed(r, "command") == static_cast<uint64_t>(command);
    });
}

// The groups list is loaded once the persona is synced; a listed group
// waits as pending until its watcher brings its profile; an owned group's
// invitations and join requests are loaded then.
TEST_F(ContactsEdit, GroupsLoadWatchAndOwnerLists)
{
    peer.command(oneLine(R"({"cmd":"group_answer","command":3,"entries":[{"k":178,"t":"group","items":[
        {"k":26,"t":"u64","v":1},{"k":76,"t":"u64","v":500},{"k":179,"t":"u64","v":5001},{"k":201,"t":"u32","v":1},
        {"k":162,"t":"u32","v":4},{"k":56,"t":"u32","v":1},{"k":31,"t":"u32","v":0}]}]})"));
    peer.command(R"({"cmd":"group_answer","command":7,"aid":3,"version":9,"info":[{"k":8,"t":"str","v":"Team"}]})");
    peer.command(oneLine(R"({"cmd":"group_answer","command":9,"entries":[{"k":180,"t":"group","items":[
        {"k":26,"t":"u64","v":61},{"k":71,"t":"str","v":"15550100"},{"k":3,"t":"str","v":"Pat"},
        {"k":56,"t":"u32","v":1}]},{"k":180,"t":"group","items":[{"k":26,"t":"u64","v":62},{"k":65,"t":"u64","v":2002}]}]})"));
    connect();
    EXPECT_EQ(nextGroupCommand(peer), "3 0 0 0 0");
    EXPECT_EQ(nextGroupCommand(peer), "7 500 5001 0 0");
    std::vector<std::string> loads = {nextGroupCommand(peer), nextGroupCommand(peer)};
    std::sort(loads.begin(), loads.end());
    EXPECT_EQ(loads, (std::vector<std::string>{"10 500 0 0 0", "9 500 0 0 0"}));
    ASSERT_TRUE(support::waitUntil([&] {
        bool loaded = false;
        h.onUI([&](TestClient&) {
            const GroupInfo* g = groups().find(500);
            loaded = g && g->invitedItems.items.size() == 2 && !(g->flags & GroupInfo::INVITED_LOADING);
        });
        return loaded;
    }));
    h.onUI([&](TestClient&) {
        RecordingGroups& m = groups();
        GroupInfo* g = m.find(500);
        EXPECT_EQ(g->profile.name, "Team");
        EXPECT_EQ(g->version, 9u);
        EXPECT_EQ(g->watcherAid, 3);
        EXPECT_TRUE(m.pendingGroups().empty());
        ASSERT_EQ(m.ownedGroups().size(), 1u);
        EXPECT_EQ(m.ownedGroups()[0].get(), g);
        EXPECT_EQ(GroupInfo::pendingCount(g->invitedItems), 1);
        EXPECT_EQ(g->invitedItems.items[0].name.c_str(), std::string("Pat"));
        EXPECT_EQ(m.memberCount(500), 0u); // the member list is loaded on demand
    });
    EXPECT_EQ(nextGroupCommand(peer), "11 500 0 0 0");
    const std::vector<std::string> notes = groups().taken();
    EXPECT_NE(std::find(notes.begin(), notes.end(), "lists"), notes.end());

    // A group info the service pushes (command 2, not a reply) is applied
    // with version 0: the profile changes, the version does not.
    peer.command(oneLine(R"({"cmd":"send","type":"GroupPacket","fixed":{"command":2,"value":500},
        "entries":[{"k":76,"t":"u64","v":500},{"k":8,"t":"str","v":"Renamed"}]})"));
    ASSERT_TRUE(support::waitUntil([&] {
        bool renamed = false;
        h.onUI([&](TestClient&) { renamed = groups().find(500)->profile.name == "Renamed"; });
        return renamed;
    }));
    h.onUI([&](TestClient&) {
        EXPECT_EQ(groups().find(500)->version, 9u);
        EXPECT_EQ(groups().find(500)->profile.value179, 5001u); // the key is put back
    });
}

// Every editing command with its fixed fields and entries; a removed group
// with a running watcher has it stopped (command 8, its AID).
TEST_F(ContactsEdit, GroupCommandsTable)
{
    peer.command(oneLine(R"({"cmd":"group_answer","command":3,"entries":[{"k":178,"t":"group","items":[
        {"k":76,"t":"u64","v":500},{"k":179,"t":"u64","v":5001},{"k":162,"t":"u32","v":4}]}]})"));
    peer.command(R"({"cmd":"group_answer","command":7,"aid":3,"version":9,"info":[{"k":8,"t":"str","v":"Team"}]})");
    peer.command(oneLine(R"({"cmd":"group_answer","command":1,"entries":[{"k":76,"t":"u64","v":800},
        {"k":179,"t":"u64","v":8001},{"k":8,"t":"str","v":"G"}]})"));
    connect();
    ASSERT_TRUE(support::waitUntil([&] {
        bool watched = false;
        h.onUI([&](TestClient&) { watched = groups().find(500) && groups().find(500)->watcherAid == 3; });
        return watched;
    }));
    peer.skipAll();
    struct Step
    {
        std::function<uint32_t(RecordingGroups&)> send;
        const char* expected; // command group first second flags
    };
    ContactInfo profile = named("G");
    const Step steps[] = {
        {[&](RecordingGroups& m) { return m.createGroup(profile, true); }, "1 0 0 0 1"},
        {[&](RecordingGroups& m) { return m.updateProfile(500, profile); }, "4 500 0 0 0"},
        {[](RecordingGroups& m) { return m.removeMember(500, 2002); }, "6 500 2002 0 0"},
        {[](RecordingGroups& m) { return m.join(600); }, "12 600 0 0 0"},
        {[](RecordingGroups& m) { return m.processJoin(500, 2002, true); }, "13 500 2002 0 0"},
        {[](RecordingGroups& m) { return m.processJoin(500, 2003, false); }, "14 500 2003 0 0"},
        {[](RecordingGroups& m) { return m.cancelJoin(600); }, "15 600 0 0 0"},
        {[](RecordingGroups& m) { return m.invite(500, 2002, "", ""); }, "16 500 2002 0 0"},
        {[](RecordingGroups& m) { return m.invite(500, 0, "+1 (555) 01-00", "Pat"); }, "16 500 0 0 0"},
        {[](RecordingGroups& m) { return m.processInvite(700, true); }, "17 700 0 0 0"},
        {[](RecordingGroups& m) { return m.processInvite(700, false); }, "18 700 0 0 0"},
        {[](RecordingGroups& m) { return m.cancelInvite(500, (1ULL << 56) | 5, "+1 555"); }, "19 500 0 0 0"},
        {[](RecordingGroups& m) { return m.sendBulkInvites(500); }, "20 500 0 0 0"},
        {[](RecordingGroups& m) { return m.removeGroup(500); }, "5 500 0 0 0"},
    };
    // Each step's command (replies may make the manager send more meanwhile:
    // the watcher and the owner lists of the created group).
    const auto sent = [&](const std::string& expected) {
        return peer.tryWaitFor(
                   [&](const JSON::Object& r) {
                       return r.getString("ev", "") == "group_cmd" &&
                              std::to_string(r.getInt("command", -1)) + " " + std::to_string(r.getInt("group", -1)) +
                                      " " + std::to_string(r.getInt("first", -1)) + " " +
                                      std::to_string(r.getInt("second", -1)) + " " +
                                      std::to_string(r.getInt("flags", -1)) ==
                                  expected;
                   },
                   ServicePeer::kWaitMs) != nullptr;
    };
    for (const Step& step : steps) {
        uint32_t number = 0;
        h.onUI([&](TestClient&) { number = step.send(groups()); });
        EXPECT_NE(number, 0u);
        EXPECT_TRUE(sent(step.expected)) << step.expected;
    }
    EXPECT_TRUE(sent("8 500 0 3 0")); // the removed group's watcher, with its AID
    peer.skipAll();
    // The entries of the invitation by number, the cancel and the bulk.
    h.onUI([&](TestClient&) { groups().invite(501, 0, "+1 (555) 01-00", "Pat"); });
    const JSON::Object& invite = groupPacket(peer, 16);
    EXPECT_EQ(text(invite, 71), "15550100");
    EXPECT_EQ(text(invite, 3), "Pat");
    h.onUI([&](TestClient&) { groups().cancelInvite(501, 0, "+1 555"); });
    const JSON::Object& cancel = groupPacket(peer, 19);
    EXPECT_EQ(text(cancel, 71), "1555");
    EXPECT_EQ(ServicePeer::entry(cancel, 3), nullptr);
    ASSERT_TRUE(support::waitUntil([&] {
        bool gone = false;
        h.onUI([&](TestClient&) { gone = groups().find(500) == nullptr; });
        return gone;
    }));
    h.onUI([&](TestClient&) {
        const GroupInfo* created = groups().find(800);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->relation, 4u);
        EXPECT_EQ(created->profile.name, "G");
    });
}

// The group on watch is removed: its watch ends as stopping it would (the
// stop packet with its AID, the watch's reference given back), and the
// reconnection starts no watcher for it.
TEST_F(ContactsEdit, RemovedGroupOnWatchIsNoLongerWatched)
{
    peer.command(oneLine(R"({"cmd":"group_answer","command":3,"entries":[{"k":178,"t":"group","items":[
        {"k":76,"t":"u64","v":500},{"k":179,"t":"u64","v":5001},{"k":162,"t":"u32","v":4}]}]})"));
    peer.command(R"({"cmd":"group_answer","command":7,"aid":3,"version":9,"info":[{"k":8,"t":"str","v":"Team"}]})");
    h.onUI([](TestClient& c) { c.setTimings(uitest::shortReconnects()); });
    connect();
    const auto onUI = [&](const std::function<bool(RecordingGroups&)>& check) {
        bool result = false;
        h.onUI([&](TestClient&) { result = check(groups()); });
        return result;
    };
    ASSERT_TRUE(support::waitUntil([&] {
        return onUI([](RecordingGroups& m) { return m.find(500) && m.find(500)->watcherAid == 3; });
    }));
    RefObj::Ptr<GroupInfo> removed;
    h.onUI([&](TestClient&) {
        groups().watchGroup(500);
        EXPECT_EQ(groups().currentWatchId(), 500u);
        removed = groups().getGroup(500, 5001, false);
    });
    // The group's two loads follow its watcher's start; what the removal
    // sends comes after them.
    std::set<std::string> loads;
    while (loads.size() < 2) {
        const std::string command = nextGroupCommand(peer);
        if (command == "9 500 0 0 0" || command == "10 500 0 0 0")
            loads.insert(command);
    }
    peer.skipAll();
    h.onUI([&](TestClient&) { groups().removeGroup(500); });
    EXPECT_EQ(nextGroupCommand(peer), "5 500 0 0 0");
    EXPECT_EQ(nextGroupCommand(peer), "8 500 0 3 0");
    ASSERT_TRUE(support::waitUntil([&] { return onUI([](RecordingGroups& m) { return !m.find(500); }); }));
    h.onUI([&](TestClient&) {
        EXPECT_EQ(groups().currentWatchId(), 0u);
        EXPECT_EQ(removed->watchCount, 0);
        EXPECT_FALSE(groups().onWatchList(removed.get()));
        EXPECT_EQ(removed->refCount(), 1); // this test's alone
        removed.reset();
    });

    peer.command(R"({"cmd":"drop"})");
    ASSERT_TRUE(support::waitUntil([&] {
        return h.client().readyCount.load() == 2 && onUI([](RecordingGroups& m) { return m.isPersonaSynced(); });
    }));
    // The watchers the manager restarts went out before this.
    h.onUI([&](TestClient&) { groups().join(600); });
    EXPECT_EQ(nextGroupCommand(peer), "12 600 0 0 0");
}

// The block list loads when the account is ready; an add made before that
// waits for the account's channel instead of going out on none; replies
// change the list, a failure reaches the result hook.
TEST_F(ContactsEdit, BlockListLoadsEditsAndWaitsForItsChannel)
{
    peer.command(R"({"cmd":"api_answer","type":"APIRequest","command":15,"entries":[{"k":152,"t":"str","hex":")" +
                 u64hex({7, (1ULL << 56) | 9, 0}) + R"("}]})");
    peer.command(R"({"cmd":"api_answer","type":"APIRequest","command":16,"entries":[{"k":152,"t":"str","hex":")" +
                 u64hex({5, 7}) + R"("}]})");
    peer.command(R"({"cmd":"api_answer","type":"APIRequest","command":17,"entries":[{"k":152,"t":"str","hex":")" +
                 u64hex({7, 8}) + R"("}]})");
    h.onUI([&](TestClient&) {
        EXPECT_EQ(blockList().channel(), -1);
        blockList().add({7, 5});
    });
    connect();
    const JSON::Object& add = peer.waitFor([](const JSON::Object& r) {
        return r.getString("ev", "") == "packet" && r.getString("dir", "") == "in" && r.getInt("type", 0) == 41 &&
               ServicePeer::fixed(r, "command") == 16;
    });
    EXPECT_EQ(add.getInt("channel", -1), 0);
    EXPECT_EQ(ServicePeer::entry(add, 152)->getInt("len", 0), 16); // two ids, ascending
    EXPECT_EQ(text(add, 152), std::string("\x05\0\0\0\0\0\0\0\x07\0\0\0\0\0\0\0", 16));
    // The add went out first (it waited in the queue), the load after it:
    // the loaded list is what stays.
    ASSERT_TRUE(support::waitUntil([&] {
        const std::vector<std::string> notes = blockList().taken();
        return std::find(notes.begin(), notes.end(), "result ok") != notes.end();
    }));
    ASSERT_TRUE(support::waitUntil([&] {
        bool loaded = false;
        h.onUI([&](TestClient&) { loaded = blockList().flags() == DVL::UI::BlockList::READY; });
        return loaded;
    }));
    h.onUI([&](TestClient& c) {
        EXPECT_EQ(blockList().blockedIds(), (std::vector<uint64_t>{7, (1ULL << 56) | 9, 0}));
        DVL::UI::AUsersList* users = c.mainPersona()->usersList();
        EXPECT_NE(users->findOrCreateUser(7, DVL::UI::AUsersList::Existing), nullptr);
        EXPECT_EQ(users->findOrCreateUser((1ULL << 56) | 9, DVL::UI::AUsersList::Existing), nullptr);
        EXPECT_EQ(blockList().flags(), DVL::UI::BlockList::READY);
        blockList().remove({7, 8});
    });
    ASSERT_TRUE(support::waitUntil([&] {
        bool removed = false;
        h.onUI([&](TestClient&) { removed = blockList().indexOf(7) < 0; });
        return removed;
    }));
    peer.command(R"({"cmd":"rule","match":{"type":"APIRequest","subtype":16},"error":{"code":9,"text":"no"}})");
    blockList().taken();
    h.onUI([&](TestClient&) { blockList().add({11}); });
    ASSERT_TRUE(support::waitUntil([&] { return !blockList().taken().empty(); }));
    h.onUI([&](TestClient&) {
        EXPECT_EQ(blockList().indexOf(11), -1);
        EXPECT_EQ(blockList().blockedIds(), (std::vector<uint64_t>{(1ULL << 56) | 9, 0}));
    });
}

// The load state: a reload marked during a load gives exactly one more load.
TEST_F(ContactsEdit, BlockListReloadMarkedDuringALoad)
{
    peer.command(R"({"cmd":"rule","match":{"type":"APIRequest","subtype":15},"withhold":true})");
    connect();
    peer.waitFor(ServicePeer::event("withheld"));
    h.onUI([&](TestClient&) {
        using DVL::UI::BlockList;
        EXPECT_EQ(blockList().flags(), BlockList::READY | BlockList::LOADING);
        blockList().markForReload();
        blockList().markForReload();
        EXPECT_EQ(blockList().flags(), BlockList::READY | BlockList::LOADING | BlockList::RELOAD);
    });
    peer.command(R"({"cmd":"release"})");
    ASSERT_TRUE(support::waitUntil([&] {
        bool idle = false;
        h.onUI([&](TestClient&) { idle = blockList().flags() == DVL::UI::BlockList::READY; });
        return idle;
    }));
    peer.command(R"({"cmd":"status"})");
    size_t loads = 0;
    for (const auto& record : peer.records())
        loads += record->getString("ev", "") == "api_request" && record->getInt("command", 0) == 15;
    EXPECT_EQ(loads, 2u);
}

} // namespace
