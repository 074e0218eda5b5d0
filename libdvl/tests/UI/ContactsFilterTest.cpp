// Contacts filters and their sources: the number read from an expression,
// the modes and options, source events, the ordered sources, and the
// suggestions asked of the service stand-in.
#include "ContactsFixture.h"

#include "DVL/UI/Contacts/AContactsFilter.h"
#include "DVL/UI/Contacts/ContactSources.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace contactstest;
using ContactsFilter = ContactsFixture;
using DVL::UI::AContactsFilter;
using DVL::UI::ContactInfo;

class RecordingFilter : public AContactsFilter, public Notes
{
public:
    using AContactsFilter::AContactsFilter;

protected:
    void onItemAdded(AContact* c) override { note("+" + c->displayName()); }
    void onItemChanged(AContact* c) override { note("~" + c->displayName()); }
    void onItemRemoved(AContact* c) override { note("-" + c->displayName()); }
    void onSuggestionsChanged() override { note("suggestions"); }
};

ContactInfo entry(uint64_t contactId, const std::string& name, const std::string& e164 = "", uint32_t flags = 0)
{
    ContactInfo r;
    r.contactId = contactId;
    r.name = name;
    r.flags = flags;
    if (!e164.empty())
        r.phones.emplace_back().e164 = e164;
    r.updateSortKey();
    return r;
}

std::string names(const ContactsArray& contacts)
{
    std::string out;
    for (size_t i = 0; i < contacts.size(); ++i)
        out += (i ? "," : "") + contacts[i].contact->displayName();
    return out;
}

// An expression that reads as a phone number gives its digits.
TEST_F(ContactsFilter, NumberReadFromTheExpression)
{
    struct Case
    {
        const char* expression;
        const char* number;
        bool plus;
        bool search;
    };
    const Case cases[] = {
        {"+1 (555) 010-0.12", "1555010012", true, true},
        {"555 0100", "5550100", false, true},
        {" \t+44 20\r\n", "4420", true, true},
        {"12", "", false, false},
        {"ab 123", "", false, false},
        {"123x", "", false, false},
        {"555\xE2\x80\x93" "0100\xC2\xA0" "7", "55501007", false, true}, // a dash and a no-break space
    };
    RefObj::Ptr<RecordingFilter> filter;
    h.onUI([&](TestClient& c) {
        filter.attach(new RecordingFilter(*c.netClient(), 0, 0));
        for (const Case& c : cases) {
            filter->setFilter(1, c.expression, true, false);
            EXPECT_EQ(filter->numberText(), c.number) << c.expression;
            EXPECT_EQ(filter->numberStartsWithPlus(), c.plus) << c.expression;
            EXPECT_EQ(filter->hasNumberQuery(), c.search) << c.expression;
        }
        filter->setFilter(1, "123x", false, false);
        support::LogCapture log(Log::DBG);
        filter->setFilter(1, "123X", false, false); // upper-cased: the same settings
        EXPECT_EQ(log.matching("ignore same filter settings").size(), 1u);
        EXPECT_EQ(filter->searchText(), "123X");
        filter.reset();
    });
}

// Modes, options and the search text decide the results; source events
// keep them up to date.
TEST_F(ContactsFilter, ModesOptionsAndSourceEvents)
{
    h.onUI([&](TestClient& c) {
        AContactsList& contacts = *c.mainPersona()->contactsList();
        contacts.applyContactRecord(entry(1, "Ann", "15550100", 0x01));
        contacts.applyContactRecord(entry(2, "Bob", "4930777"));
        contacts.applyContactRecord(entry(3, "", "15550199"));
        contacts.applyContactRecord(entry(4, "Group G"));
        const_cast<AContact*>(contacts.findByContactId(4))->addressBook.value76 = 9;
        RefObj::Ptr<RecordingFilter> f(new RecordingFilter(*c.netClient(), 0, 0));
        f->start(1, "");
        EXPECT_EQ(names(f->results()), ",Ann,Bob,Group G"); // the number-only contact has no name
        struct Case
        {
            uint32_t mode;
            const char* expression;
            uint32_t set, clear;
            const char* expected;
        };
        const Case cases[] = {
            {1, "", AContactsFilter::EMPTY_MATCHES_NONE, 0, ""},
            {1, "b", 0, AContactsFilter::EMPTY_MATCHES_NONE, "Bob"},
            {1, "  ", 0, 0, ""},                // blanks stay in the search text
            {4, "", 0, 0, "Ann"},               // favourites
            {6, "", 0, 0, ",Ann,Bob,Group G"},  // no user id: phone-only
            {3, "", 0, 0, ""},                  // none is bound to a user
            {1, "555", 0, 0, ",Ann"},           // a number search: e164 contains
            {1, "+1555", 0, 0, ",Ann"},         // with a plus: e164 begins with
            {5, "5550100", 0, 0, "Ann"},        // mode 5: the default calling code and the number
            {1, "", AContactsFilter::HIDE_GROUP_CONTACTS, 0, ",Ann,Bob"},
            {1, "", AContactsFilter::ONLY_GROUP_CONTACTS, AContactsFilter::HIDE_GROUP_CONTACTS, "Group G"},
            {9, "", 0, AContactsFilter::ONLY_GROUP_CONTACTS, ""},
        };
        for (const Case& k : cases) {
            f->setIncludeGroupContacts(!(k.set & AContactsFilter::HIDE_GROUP_CONTACTS));
            f->setOnlyGroupContacts((k.set & AContactsFilter::ONLY_GROUP_CONTACTS) != 0);
            f->setEmptyMatchesNone((k.set & AContactsFilter::EMPTY_MATCHES_NONE) != 0);
            f->setFilter(k.mode, k.expression, true, false);
            EXPECT_EQ(names(f->results()), k.expected) << k.mode << " [" << k.expression << "]";
        }
        f->setFilter(1, "", true, false);
        // A contact without a user is excluded by its first number's id.
        EXPECT_TRUE(f->exclude((1ULL << 56) | 4930777));
        EXPECT_FALSE(f->exclude((1ULL << 56) | 4930777));
        f->setFilter(1, "", true, false);
        EXPECT_EQ(names(f->results()), ",Ann,Group G");
        f->clearExcluded();

        // Source events: an added contact that matches, a change that makes
        // one fail, a removal.
        f->setFilter(1, "A", true, false);
        f->taken();
        contacts.applyContactRecord(entry(5, "Abe"));
        contacts.applyContactRecord(entry(1, "Zed")); // Ann renamed: no A any more
        contacts.removeContact(5);
        EXPECT_EQ(f->taken(), (std::vector<std::string>{"+Abe", "-Zed", "-Abe"}));
        f->stop();
        EXPECT_FALSE(f->isActive());
        EXPECT_EQ(contacts.listenerCount(), 0u);
    });
}

// The ordered sources: favourites first, then a change of the favourite
// bit re-sorts and tells the filter the order changed.
TEST_F(ContactsFilter, FavoritesFirstSource)
{
    h.onUI([&](TestClient& c) {
        AContactsList& contacts = *c.mainPersona()->contactsList();
        contacts.applyContactRecord(entry(1, "Ann"));
        contacts.applyContactRecord(entry(2, "Bob", "", 0x01));
        RefObj::Ptr<RecordingFilter> f(new RecordingFilter(*c.netClient(), 0, 0));
        f->setStdSource(3);
        f->setStdSource(4); // already has one: logged, kept
        f->start(1, "");
        EXPECT_EQ(names(f->results()), "Bob,Ann");
        f->taken();
        contacts.applyContactRecord(entry(1, "Ann", "", 0x01));
        contacts.applyContactRecord(entry(2, "Bob"));
        EXPECT_EQ(names(f->results()), "Ann,Bob");
        EXPECT_EQ(f->taken(), (std::vector<std::string>{"~Ann", "~Bob"}));
        f->stop();
    });
}

// The suggestions request: three bytes of text in mode 1 after the delay;
// the answer's users the list knows join the results, others the extras.
TEST_F(ContactsFilter, SuggestionsAskedAndTaken)
{
    peer.command(R"({"cmd":"contacts_answer","chunks":[{"version":1,"records":[{"contact_id":1,"first":"Annie"}]}]})");
    peer.command(oneLine(R"({"cmd":"contact_answer","command":2,"entries":[
        {"k":93,"t":"group","items":[{"k":65,"t":"u64","v":3003},{"k":8,"t":"str","v":"Anna"}]},
        {"k":93,"t":"group","items":[{"k":65,"t":"u64","v":72057594037927941},{"k":8,"t":"str","v":"Num"}]},
        {"k":7,"t":"u32","v":1}]})"));
    connect();
    ASSERT_TRUE(support::waitUntil([&] { return synced(); }));
    RefObj::Ptr<RecordingFilter> f;
    h.onUI([&](TestClient& c) {
        f.attach(new RecordingFilter(*c.netClient(), 0, kMe));
        f->setSuggestionDelay(20);
        f->start(1, "an");
        EXPECT_FALSE(f->suggestionTimerRunning()); // two bytes: not wanted
        f->setFilter(1, "ann", false, false);
        EXPECT_TRUE(f->suggestionTimerRunning());
    });
    const JSON::Object& request = peer.waitFor([](const JSON::Object& r) {
        return r.getString("ev", "") == "contact_cmd" && r.getInt("command", 0) == 2;
    });
    EXPECT_EQ(request.getInt("value", 0), 3 + 16);
    EXPECT_EQ(request.getInt("options", -1), 0);
    ASSERT_TRUE(support::waitUntil([&] {
        bool answered = false;
        h.onUI([&](TestClient&) { answered = f->lastSuggestionText() == "ANN"; });
        return answered;
    }));
    h.onUI([&](TestClient&) {
        EXPECT_EQ(names(f->results()), "Annie");
        EXPECT_EQ(names(f->extras()), "Anna,Num"); // users first, then numbers
        f->stop();
        f.reset();
    });
}

// A filter the application lets go while its suggestions request is out
// ends on its UI thread, also when the request ends on the network thread
// without an answer (the connection went): its timer and contacts belong
// to the UI thread.
TEST_F(ContactsFilter, FilterLetGoDuringItsRequestEndsOnTheUIThread)
{
    class EndNotingFilter : public AContactsFilter
    {
    public:
        EndNotingFilter(NetClient& client, std::atomic<std::thread::id>& endedOn)
            : AContactsFilter(client, 0, kMe), m_endedOn(endedOn)
        {
        }
        ~EndNotingFilter() override { m_endedOn.store(std::this_thread::get_id()); }

    private:
        std::atomic<std::thread::id>& m_endedOn;
    };
    peer.command(R"({"cmd":"rule","match":{"type":"ContactCmd","subtype":2},"withhold":true})");
    connect();
    ASSERT_TRUE(support::waitUntil([&] { return synced(); }));
    std::atomic<std::thread::id> endedOn{};
    std::thread::id uiThread;
    h.onUI([&](TestClient& c) {
        uiThread = std::this_thread::get_id();
        RefObj::Ptr<EndNotingFilter> f;
        f.attach(new EndNotingFilter(*c.netClient(), endedOn));
        f->start(1, "ann");
        f->suggestNow();
        f->stop();
    });
    peer.waitFor(ServicePeer::event("withheld"));
    EXPECT_EQ(endedOn.load(), std::thread::id()); // the request holds it
    peer.command(R"({"cmd":"drop"})");
    ASSERT_TRUE(support::waitUntil([&] { return endedOn.load() != std::thread::id(); }));
    EXPECT_EQ(endedOn.load(), uiThread);
}

} // namespace
