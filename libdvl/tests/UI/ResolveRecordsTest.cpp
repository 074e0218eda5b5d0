// The resolve exchange's bytes: the request against a hand-written packet,
// the count cap, and the answer's chat and user records.

#include "DVL/UI/Resolver/AGuestInfo.h"
#include "DVL/UI/Resolver/ResolveRecords.h"
#include "Exception.h"
#include "Log/Log.h"
#include "ZWT/PKT/Packets.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace DVL::UI;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Checks the writer and the readers of the resolve exchange in memory, with no connection.
// Requests go through ResolvePacketWriter and are compared as raw bytes or counted fields. Answers
// are built entry by entry in an Answer, then read through its cursor by parseResolvedChat and
// parseResolvedUser, which take one record each, or by readResolveAnswer, which walks the whole
// area and calls back per record. The single-record parsers move the caller's cursor past what
// they read, so successive calls on one cursor read successive records, and an invalid cursor
// afterwards means that nothing was left over.
std::string bytesOf(const ZWT::PKT::BasePacket& packet) { return std::string(packet.data(), packet.size()); }

// An answer area: entries written one by one, read back as a cursor.
struct Answer
{
    RefObj::Ptr<ZWT::PKT::Ok> packet{new ZWT::PKT::Ok(7, 256)};
    ZWT::PKT::Ok& operator*() { return *packet; }
    ZWT::PKT::Ok* operator->() { return packet.get(); }
    ZWT::KVReader cursor() const { return packet->entries(); }
};

// Packs one member entry as three little-endian 64-bit words at offsets 0, 8 and 16. Entries have
// no separator, so a list is plain concatenation and its reader has to step by 24 bytes.
std::string member(uint64_t uid, uint64_t value, uint64_t time)
{
    std::string out(24, '\0');
    Utils::storeLE(out.data(), uid);
    Utils::storeLE(out.data() + 8, value);
    Utils::storeLE(out.data() + 16, time);
    return out;
}

// The 32-byte form: the same three words, then the join time at offset 24.
std::string memberJoined(uint64_t uid, uint64_t value, uint64_t time, uint64_t joined)
{
    std::string out = member(uid, value, time) + std::string(8, '\0');
    Utils::storeLE(out.data() + 24, joined);
    return out;
}

// Writes one guest as a group of its own, id under key 4 and name under key 26. It closes only the
// guest, so the caller must open the surrounding group 30 first and close it afterwards.
void addGuest(ZWT::PKT::KVPacket& p, uint64_t uid, const char* name)
{
    p.addU64(4, uid);
    p.addString(26, name);
    p.endGroup();
}

} // namespace

TEST(ResolvePacket, BytesOfUsersAndChatsInOrderOfAdding)
{
    RefObj::Ptr<ZWT::PKT::ResolveRequest> packet(new ZWT::PKT::ResolveRequest(128));
    ResolvePacketWriter writer(*packet);
    EXPECT_TRUE(writer.addUser(0x1122, 0));
    EXPECT_TRUE(writer.addUser(0x33, 0xAB));
    EXPECT_TRUE(writer.addChat(ZWT::ChatID(1, 2), 0));
    EXPECT_TRUE(writer.addChat(ZWT::ChatID(1, 2), 3));
    // The channel lives in the header, so it can be set after the entries have been added.
    packet->setChannel(2);

    // An entry head is a little-endian word with the key in its low bytes and the type in the top
    // byte: 41000005 is key 65, type 5. A zero word ends a record. The length adds up as 16 header
    // + 32 fixed + 16 + 28 for the users + 24 + 32 for the chats = 148.
    const std::string expected = support::fromHex(
        "94000000 00000002 1a000000 00000000"                  // header: 148 bytes, channel 2, type 26
        "0200 0200 00000000000000000000000000000000000000000000000000000000"  // 2 chats, 2 users
        "41000005 2211000000000000 00000000"                    // user 0x1122, no key
        "41000005 3300000000000000 b7000005 ab00000000000000 00000000"
        "16000006 01000000000000000200000000000000 00000000"    // chat of channel 0: no key 82
        "16000006 01000000000000000200000000000000 52000003 03000000 00000000");
    EXPECT_EQ(support::toHex(bytesOf(*packet)), support::toHex(expected));
    EXPECT_EQ(writer.users(), 2u);
    EXPECT_EQ(writer.chats(), 2u);
}

// The counts are 16 bits: past 65,535 of one kind the writer refuses, the
// count stays exact and the other kind is still taken.
TEST(ResolvePacket, CountsStopAtTheirWidth)
{
    RefObj::Ptr<ZWT::PKT::ResolveRequest> packet(new ZWT::PKT::ResolveRequest(128));
    ResolvePacketWriter writer(*packet);
    // Ids run from 1 to 65,535, so the ids 70000 and 70001 tried below are new ones, and their
    // refusal comes from the cap, not from a repeated user.
    for (uint32_t i = 0; i < ResolvePacketWriter::kMaxPerKind; ++i)
        ASSERT_TRUE(writer.addUser(i + 1, 0));
    // Taken before the refused calls, to show that a refusal appends no bytes, with or without a
    // key.
    const uint32_t sizeAtCap = packet->totalLength();
    EXPECT_FALSE(writer.addUser(70000, 0));
    EXPECT_FALSE(writer.addUser(70001, 5));
    EXPECT_EQ(packet->totalLength(), sizeAtCap);
    EXPECT_EQ(packet->fixedU16(2), 0xFFFF);
    EXPECT_TRUE(writer.addChat(ZWT::ChatID(9, 9), 0));
    EXPECT_EQ(packet->fixedU16(0), 1);

    // Each added record ends with exactly one group end, so counting them counts the records
    // really written: 65,535 users and one chat.
    uint32_t groups = 0;
    for (ZWT::KVReader r = packet->entries(); r.valid(); r.next())
        groups += r.isGroupEnd();
    EXPECT_EQ(groups, 0xFFFFu + 1);
}

TEST(ResolveAnswer, ChatRecordWithEveryKey)
{
    support::LogCapture log(Log::WRN | Log::PNC);
    Answer a;
    a->addChatID(22, ZWT::ChatID(0x10, 0x1000000000000020));
    a->addU64(83, 77);
    a->addU64(11, 0x500000001);
    a->addU64(13, 42);
    a->addString(14, "Title");
    a->addString(64, "{\"d\":1}");
    a->addString(40, "uuid-1");
    a->addU32(111, 0x11);
    a->addU32(79, 0x203);
    a->addU64(24, 900);
    a->addU64(51, 901);
    a->addU64(227, 902);
    // 24-byte members: 5 twice (the first stays), then a partial entry.
    a->addString(50, member(5, 50, 51) + member(5, 99, 99) + member(6, 60, 61) + std::string(10, 'x'));
    // Member 7 is new and brings its join time. Member 6 was already taken from key 50, so this
    // second entry is ignored and its join time stays 0.
    a->addString(143, memberJoined(7, 70, 71, 72) + memberJoined(6, 1, 1, 1));
    // Properties come as pairs, a name under key 114 followed by its value under key 115. An
    // unknown name costs a warning, not the record.
    a->addString(114, "hub_id");
    a->addString(115, "12a");
    a->addString(114, "color");
    a->addString(115, "red");
    a->addU32(999, 1);
    // An unknown group must be skipped together with its contents. If its inner end were taken for
    // the record's end, the guests behind it would be lost.
    a->beginGroup(998);
    a->addU32(1, 1);
    a->endGroup();
    a->beginGroup(30);
    addGuest(*a, 0x901, "Gina");
    addGuest(*a, 0x902, "Gus");
    // The first end closes the guest list, the second the chat record.
    a->endGroup();
    a->endGroup();

    AChatInfo::Record chat;
    uint64_t lastActivity = 0;
    ZWT::KVReader r = a.cursor();
    // The last argument is the owner to use when the record names none. Key 83 is present here, so
    // 77 wins over 1.
    ASSERT_TRUE(parseResolvedChat(r, chat, lastActivity, 1));
    EXPECT_FALSE(r.valid());
    EXPECT_EQ(chat.chat.chat, ZWT::ChatID(0x10, 0x1000000000000020));
    EXPECT_EQ(chat.chat.owner, 77u);
    EXPECT_EQ(lastActivity, 0x500000001u);
    EXPECT_EQ(chat.version, 42u);
    EXPECT_EQ(chat.profile.title, "Title");
    EXPECT_EQ(chat.profile.appMeta, "{\"d\":1}");
    EXPECT_EQ(chat.uuid, "uuid-1");
    EXPECT_EQ(chat.globalFlags, 0x11u);
    EXPECT_EQ(chat.userFlags, 0x203u);
    EXPECT_EQ(chat.ownMrsValue, 900u);
    EXPECT_EQ(chat.ownMrsTime, 901u);
    EXPECT_EQ(chat.unreadMark, 902u);
    // With '0' as zero, 'a' counts as 97 - 48 = 49, which gives 1 * 100 + 2 * 10 + 49 = 169.
    EXPECT_EQ(chat.hubId, 169u);  // every character counts as a digit
    EXPECT_EQ(chat.appFlags & kRecordEmpty, 0u);
    // The size is asserted first because indexing adds a missing member. The 10 trailing bytes are
    // too short for an entry and yield none.
    ASSERT_EQ(chat.members.size(), 3u);
    EXPECT_EQ(chat.members[5].mrsValue, 50u);
    EXPECT_EQ(chat.members[5].mrsTime, 51u);
    EXPECT_EQ(chat.members[6].mrsValue, 60u);
    EXPECT_EQ(chat.members[6].joined, 0u);
    EXPECT_EQ(chat.members[7].joined, 72u);
    ASSERT_EQ(chat.guests.size(), 2u);
    EXPECT_EQ(chat.guests[0x901]->firstText(), "Gina");
    EXPECT_EQ(chat.guests[0x902]->firstText(), "Gus");
    EXPECT_TRUE(chat.guests[0x902]->isResolved());
    EXPECT_THAT(log.messagesAt("WRN"), ElementsAre("DVL::UI Ignore chat propery [color] => [red]",
                                                   "DVL::UI::ZWTResolveRequest skip entry 0x30003e7 (chat)",
                                                   "DVL::UI::ZWTResolveRequest skip entry 0x3e6 (chat)"));
}

TEST(ResolveAnswer, ChatRecordsWithoutContentOrChat)
{
    support::LogCapture log(Log::PNC);
    Answer a;
    a->addChatID(22, ZWT::ChatID(3, 4));
    a->endGroup();
    a->beginGroup(30);  // guests before the chat id are dropped
    addGuest(*a, 0x901, "Gina");
    a->endGroup();
    a->addChatID(22, ZWT::ChatID(5, 6));
    a->endGroup();
    a->addChatID(22, ZWT::ChatID());
    a->addU64(13, 3);
    a->endGroup();

    ZWT::KVReader r = a.cursor();
    AChatInfo::Record only;
    uint64_t lastActivity = 0;
    ASSERT_TRUE(parseResolvedChat(r, only, lastActivity, 9));
    EXPECT_EQ(only.appFlags & kRecordEmpty, kRecordEmpty);
    // No key 83 in this record, so the owner passed in is used.
    EXPECT_EQ(only.chat.owner, 9u);

    AChatInfo::Record guestsFirst;
    // This call starts at the guest list, drops it and goes on to the chat id behind it. The
    // dropped list still keeps the record from being marked empty.
    ASSERT_TRUE(parseResolvedChat(r, guestsFirst, lastActivity, 9));
    EXPECT_THAT(guestsFirst.guests, IsEmpty());
    EXPECT_EQ(guestsFirst.appFlags & kRecordEmpty, 0u);
    EXPECT_EQ(guestsFirst.chat.chat, ZWT::ChatID(5, 6));

    AChatInfo::Record zero;
    // A zero chat id makes the parser return false, yet the record is consumed to its end, so a
    // walk can continue behind it.
    EXPECT_FALSE(parseResolvedChat(r, zero, lastActivity, 9));
    EXPECT_FALSE(r.valid());
    EXPECT_THAT(log.messagesAt("PNC"), ElementsAre("DVL::UI::ZWTResolveRequest guests list before chat ID"));
}

TEST(ResolveAnswer, UserRecords)
{
    support::LogCapture log(Log::WRN | Log::PNC);
    struct Case
    {
        const char* what;
        uint64_t uid;
        const char* name;
        const char* first;
        const char* last;
        const char* expectedName;
        uint32_t expectedFlags;
    };
    const std::vector<Case> cases = {
        {"display name only", 1001, "Ann", "", "", "Ann", 0x4},
        {"first and last", 1002, "", "Bo", "Berg", "Bo Berg", 0x4},
        {"first only", 1003, "", "Cy", "", "Cy", 0x4},
        {"all three keep the display name", 1004, "Dee", "D", "E", "Dee", 0x4},
        {"phone-number id", 0x0100000015550100, "", "", "Lee", "Lee", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a;
        a->addU64(65, c.uid);
        // An empty column leaves the key out altogether instead of sending an empty string.
        if (*c.name)
            a->addString(3, c.name);
        if (*c.first)
            a->addString(8, c.first);
        if (*c.last)
            a->addString(9, c.last);
        a->endGroup();
        ParsedUser user;
        ZWT::KVReader r = a.cursor();
        parseResolvedUser(r, user);
        EXPECT_FALSE(r.valid());
        EXPECT_EQ(user.uid(), c.uid);
        EXPECT_EQ(user.profile.name, c.expectedName);
        EXPECT_EQ(user.profile.flags, c.expectedFlags);
    }
    // The capture spans the whole table, so this also shows that the other four rows log nothing
    // at this level.
    EXPECT_THAT(log.messagesAt("PNC"), ElementsAre("DVL:: Name, First Name and Last Name defined in user 1004"));

    Answer a;
    a->addU64(65, 1005);
    a->addString(67, "{}");
    a->addU32(56, 0x10);
    a->addU64(76, 76);
    a->addU64(117, 117);
    a->addU64(179, 179);
    a->addU32(110, 110);
    a->addChatID(176, ZWT::ChatID(1, 76));
    a->addU32(129, 5);
    a->addU32(130, 6);
    // Keys 10 and 72 are accepted without a warning; only 555 (0x22b) is reported below.
    a->addU32(10, 1);
    a->addString(72, "x");
    a->addU32(555, 1);
    a->endGroup();
    ParsedUser user;
    ZWT::KVReader r = a.cursor();
    parseResolvedUser(r, user);
    // Key 56 gives 0x10, and 0x4 is set although the record carries no name: together 0x14.
    EXPECT_EQ(user.profile.flags, 0x14u);
    // Each value equals its own key number, so a key that is not stored changes the sum of 482.
    EXPECT_EQ(user.profile.value76 + user.profile.value117 + user.profile.value179 + user.profile.value110,
              76u + 117 + 179 + 110);
    EXPECT_EQ(user.profile.value176[0], 1u);
    EXPECT_EQ(user.profile.value176[1], 76u);
    EXPECT_EQ(user.attribute1, 5u);
    EXPECT_EQ(user.attribute2, 6u);
    EXPECT_THAT(log.messagesAt("WRN"), ElementsAre("DVL::UI::ZWTResolveRequest skip entry 0x300022b (user)"));
}

TEST(ResolveAnswer, WalkHandsRecordsOverInOrder)
{
    support::LogCapture log(Log::PNC);
    Answer a;
    a->addU64(65, 2001);
    a->addString(3, "Ann");
    a->endGroup();
    a->addU32(12, 1);  // between records
    a->addChatID(22, ZWT::ChatID(7, 8));
    a->addU64(11, 55);
    a->endGroup();
    // A zero user id is logged and not handed over. The zero chat id after it is dropped without a
    // line at this level, and user 2002 shows that the walk goes on past both.
    a->addU64(65, 0);
    a->endGroup();
    a->addChatID(22, ZWT::ChatID());
    a->endGroup();
    a->addU64(65, 2002);
    a->endGroup();

    std::vector<std::string> seen;
    readResolveAnswer(a.cursor(), 4,
                      {[&](AChatInfo::Record& chat, uint64_t last) {
                           seen.push_back(chat.chat.toLogString() + " " + std::to_string(last));
                       },
                       [&](ParsedUser& user) { seen.push_back("user " + std::to_string(user.uid())); },
                       {}});
    EXPECT_THAT(seen, ElementsAre("user 2001", DVL::UserChatID{ZWT::ChatID(7, 8), 4}.toLogString() + " 55",
                                  "user 2002"));
    EXPECT_THAT(log.messagesAt("PNC"), ElementsAre("DVL::UI skip entry 0x0300000c in resolve response",
                                                   "DVL::UI unknown UID received in resolve response"));
}

TEST(ResolveAnswer, TruncatedRecordRaises)
{
    Answer a;
    a->addChatID(22, ZWT::ChatID(7, 8));
    a->addString(14, "Title");
    const std::string whole = bytesOf(*a.packet).substr(ZWT::PKT::kHeaderSize);
    // The title is the last entry, so cutting three bytes ends the data inside it.
    const std::string cut = whole.substr(0, whole.size() - 3);
    // Built outside the EXPECT_THROW, so the exception has to come from the parsing.
    ZWT::KVReader r(cut.data(), cut.size());
    AChatInfo::Record chat;
    uint64_t lastActivity = 0;
    EXPECT_THROW((void)parseResolvedChat(r, chat, lastActivity, 0), Exception);
}
