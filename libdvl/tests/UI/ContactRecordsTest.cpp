// Contact records: the key-value form read and written back, the profile
// JSON, the order of numbers by country, sort keys, the number shown and
// number matching.
#include "DVL/UI/Contacts/ContactInfo.h"
#include "DVL/UI/Contacts/GroupInfo.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/CommandPackets.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace {

using DVL::UI::ContactInfo;
using DVL::UI::PhoneNumberInfo;
using DVL::UI::SocialIdInfo;

// A record written as a group of key 93 and read back.
ContactInfo roundTrip(const ContactInfo& in)
{
    ZWT::PKT::ContactCmd packet(4, 0, 256);
    packet.beginGroup(93);
    in.writeKV(packet);
    packet.endGroup();
    packet.addU32(300, 1); // after the group: must stay unread
    ZWT::KVReader reader = packet.entries();
    ContactInfo out;
    out.readKV(reader, true);
    EXPECT_TRUE(reader.valid());
    EXPECT_EQ(reader.key(), 300u);
    return out;
}

PhoneNumberInfo number(const std::string& e164, const std::string& country = "")
{
    PhoneNumberInfo n;
    n.e164 = e164;
    n.country = country;
    return n;
}

TEST(ContactRecords, KeyValueRoundTrip)
{
    ContactInfo in;
    in.contactId = 77;
    in.userId = 1001;
    in.flags = 0x01;
    in.name = "Ann Lee";
    in.bio = "bio";
    in.avatar = "a.png";
    PhoneNumberInfo n = number("15550100", "DE");
    n.number = "555-0100";
    n.global = "+1 555 0100";
    n.local = "0100";
    n.name = "office";
    n.flags = 3;
    n.type = 2;
    in.phones = {n, number("4930")};
    SocialIdInfo id;
    id.protocol = "x";
    id.label = "lbl";
    id.value = "v";
    id.type = 3;
    in.socialIds = {id};

    const ContactInfo out = roundTrip(in);
    EXPECT_EQ(out.contactId, 77u);
    EXPECT_EQ(out.userId, 1001u);
    EXPECT_EQ(out.flags, 0x05u); // the real-entry bit joins the stored flags
    EXPECT_EQ(out.name, "Ann Lee");     // key 8 alone: the first name is all
    EXPECT_EQ(out.sortKey, "ANN LEE");
    EXPECT_EQ(out.bio, "bio");
    EXPECT_EQ(out.avatar, "a.png");
    ASSERT_EQ(out.phones.size(), 2u);
    EXPECT_EQ(out.phones[0], n);
    // A number without a country is written with the default one.
    EXPECT_EQ(out.phones[1].country, "US");
    EXPECT_EQ(out.phones[1].e164, "4930");
    ASSERT_EQ(out.socialIds.size(), 1u);
    EXPECT_EQ(out.socialIds[0], id);
}

// Only what the record carries is written: no ids and no flags when 0,
// the three texts always.
TEST(ContactRecords, WritesOnlyTheSetIds)
{
    ContactInfo in;
    ZWT::PKT::ContactCmd packet(4, 0, 64);
    in.writeKV(packet);
    std::vector<uint32_t> words;
    for (ZWT::KVReader r = packet.entries(); r.valid(); r.skip())
        words.push_back(r.keyWord());
    EXPECT_EQ(words, (std::vector<uint32_t>{0x01000008, 0x01000059, 0x0100005A}));
}

TEST(ContactRecords, ReadingTakesEveryKnownKeyAndLogsTheRest)
{
    support::LogCapture log(Log::PNC);
    ZWT::PKT::ContactCmd p(4, 0, 256);
    p.beginGroup(93);
    p.addU64(13, 13);
    p.addChatID(22, ZWT::ChatID(1, 2));
    p.addU64(76, 76);
    p.addU64(83, 83);
    p.addU64(117, 117);
    p.addU64(179, 179);
    p.addU32(110, 110);
    p.addU32(116, 2);
    p.addString(9, "Lee");
    p.addString(95, "ignored");
    p.addU32(500, 1);
    p.beginGroup(501); // an unknown group is passed whole
    p.addU64(26, 999);
    p.endGroup();
    p.addU64(65, (1ULL << 56) | 5); // a number-based user: not a real entry
    p.endGroup();
    ZWT::KVReader r = p.entries();
    ContactInfo c;
    c.readKV(r, false);
    ASSERT_TRUE(r.valid());
    EXPECT_TRUE(r.isGroupEnd()); // without leaveGroup the end stays
    EXPECT_EQ(c.value13, 13u);
    EXPECT_EQ(c.chatId, ZWT::ChatID(1, 2));
    EXPECT_EQ(c.value76, 76u);
    EXPECT_EQ(c.value83, 83u);
    EXPECT_EQ(c.value117, 117u);
    EXPECT_EQ(c.value179, 179u);
    EXPECT_EQ(c.value110, 110u);
    EXPECT_EQ(c.confirmStatus, 2u);
    EXPECT_EQ(c.contactId, 0u);
    EXPECT_EQ(c.flags, 0u);
    EXPECT_EQ(c.name, "Lee");
    EXPECT_EQ(log.matching("DVL::UI skip entry 0x030001F4 in contact info").size(), 1u);
    EXPECT_EQ(log.matching("DVL::UI skip entry 0x000001F5 in contact info").size(), 1u);
    EXPECT_TRUE(log.matching("0x0100005F").empty());
}

TEST(ContactRecords, WrongEntryTypeRaises)
{
    ZWT::PKT::ContactCmd p(4, 0, 32);
    p.addU32(26, 1); // the contact id must be a U64
    ZWT::KVReader r = p.entries();
    ContactInfo c;
    EXPECT_THROW(c.readKV(r, false), std::exception);
}

// A record read without keys 8 and 9 has no name, whatever it had before.
TEST(ContactRecords, NamesComeOnlyFromTheRecord)
{
    struct Case
    {
        const char* first;
        const char* last;
        const char* name;
    };
    for (const Case& c : {Case{"Ann", "Lee", "Ann Lee"}, Case{"Ann", nullptr, "Ann"}, Case{nullptr, "Lee", "Lee"},
                          Case{nullptr, nullptr, ""}}) {
        ZWT::PKT::ContactCmd p(4, 0, 64);
        if (c.first)
            p.addString(8, c.first);
        if (c.last)
            p.addString(9, c.last);
        ContactInfo info;
        info.name = "old";
        ZWT::KVReader r = p.entries();
        info.readKV(r, false);
        EXPECT_EQ(info.name, c.name);
    }
}

// Numbers with a country keep their order ahead of those without one; a
// number with a global form and no e164 takes the global digits.
TEST(ContactRecords, NumbersWithACountryComeFirst)
{
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> in; // (e164, country)
        std::string order;
    };
    const Case cases[] = {
        {{{"A", ""}, {"B", ""}, {"C", "DE"}}, "CBA"},
        {{{"A", "DE"}, {"B", ""}, {"C", "US"}, {"D", ""}, {"E", "FR"}}, "ACEDB"},
        {{{"A", ""}, {"B", "DE"}, {"C", ""}}, "BAC"},
        {{{"A", "DE"}, {"B", "US"}}, "AB"},
    };
    for (const Case& c : cases) {
        ZWT::PKT::ContactCmd p(4, 0, 256);
        p.beginGroup(93); // a reader on a group begin reads that group
        for (const auto& [e164, country] : c.in) {
            p.beginGroup(71);
            p.addString(92, e164);
            if (!country.empty())
                p.addString(97, country);
            p.endGroup();
        }
        p.endGroup();
        ContactInfo info;
        ZWT::KVReader r = p.entries();
        info.readKV(r, false);
        std::string order;
        for (const PhoneNumberInfo& n : info.phones)
            order += n.e164;
        EXPECT_EQ(order, c.order);
    }
    ZWT::PKT::ContactCmd p(4, 0, 64);
    p.beginGroup(93);
    p.beginGroup(71);
    p.addString(98, "+49 (30) 12-34");
    p.endGroup();
    p.endGroup();
    ContactInfo info;
    ZWT::KVReader r = p.entries();
    info.readKV(r, false);
    ASSERT_EQ(info.phones.size(), 1u);
    EXPECT_EQ(info.phones[0].e164, "49301234");
}

TEST(ContactRecords, BadCountryIsLoggedAndWrittenAsTheDefault)
{
    support::LogCapture log(Log::PNC);
    PhoneNumberInfo n;
    n.setCountry("DEU");
    EXPECT_EQ(n.country, "");
    n.setCountry("");
    EXPECT_EQ(log.matching("DVL::UI bad number country code [DEU]").size(), 1u);
    EXPECT_EQ(log.matching("bad number country code").size(), 1u); // the empty one is not logged
    ContactInfo in;
    in.phones = {n};
    EXPECT_EQ(roundTrip(in).phones.at(0).country, "US");
}

struct JsonCase
{
    const char* name;
    const char* json;
    uint32_t flagsBefore;
    uint32_t flags;
    const char* avatar;
    const char* phones; // e164/country/global/local/name;...
    const char* socials; // protocol/label/value/type;...
};

class ProfileJson : public ::testing::TestWithParam<JsonCase>
{
};

std::string phonesOf(const ContactInfo& c)
{
    std::string out;
    for (const PhoneNumberInfo& n : c.phones)
        out += n.e164 + "/" + n.country + "/" + n.global + "/" + n.local + "/" + n.name + ";";
    return out;
}

std::string socialsOf(const ContactInfo& c)
{
    std::string out;
    for (const SocialIdInfo& s : c.socialIds)
        out += s.protocol + "/" + s.label + "/" + s.value + "/" + std::to_string(s.type) + ";";
    return out;
}

TEST_P(ProfileJson, FillsTheDataBlock)
{
    const JsonCase& c = GetParam();
    ContactInfo info;
    info.flags = c.flagsBefore;
    info.avatar = "old";
    info.parseProfileJSON(c.json);
    EXPECT_EQ(info.flags, c.flags);
    EXPECT_EQ(info.avatar, c.avatar);
    EXPECT_EQ(phonesOf(info), c.phones);
    EXPECT_EQ(socialsOf(info), c.socials);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProfileJson,
    ::testing::Values(
        JsonCase{"Everything",
                 R"({"avatar":"a.png","bio":"b","verified":true,"phone_numbers":[{"country":"DE","e164":"4930",)"
                 R"("global":"+49 30","local":"030","name":"office"},{"e164":"1555"}],"social_ids":[)"
                 R"({"protocol":"x","label":"l","value":"v","type":"work"},{"type":"mobile"},{"type":"Home"}],)"
                 R"("other":{"a":[1,2]}})",
                 0x1, 0x3, "a.png", "4930/DE/+49 30/030/office;1555////;", "x/l/v/3;///1;///0;"},
        JsonCase{"VerifiedOtherThanTrueClears", R"({"verified":"yes"})", 0x3, 0x1, "old", "", ""},
        JsonCase{"NullVerifiedClearsNullTextKeeps", R"({"verified":null,"avatar":null})", 0x2, 0x0, "old", "", ""},
        JsonCase{"BadCountryLeftUnset", R"({"phone_numbers":[{"country":"XYZ","e164":"1"}]})", 0, 0, "old",
                 "1////;", ""},
        JsonCase{"NonObjectElementsSkipped", R"({"phone_numbers":["x",[1],{"e164":"2"}]})", 0, 0, "old", "2////;",
                 ""},
        JsonCase{"BrokenTextKeepsWhatCameBefore", R"({"avatar":"new","phone_numbers":[{"e164":"3"},)", 0, 0, "new",
                 "3////;", ""}),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

TEST(ContactRecords, BrokenProfileJsonIsLogged)
{
    support::LogCapture log(Log::PNC);
    ContactInfo info;
    info.parseProfileJSON("{\"avatar\":");
    EXPECT_EQ(log.matching("Fail parse profile JSON [{\"avatar\":]").size(), 1u);
}

TEST(ContactRecords, SortKeys)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> phones; // e164 of each
        const char* number;               // the first number's plain form
        const char* key;
    };
    const Case cases[] = {
        {"Ann Lee", {}, "", "ANN LEE"},
        {"\xC3\xA9mile", {}, "", "\xC3\x89MILE"}, // an accented lower-case letter: no blank
        {"2nd try", {}, "", " 2ND TRY"},          // a digit: a leading blank
        {"", {"+1 (555) 010-0"}, "", "15550100"},
        {"", {""}, "+44 20", "4420"},
        {"", {}, "", ""},
    };
    for (const Case& c : cases) {
        ContactInfo info;
        info.name = c.name;
        for (const std::string& e164 : c.phones)
            info.phones.push_back(number(e164));
        if (*c.number) {
            info.phones[0].number = c.number;
        }
        info.updateSortKey();
        EXPECT_EQ(info.sortKey, c.key) << c.name;
    }
}

TEST(ContactRecords, DisplayNumberAndMatching)
{
    PhoneNumberInfo n = number("15550100", "US");
    n.global = "+1 555 0100";
    n.local = "(555) 0100";
    n.number = "5550100";
    EXPECT_EQ(n.getDisplayNumber("US"), "(555) 0100");
    EXPECT_EQ(n.getDisplayNumber("DE"), "+1 555 0100");
    EXPECT_EQ(n.getDisplayNumber(""), "+1 555 0100");
    n.local.clear();
    EXPECT_EQ(n.getDisplayNumber("US"), "+1 555 0100");
    n.global.clear();
    EXPECT_EQ(n.getDisplayNumber("DE"), "5550100");
    n.number.clear();
    EXPECT_EQ(n.getDisplayNumber("DE"), "15550100");
    PhoneNumberInfo noCountry = number("1");
    noCountry.local = "local";
    noCountry.global = "global";
    EXPECT_EQ(noCountry.getDisplayNumber(""), "global"); // never domestic

    // The default calling code "1" before the digits matches unless exact.
    EXPECT_TRUE(n.matchNumber("15550100", true));
    EXPECT_TRUE(n.matchNumber("5550100", false));
    EXPECT_FALSE(n.matchNumber("5550100", true));
    EXPECT_FALSE(n.matchNumber("550100", false));

    ContactInfo info;
    info.phones = {number("4930123"), number("15550100")};
    EXPECT_EQ(info.findPhone("+15550100"), 1); // a plus: exact
    EXPECT_EQ(info.findPhone("+5550100"), -1);
    EXPECT_EQ(info.findPhone("555-0100"), 1); // no plus: the end of an e164
    EXPECT_EQ(info.findPhone("0123"), 0);
    EXPECT_EQ(info.findPhone("77"), -1);
    bool plus = false;
    EXPECT_EQ(PhoneNumberInfo::digitsOnly(" +1 (2) 3-4", &plus), "1234");
    EXPECT_TRUE(plus);
    EXPECT_EQ(PhoneNumberInfo::digitsOnly("1+2", &plus), "12");
    EXPECT_FALSE(plus);
}

TEST(ContactRecords, CopiesResetsAndCompares)
{
    ContactInfo a;
    a.contactId = 1;
    a.userId = 2;
    a.value13 = 13;
    a.chatId = ZWT::ChatID(5, 6);
    a.confirmStatus = 2;
    a.userStatus = 4;
    a.name = "A";
    a.phones = {number("1")};
    ContactInfo b;
    b.copyFrom(a, false);
    EXPECT_EQ(b.contactId, 0u);
    EXPECT_EQ(b.value13, 0u); // never copied
    EXPECT_EQ(b.chatId, a.chatId);
    EXPECT_EQ(b.confirmStatus, 2u);
    EXPECT_EQ(b.userStatus, 4u);
    EXPECT_TRUE(b.equals(a));
    b.copyFrom(a, true);
    EXPECT_EQ(b.contactId, 1u);
    b.phones[0].extra = 9;
    EXPECT_FALSE(b.equals(a));
    b.reset();
    EXPECT_EQ(b.contactId, 0u);
    EXPECT_EQ(b.userId, 0u);
    EXPECT_TRUE(b.name.empty());
    EXPECT_TRUE(b.phones.empty());
    EXPECT_EQ(b.chatId, a.chatId); // value13 and the chat id stay
    EXPECT_EQ(b.confirmStatus, 0u);
}

// A group record stays alive, unreferenced, until it is detached; items
// lists keep their count of unsent invitations and tell their listeners.
TEST(GroupRecords, LifetimeItemsAndListeners)
{
    using DVL::UI::GroupInfo;
    using DVL::UI::GroupItem;
    const uint32_t live = GroupInfo::liveCount();
    auto* group = new GroupInfo(500, 5001);
    EXPECT_EQ(group->profile.value76, 500u);
    EXPECT_EQ(group->profile.value179, 5001u);
    group->release(); // count 0, not detached: kept
    EXPECT_EQ(GroupInfo::liveCount(), live + 1);

    struct Counter final : DVL::UI::GroupListListener
    {
        virtual ~Counter() = default;
        int calls = 0;
        void refresh() override { ++calls; }
    } listener;
    GroupInfo::ItemsList& items = group->invitedItems;
    items.listeners.insert(&listener);
    auto item = [](uint64_t id, uint64_t uid, const char* number, uint32_t flags) {
        GroupItem i;
        i.id = id;
        i.uid = uid;
        if (*number)
            i.number.assign(number, static_cast<int32_t>(std::strlen(number)));
        i.flags = flags;
        return i;
    };
    std::vector<GroupItem> loaded = {item(1, 7, "", 1), item(2, 7, "", 0), item(3, 0, "555", 1), item(4, 0, "", 1)};
    GroupInfo::replaceItems(items, loaded);
    EXPECT_EQ(GroupInfo::pendingCount(items), 3);
    EXPECT_TRUE(GroupInfo::removeItemByUid(items, 7)); // the first of the two only
    EXPECT_EQ(GroupInfo::pendingCount(items), 2);
    EXPECT_EQ(items.items.front().id, 2u);
    EXPECT_TRUE(GroupInfo::removeItemByNumber(items, "", 0)); // the first without a number: 2
    EXPECT_EQ(items.items.size(), 2u);
    EXPECT_EQ(items.items.front().id, 3u);
    EXPECT_FALSE(GroupInfo::removeItemByNumber(items, "55", 2));
    GroupInfo::markItemsSent(items, {3});
    EXPECT_EQ(GroupInfo::pendingCount(items), 1); // item 4
    GroupInfo::addItem(items, item(9, 0, "1", 1));
    EXPECT_EQ(GroupInfo::pendingCount(items), 2);
    EXPECT_EQ(listener.calls, 5); // replace, two removals, mark, add

    group->addRef(); // found again and referenced
    group->flags |= GroupInfo::DETACHED;
    group->release(); // the last release of a detached record deletes it
    EXPECT_EQ(GroupInfo::liveCount(), live);
}

} // namespace
