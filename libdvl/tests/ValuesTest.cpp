// Identifiers, phone-number uids and presence statuses of the core.
#include "DVL/ContactStatus.h"
#include "DVL/ContactStatusManager.h"
#include "DVL/PhoneUID.h"
#include "DVL/UserChatID.h"
#include "Log/Log.h"
#include "ZWT/PKT/SessionPackets.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace DVL;

namespace {

// The first argument of ChatID is the half printed first. Both text forms show the same two
// halves, but the hex form goes byte by byte from the lowest up while the log form prints each
// half as a number: 0x1F07060504030201 is 010203040506071F in one and 1F07060504030201 in the
// other. The owner is hex with its lowest byte first in one and plain decimal in the other.
TEST(UserChatIDs, TextFormsOf32And48HexDigits)
{
    UserChatID id;
    id.chat = ZWT::ChatID(0x1F07060504030201ull, 0x1817161514131211ull);
    id.owner = 0x0123456789ABCDEFull;
    EXPECT_EQ(toHexString(id.chat), "010203040506071F1112131415161718");
    EXPECT_EQ(toHexString(id), "010203040506071F1112131415161718EFCDAB8967452301");
    // Parsing takes lower-case digits too, although toHexString writes upper-case ones.
    EXPECT_EQ(parseChatID("010203040506071f1112131415161718"), id.chat);
    EXPECT_EQ(parseUserChatID(toHexString(id)), id);
    EXPECT_EQ(id.toLogString(), "G:1F07060504030201:1817161514131211@81985529216486895");

    UserChatID priv;
    // The bytes load lowest first, so the first half is 0x0F00000000000001. The log form drops
    // leading zeros, which leaves F00000000000001 and 2, and this id gets the prefix P where the
    // one above got G.
    priv.chat = ZWT::ChatID::fromBytes("\x01\x00\x00\x00\x00\x00\x00\x0F\x02\x00\x00\x00\x00\x00\x00\x00");
    priv.owner = 1;
    EXPECT_EQ(priv.toLogString(), "P:F00000000000001:2@1");
}

TEST(UserChatIDs, WrongLengthsGiveZeroIds)
{
    support::LogCapture log(Log::PNC);
    EXPECT_TRUE(parseChatID("0102").isZero());
    EXPECT_TRUE(parseUserChatID("0102").isZero());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"PNC DVL:: invalid chat ID string [0102]",
                                                     "PNC DVL:: invalid user chat ID string [0102]"}));
    // These texts have 0, 31 and 33 digits, so one digit either side of 32 is already refused.
    for (const char* text : {"", "010203040506071F111213141516171", "010203040506071F11121314151617181"})
        EXPECT_TRUE(parseChatID(text).isZero()) << text;
    // The lengths are 32, 47 and 49: a bare chat ID is not taken as a user chat ID with owner
    // zero.
    for (const char* text : {"010203040506071F1112131415161718", "010203040506071F1112131415161718EFCDAB896745230",
                             "010203040506071F1112131415161718EFCDAB89674523012"})
        EXPECT_TRUE(parseUserChatID(text).isZero()) << text;
}

// The right length is not enough: every character must be a hex digit, or
// a typo would name another chat.
TEST(UserChatIDs, CharactersThatAreNoHexDigitsGiveZeroIds)
{
    support::LogCapture log(Log::PNC);
    // Letters past F are refused, and so is a leading minus, which strtoull would read as a sign.
    for (const char* text : {"E9030000000000ZZEA030000000000ZZ", "E903000000000000EA0300000000000G",
                             "-9030000000000000EA0300000000000", "E903000000000000 EA030000000000"})
        EXPECT_TRUE(parseChatID(text).isZero()) << text;
    // In the first text the 32 chat digits are good and only the owner part is bad, yet the whole
    // id comes out zero.
    for (const char* text :
         {"E903000000000000EA03000000000000E903000000000ZZ0", "x10203040506071F1112131415161718EFCDAB8967452301"})
        EXPECT_TRUE(parseUserChatID(text).isZero()) << text;
    // Four chat texts and two user chat texts give one line each, so a text with two bad places is
    // still reported once.
    EXPECT_EQ(log.lines().size(), 6u);
    EXPECT_EQ(log.lines().front(), "PNC DVL:: invalid chat ID string [E9030000000000ZZEA030000000000ZZ]");
    EXPECT_EQ(log.lines().back(),
              "PNC DVL:: invalid user chat ID string [x10203040506071F1112131415161718EFCDAB8967452301]");
}

struct PhoneCase
{
    const char* text;
    uint64_t uid;
};

TEST(PhoneUIDs, DigitsWithSeparatorsAndBadCharacters)
{
    // The uid holds 0x01 in its top byte and the number in the 56 bits below. Separators and bad
    // characters are skipped, so "12x3" gives 123, which is 0x7B. A number too large for 56 bits
    // loses its upper bits and leaves the mark intact.
    const PhoneCase cases[] = {
        {"+1 (555) 010-9999", 0x010000039EDBD92Full},
        {"abc", 0x0100000000000000ull},
        {"", 0x0100000000000000ull},
        {"0", 0x0100000000000000ull},
        {"12x3", 0x010000000000007Bull},
        {"9999999999999999999", 0x0100000000000000ull | (9999999999999999999ull & 0x00FFFFFFFFFFFFFFull)},
    };
    for (const PhoneCase& c : cases)
        EXPECT_EQ(phoneToUID(c.text), c.uid) << c.text;
    // The capture starts after the table loop, because the loop converts "abc" as well and its
    // lines would be counted here.
    support::LogCapture log(Log::PNC);
    phoneToUID("abc");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"PNC Bad char 'a' in phone number [abc]",
                                                     "PNC Bad char 'b' in phone number [abc]",
                                                     "PNC Bad char 'c' in phone number [abc]",
                                                     "PNC Convert phone number [abc] to zero UID"}));
}

TEST(PhoneUIDs, AppendUidAndDigits)
{
    // The plus sign depends on the number: nine digits get one, eight do not, and a uid with
    // number zero adds nothing.
    std::string out;
    appendUID(kPhoneUidMark | 123456789, out);
    EXPECT_EQ(out, "+123456789");
    out.clear();
    appendUID(kPhoneUidMark | 12345678, out);
    EXPECT_EQ(out, "12345678");
    out.clear();
    appendUID(kPhoneUidMark, out);
    EXPECT_EQ(out, "");
    appendDigits(out, "+1 (555) x-01");
    EXPECT_EQ(out, "155501");
    EXPECT_TRUE(isPhoneUID(phoneToUID("5")));
}

TEST(ContactStatuses, TableCodesNamesAndPriorities)
{
    const struct
    {
        uint32_t code;
        const char* name;
        uint32_t priority;
    } table[] = {{1, "", 50}, {2, "chat", 70}, {3, "away", 30}, {4, "xa", 20}, {5, "dnd", 90}, {7, "S7", 50}};
    // The last row has a code without a name of its own: its name is S plus the code, and its
    // priority is 50.
    for (const auto& row : table) {
        ContactStatus s(row.code, "free text");
        EXPECT_EQ(s.name, row.name);
        EXPECT_EQ(s.priority, row.priority);
        EXPECT_EQ(s.text, "free text");
        // The wrong value makes sure that updatePriority really works the priority out again from
        // the code.
        s.priority = 1;
        s.updatePriority();
        EXPECT_EQ(s.priority, row.priority);
    }
    ContactStatus s(2, "");
    // Names are matched by case, so "DND" is unknown and gets code 100.
    s.setName("DND");
    EXPECT_EQ(s.code, 100u);
    s.setName("dnd");
    EXPECT_EQ(s.code, 5u);
    EXPECT_EQ(s.priority, 70u); // kept
    s.setCode(3);
    EXPECT_EQ(s.name, "away");
    EXPECT_EQ(s.priority, 70u);
    // A code outside the table does set the priority, to 50, while the move to the known code 3
    // left 70 in place.
    s.setCode(12);
    EXPECT_EQ(s.name, "S12");
    EXPECT_EQ(s.priority, 50u);
}

TEST(ContactStatuses, WrittenAndReadThroughClientStatusPackets)
{
    ContactStatus s(5, "busy");
    s.value = 9;
    ZWT::PKT::ClientStatus packet(0);
    writeClientStatus(s, packet);
    EXPECT_EQ(packet.uid(), 0u);
    EXPECT_EQ(packet.location(), 0u);
    ContactStatus r;
    readClientStatus(r, packet);
    EXPECT_EQ(r.priority, 90u);
    EXPECT_EQ(r.code, 5u);
    EXPECT_EQ(r.value, 9u);
    EXPECT_EQ(r.name, "dnd");
    EXPECT_EQ(r.text, "busy");

    ContactStatus empty(1, "");
    ZWT::PKT::ClientStatus emptyPacket(0);
    writeClientStatus(empty, emptyPacket);
    // The sum is 54 bytes; an empty text still takes 5.
    EXPECT_EQ(emptyPacket.size(), 16u + 28 + 5 + 5); // both texts written, empty
}

TEST(ContactStatusManagers, BestStatusByPriorityThenLocation)
{
    ContactStatusManager m;
    EXPECT_EQ(m.bestStatus(), ContactStatus::defaultStatus());
    EXPECT_EQ(m.bestStatus()->priority, 0u);
    auto a = makeRef<ContactStatus>(2, "a");
    auto b = makeRef<ContactStatus>(2, "b");
    // Both statuses have priority 70. The higher location goes in first, so a win for a shows that
    // the lower location decides a tie, not the order of insertion.
    m.setLocation(2, b.get());
    m.setLocation(1, a.get());
    EXPECT_EQ(m.bestStatus(), a.get());
    // One reference is the test's, the other the manager's.
    EXPECT_EQ(a->refCount(), 2);
    auto dnd = makeRef<ContactStatus>(5, "");
    m.setLocation(1, dnd.get()); // replaces and releases a
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(m.bestStatus(), dnd.get());
    EXPECT_TRUE(m.delLocation(1));
    support::LogCapture log(Log::PNC);
    EXPECT_FALSE(m.delLocation(1));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"PNC DVL:: ContactStatusManager::delLocation(1) - location not found"});
    // With location 1 gone, the status still held for location 2 becomes the best again.
    EXPECT_EQ(m.bestStatus(), b.get());
    m.clear();
    EXPECT_EQ(b->refCount(), 1);
}

} // namespace
