// The contacts list on its own (no service): address-book entries merged
// with roster users, duplicates, detaching, full resynchronisation,
// temporary and number contacts, the action queue, and its listeners.
//
// The list is the one of a second client's persona (client number 1):
// its contacts are always enabled there, and nothing is posted to a client
// that does not exist, so every step is synchronous on the UI thread.
#include "UIHarness.h"

#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactAction.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Contacts/ContactsSource.h"
#include "DVL/UI/Resolver/ANetUserInfo.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DVL::UI::AContact;
using DVL::UI::AContactsList;
using DVL::UI::AUser;
using DVL::UI::AUserInfo;
using DVL::UI::ContactInfo;
using DVL::UI::ContactsArray;
using DVL::UI::ContactsSource;
using DVL::UI::NetClient;
using uitest::Harness;
using uitest::TestClient;

constexpr uint64_t kOwn = 100;

std::string nameOf(const AContact* c) { return c->displayName().empty() ? "#" + std::to_string(c->getKey()) : c->displayName(); }

class RecordingList : public AContactsList
{
public:
    using AContactsList::AContactsList;
    std::vector<std::string> hooks;

    void onContactAdded(AContact* c) override { hooks.push_back("added " + nameOf(c)); }
    void onContactChanged(AContact* c) override { hooks.push_back("changed " + nameOf(c)); }
    void onContactRemoved(AContact* c) override { hooks.push_back("removed " + nameOf(c)); }
    void onContactsReady() override { hooks.push_back("ready"); }
};

class ListPersona : public uitest::TestPersona
{
public:
    using TestPersona::TestPersona;
    RecordingList& contacts() { return static_cast<RecordingList&>(*contactsList()); }

protected:
    AContactsList* createContactsList() override { return new RecordingList(netClient(), 1); }
};

// A listener that records what the list tells it as "<name>:<what> <contact>".
class RecordingSource : public ContactsSource
{
public:
    RecordingSource(NetClient& nc, std::vector<std::string>& log, std::string name)
        : ContactsSource(nc, 1, nullptr), m_log(log), m_name(std::move(name))
    {
    }
    void contactAdded(AContact* c) override { note("added", c); }
    void contactChanged(AContact* c, bool resorted) override { note(resorted ? "resorted" : "changed", c); }
    void contactRemoved(AContact* c) override { note("removed", c); }
    void personaReady() override { m_log.push_back(m_name + ":ready"); }
    void detach() override { m_log.push_back(m_name + ":detach"); }
    const ContactsArray& getContacts() const override { return m_none; }

private:
    void note(const char* what, AContact* c) { m_log.push_back(m_name + ":" + what + " " + nameOf(c)); }
    std::vector<std::string>& m_log;
    std::string m_name;
    ContactsArray m_none;
};

ContactInfo record(uint64_t contactId, uint64_t userId, const std::string& name, const std::string& e164 = "")
{
    ContactInfo r;
    r.contactId = contactId;
    r.userId = userId;
    r.name = name;
    if (!e164.empty())
        r.phones.emplace_back().e164 = e164;
    r.updateSortKey();
    return r;
}

// A roster user (or, without groups, a temporary one) as the resolver
// would hand it to the users list.
void syncUser(ListPersona& persona, uint64_t uid, std::vector<uint64_t> groups, const std::string& name = "")
{
    RefObj::Ptr<DVL::UI::ANetUserInfo> info(new DVL::UI::ANetUserInfo(uid));
    for (uint64_t g : groups)
        info->addGroup(g);
    RefObj::Ptr<AUserInfo> copy(static_cast<AUserInfo*>(info->clone()));
    persona.usersList()->syncUserInfo(*copy);
}

// name[*duplicate](key/contact id) of every listed contact, in order.
std::string listed(const AContactsList& list)
{
    std::string out;
    for (const ContactsArray::Entry& e : list.contacts()) {
        const AContact* c = e.contact;
        out += (out.empty() ? "" : ", ") + nameOf(c) + (c->isDuplicate() ? "*" : "") + "(" +
               std::to_string(c->getKey()) + "/" + std::to_string(c->addressBook.contactId) + ")";
    }
    return out;
}

class ContactsList : public ::testing::Test
{
protected:
    void run(const std::function<void(ListPersona&, RecordingList&)>& step)
    {
        h.onUI([&](TestClient& c) {
            if (!persona) {
                persona.attach(new ListPersona(*c.netClient(), kOwn));
                persona->init();
            }
            step(*persona, persona->contacts());
        });
    }
    void TearDown() override
    {
        h.onUI([&](TestClient&) { persona.reset(); });
    }

    Harness h;
    RefObj::Ptr<ListPersona> persona;
};

// Two entries for one user: the lower contact id is the primary one and
// lists both names; the other is a duplicate; removing the primary makes
// the other one primary.
TEST_F(ContactsList, DuplicatesAndTheirPrimary)
{
    run([](ListPersona&, RecordingList& list) {
        list.applyContactRecord(record(20, 5, "Bob B"));
        list.applyContactRecord(record(10, 5, "Bobby"));
        EXPECT_EQ(listed(list), "Bob B*(5/20), Bobby(5/10)");
        AContact* primary = list.primaryOf(5);
        ASSERT_NE(primary, nullptr);
        EXPECT_EQ(primary->addressBook.contactId, 10u);
        EXPECT_EQ(primary->duplicates, 1);
        EXPECT_EQ(primary->abNames, "Bobby\nBob B");
        list.applyContactRecord(record(30, 5, "Robert"));
        EXPECT_EQ(primary->duplicates, 2);
        EXPECT_EQ(primary->abNames, "Bobby\nBob B\nRobert");

        list.removeContact(10);
        primary = list.primaryOf(5);
        ASSERT_NE(primary, nullptr);
        EXPECT_EQ(primary->addressBook.contactId, 20u);
        EXPECT_FALSE(primary->isDuplicate());
        EXPECT_EQ(primary->duplicates, 1);
        EXPECT_EQ(primary->abNames, "Bob B\nRobert");
        list.removeContact(30); // a duplicate leaves
        EXPECT_EQ(primary->duplicates, 0);
        EXPECT_EQ(primary->abNames, "Bob B");
        EXPECT_EQ(listed(list), "Bob B(5/20)");
    });
}

// Roster users become contacts; an address-book entry for a roster user
// takes over its contact; an entry moved to another user detaches the old
// one (a roster member gets a roster-only contact again) and binds the new.
TEST_F(ContactsList, RosterMembersAndEntriesMerge)
{
    run([](ListPersona& p, RecordingList& list) {
        syncUser(p, 8, {1});
        EXPECT_EQ(listed(list), "#8(8/0)");
        AContact* rosterOnly = list.primaryOf(8);
        list.applyContactRecord(record(40, 8, "Eve"));
        EXPECT_EQ(list.primaryOf(8), rosterOnly); // the same contact, now an entry
        EXPECT_EQ(list.findByContactId(40), rosterOnly);
        EXPECT_EQ(listed(list), "Eve(8/40)");

        // An entry without a user, then bound to roster member 9: the
        // roster-only contact of 9 gives way.
        list.applyContactRecord(record(50, 0, "Nine"));
        syncUser(p, 9, {1});
        EXPECT_EQ(listed(list), "#9(9/0), Eve(8/40), Nine(0/50)");
        support::LogCapture log(Log::DBG);
        list.hooks.clear();
        list.applyContactRecord(record(50, 9, "Nine"));
        EXPECT_EQ(log.matching("contact 50 merged with roster member 9").size(), 1u);
        EXPECT_EQ(listed(list), "Eve(8/40), Nine(9/50)");
        EXPECT_EQ(list.hooks, (std::vector<std::string>{"removed #9", "changed Nine"}));

        // Entry 40 moves from user 8 (a roster member) to user 11.
        list.applyContactRecord(record(40, 11, "Eve"));
        EXPECT_EQ(list.primaryOf(11), list.findByContactId(40));
        AContact* eight = list.primaryOf(8);
        ASSERT_NE(eight, nullptr);
        EXPECT_EQ(eight->addressBook.contactId, 0u);
        EXPECT_EQ(listed(list), "#8(8/0), Eve(11/40), Nine(9/50)");

        // A roster member leaves the roster: its roster-only contact goes,
        // an address-book contact stays.
        syncUser(p, 8, {});
        syncUser(p, 9, {});
        EXPECT_EQ(listed(list), "Eve(11/40), Nine(9/50)");
    });
}

// A full resynchronisation removes the entries no chunk named; one that is
// a roster member's stays with an empty address-book record.
TEST_F(ContactsList, FullResyncRemovesWhatWasNotConfirmed)
{
    run([](ListPersona& p, RecordingList& list) {
        syncUser(p, 10, {1});
        list.applyContactRecord(record(1, 0, "One"));
        list.applyContactRecord(record(2, 0, "Two"));
        list.applyContactRecord(record(3, 10, "Ten"));
        list.beginResync();
        EXPECT_EQ(list.pendingRemovals(), (std::set<uint64_t>{1, 2, 3}));
        list.applyContactRecord(record(1, 0, "One again"));
        support::LogCapture log(Log::EVT);
        list.finishSync(77);
        EXPECT_EQ(log.matching("DVL::UI need remove 2 contacts after sync").size(), 1u);
        EXPECT_EQ(log.matching("DVL::UI contact 3 [Ten] removed from adress book but remain in roster").size(), 1u);
        EXPECT_EQ(listed(list), "#10(10/0), One again(0/1)");
        EXPECT_EQ(list.syncVersion(), 77u);
        EXPECT_TRUE(list.isSynced());
        EXPECT_EQ(list.hooks.back(), "ready");
        // A later finish with nothing unconfirmed logs no removal.
        list.finishSync(78);
        EXPECT_EQ(log.matching("need remove").size(), 1u);
    });
}

TEST_F(ContactsList, TemporaryAndNumberContacts)
{
    run([](ListPersona& p, RecordingList& list) {
        list.applyContactRecord(record(1, 0, "Plumber", "15550100"));
        list.applyContactRecord(record(2, 7, "Seven"));
        const uint64_t numberId = (1ULL << 56) | 15550100;
        EXPECT_EQ(list.getTmpContact(7).get(), list.primaryOf(7));           // a listed user
        EXPECT_EQ(list.getTmpContact(numberId).get(), list.findByContactId(1)); // a listed number
        EXPECT_EQ(list.findContact(numberId, true), list.findByContactId(1));
        EXPECT_EQ(list.findContact(numberId, false), nullptr);
        {
            RefObj::Ptr<AContact> tmp = list.getTmpContact(55);
            EXPECT_EQ(tmp->getKey(), 55u);
            EXPECT_EQ(list.tmpCount(), 1u);
            EXPECT_EQ(list.getTmpContact(55).get(), tmp.get()); // found again while held
            EXPECT_EQ(listed(list), "Plumber(0/1), Seven(7/2)"); // never listed
        }
        EXPECT_EQ(list.tmpCount(), 0u); // the last release took it out

        RefObj::Ptr<AContact> known = list.makeNumberContactFromText("+1 555-0100", "ignored");
        EXPECT_EQ(known->displayName(), "Plumber");
        EXPECT_EQ(known->getKey(), numberId);
        RefObj::Ptr<AContact> fresh = list.makeNumberContactForUID((1ULL << 56) | 42, "Caller");
        EXPECT_EQ(fresh->displayName(), "Caller");
        EXPECT_EQ(fresh->effective().phones.at(0).e164, "42");
        EXPECT_EQ(fresh->sortKey(), "CALLER");
        EXPECT_EQ(list.size(), 2u);
    });
}

// Listeners hear every change in registration order; a listener still
// registered when the list goes gets detach and its reference back once.
TEST_F(ContactsList, ListenersInOrderAndReleasedOnceAtTheEnd)
{
    std::vector<std::string> log;
    RefObj::Ptr<RecordingSource> a, b, c;
    run([&](ListPersona& p, RecordingList& list) {
        a.attach(new RecordingSource(p.netClient(), log, "a"));
        b.attach(new RecordingSource(p.netClient(), log, "b"));
        c.attach(new RecordingSource(p.netClient(), log, "c"));
        EXPECT_EQ(list.addListener(a.get()), nullptr);
        EXPECT_EQ(list.addListener(b.get()), a.get());
        EXPECT_EQ(list.addListener(c.get()), b.get());
        EXPECT_EQ(a->refCount(), 2);
        list.applyContactRecord(record(1, 0, "Ann"));
        EXPECT_TRUE(list.removeListener(b.get())); // from the middle
        EXPECT_FALSE(list.removeListener(b.get())); // not linked any more: nothing
        EXPECT_EQ(b->refCount(), 1);
        list.removeContact(1);
    });
    EXPECT_EQ(log, (std::vector<std::string>{"a:added Ann", "b:added Ann", "c:added Ann", "a:removed Ann",
                                             "c:removed Ann"}));
    log.clear();
    h.onUI([&](TestClient&) { persona.reset(); }); // the list goes with a and c registered
    EXPECT_EQ(log, (std::vector<std::string>{"a:detach", "c:detach"}));
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(c->refCount(), 1);
    EXPECT_EQ(a->nextListener, nullptr);
    h.onUI([&](TestClient&) {
        a.reset();
        b.reset();
        c.reset();
    });
}

// An action that records its runs; completes on the test's call.
class TestAction : public DVL::UI::AContactAction
{
public:
    TestAction(AContact* contact, NetClient& nc, std::vector<std::string>& log, std::string name, bool absorbs)
        : AContactAction("TestAction", contact, nc, 1), m_log(log), m_name(std::move(name)), m_absorbs(absorbs)
    {
    }
    void applyTo(ContactInfo& record) override { record.bio = m_name; }
    bool consume(AContactAction*) override { return m_absorbs; }
    uint32_t run() override
    {
        m_log.push_back("run " + m_name);
        return 0;
    }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
    bool m_absorbs;
};

// One action runs at a time; actions behind the head wait, may absorb newer
// ones, and write their change into an incoming address-book record.
TEST_F(ContactsList, ActionQueueRunsOneAtATime)
{
    std::vector<std::string> log;
    run([&](ListPersona& p, RecordingList& list) {
        list.applyContactRecord(record(1, 0, "Ann"));
        AContact* ann = list.findByContactId(1);
        auto queue = [&](const char* name, bool absorbs, bool ready) {
            RefObj::Ptr<TestAction> action(new TestAction(ann, p.netClient(), log, name, absorbs));
            ann->addAction(action.get(), ready);
            return action;
        };
        RefObj::Ptr<TestAction> first = queue("first", false, false); // not ready: waits
        queue("second", true, false);
        queue("third", false, false); // absorbed by the waiting second
        EXPECT_TRUE(log.empty());
        ann->runFirstAction();
        EXPECT_EQ(log, (std::vector<std::string>{"run first"}));
        // A record from the service passes through every queued action.
        list.applyContactRecord(record(1, 0, "Ann"));
        EXPECT_EQ(ann->addressBook.bio, "second");
        ann->onActionCompleted(first.get(), true);
        EXPECT_EQ(log, (std::vector<std::string>{"run first", "run second"}));
        EXPECT_EQ(first->refCount(), 1); // the queue let it go
        support::LogCapture errors(Log::PNC);
        ann->onActionCompleted(first.get(), true); // not the head: ignored
        EXPECT_EQ(errors.matching("first action is").size(), 1u);
        ann->onActionCompleted(ann->firstAction(), true);
        EXPECT_EQ(ann->firstAction(), nullptr);
    });
}

// Flags, strings and keys follow the records.
TEST_F(ContactsList, ContactFollowsItsRecords)
{
    run([](ListPersona& p, RecordingList& list) {
        AUser* numberUser = p.usersList()->findOrCreateUser((1ULL << 56) | 123, DVL::UI::AUsersList::Create);
        RefObj::Ptr<AContact> c(list.createContact());
        c->setUser(numberUser); // a number-based user brings its number
        ASSERT_EQ(c->profile.phones.size(), 1u);
        EXPECT_EQ(c->profile.phones[0].e164, "123");
        EXPECT_EQ(c->getKey(), (1ULL << 56) | 123);
        EXPECT_EQ(c->connectionStatus(), 0u);
        ContactInfo ab = record(9, 0, "Zed", "49");
        ab.flags = 0x01; // a favourite
        EXPECT_TRUE(c->applyAddressBook(ab));
        EXPECT_TRUE(c->isFavorite());
        EXPECT_EQ(c->sortKey(), "ZED");
        EXPECT_EQ(c->displayNumberIndex(nullptr), 0);
        EXPECT_FALSE(c->setUser(nullptr)); // unbound: the profile is emptied
        EXPECT_TRUE(c->profile.phones.empty());
        EXPECT_EQ(c->displayName(), "Zed");
        EXPECT_EQ(c->getKey(), 0u);
        ab.phones.clear();
        ab.name.clear();
        ab.updateSortKey();
        EXPECT_TRUE(c->applyAddressBook(ab));
        EXPECT_EQ(c->displayNumberIndex(nullptr), -1);
        EXPECT_TRUE(c->sortKey().empty());
    });
}

} // namespace
