// Golden bytes: packets built with the library's constructors and writers
// must give exactly these bytes, and these bytes must parse back to the same
// header, entries and bytes.
#include "ZwtTestUtil.h"

#include "ZWT/ChatMessageInfo.h"
#include "ZWT/LoginInfo.h"

#include <functional>

using namespace ZWT;
using namespace ZWT::PKT;
using zwttest::unhex;

namespace {

// One case. The packet comes from a function and not as an object, because each test needs a fresh
// one for its PacketPtr to take over.
struct Golden
{
    const char* name;
    std::function<BasePacket*()> build;
    // Spaces only group the digits for the reader; unhex() passes over them.
    std::string hex;
    std::vector<std::string> entries; // for packets that carry entries
};

// Test names and failure messages show the case's name only.
void PrintTo(const Golden& c, std::ostream* os)
{
    *os << c.name;
}

// The sixteen bytes all differ, so swapped halves or a wrong byte order would show: the first half
// must appear as 08 07 06 down to 01.
const ChatID kChat(0x0102030405060708ull, 0x1112131415161718ull);

// Numbers are little endian on the wire. An entry starts with a key word that has the key in its
// low 24 bits and the type in its top byte, so key 1 with type 3 is written 01 00 00 03.
std::vector<Golden> goldens()
{
    return {
        {"OkWithEveryValueType",
         [] {
             // Key 2 is used twice, as S32 and as an empty text, and both entries stay in the
             // order they were added. The length is 0x68: 16 for the header and 88 for eight
             // entries.
             auto* p = new Ok(7, 0);
             p->addU32(1, 5);
             p->addS32(2, -2);
             p->addU64(3, 0x1122334455667788ull);
             p->addS64(4, -1);
             p->addChatID(22, kChat);
             p->addUDInfo(42, 9, 0xAABBCCDDEEFF0011ull);
             p->addString(15, "hi");
             p->addString(2, "");
             return p;
         },
         "68000000 03000000 01000000 07000000"
         "01000003 05000000"
         "02000004 feffffff"
         "03000005 8877665544332211"
         "04000008 ffffffffffffffff"
         "16000006 0807060504030201 1817161514131211"
         "2a000007 09000000 1100ffeeddccbbaa"
         "0f000001 02 6869"
         "02000001 00",
         {"U32 1 5", "S32 2 -2", "U64 3 1234605616436508552", "S64 4 -1",
          "CHATID 22 08070605040302011817161514131211", "UD 42 9 12302652060662169617", "STR8 15 hi", "STR8 2 "}},
        {"RosterWithNestedGroupsOnChannel1",
         [] {
             // A group opens with its key under type 0 and closes with a zero word, so nesting
             // shows only in the order of the words. The channel lands in the top byte of the
             // second header word.
             auto* p = new RosterItems(0);
             p->beginGroup(1);
             p->addU64(4, 1000);
             p->beginGroup(7);
             p->addU32(9, 1);
             p->endGroup();
             p->endGroup();
             p->setChannel(1);
             return p;
         },
         "34000000 00000001 0a000000 00000000"
         "01000000"
         "04000005 e803000000000000"
         "07000000"
         "09000003 01000000"
         "00000000"
         "00000000",
         {"BEGIN 1", "U64 4 1000", "BEGIN 7", "U32 9 1", "END", "END"}},
        {"ErrorWithDetail", [] { return new Error(0x15, "bad", "why"); },
         "28000000 00000000 02000000 00000000"
         "01000003 15000000"
         "02000001 03 626164"
         "1a000001 03 776879",
         {"U32 1 21", "STR8 2 bad", "STR8 26 why"}},
        {"PingEcho",
         [] {
             // The time is one little-endian u64, so its low half, 6, precedes the high half, 5.
             // The body is a fixed part without entries.
             auto* p = new Ping();
             p->setTime(Timestamp(0x0000000500000006ull));
             p->setPingFlags(Ping::ECHO_REPLY);
             return p;
         },
         "30000000 00000000 03000000 00000000"
         "0600000005000000 02000000" +
             zwttest::repeatHex("00", 20),
         {}},
        {"UserDataTenRawBytes", [] { return new UserData(3, 0x10, 10, "0123456789"); },
         "32000000 00000000 1b000000 00000000"
         "00000000 03000000 1000000000000000 0000000000000000"
         "30313233343536373839",
         {}},
        {"Text254IsShortForm",
         [] {
             // 254 is the longest text with a one-byte length: 16 + 4 + 1 + 254 = 275, or 0x113.
             auto* p = new RosterItems(0);
             p->addString(5, std::string(254, 'a'));
             return p;
         },
         "13010000 00000000 0a000000 00000000 05000001 fe" + zwttest::repeatHex("61", 254),
         {"STR8 5 " + std::string(254, 'a')}},
        {"Text255IsLongForm",
         [] {
             // One character more switches to type 2 with a four-byte length: 16 + 4 + 4 + 255 =
             // 279, or 0x117.
             auto* p = new RosterItems(0);
             p->addString(5, std::string(255, 'a'));
             return p;
         },
         "17010000 00000000 0a000000 00000000 05000002 ff000000" + zwttest::repeatHex("61", 255),
         {"STR32 5 " + std::string(255, 'a')}},
        {"RoomJoinOfPhoneUid",
         [] { return new RoomJoin(ChatID(0x1000000000000001ull, 2), 5, 0x0100000000000123ull); },
         "60000000 00000000 0e000000 00000000"
         "0100000000000010 0200000000000000 05000000 00000000"
         "2301000000000001 ffffffff 00000000"
         "0000000000000000 0000000000000000 0000000000000000"
         "0100000000000000 0000000000000000",
         {}},
        {"ChatMessageWithInfo",
         [] {
             // In the fixed part secondPartyUid (200, c8) comes ahead of firstPartyUid (100, 64).
             // Texts and value216 follow as entries, 21 bytes after the first 96, which gives
             // 0x75.
             ChatMessageInfo info;
             info.valueA = 1;
             info.valueB = 2;
             info.text = "yo";
             info.firstPartyFlag = true;
             info.firstPartyUid = 100;
             info.secondPartyUid = 200;
             info.firstText1 = "A";
             info.value216 = 7;
             return new ChatMessage(ChatID(100, 200), 0xFFFFFFFF, info);
         },
         "75000000 00000100 12000000 00000000"
         "6400000000000000 c800000000000000 ffffffff 00000000"
         "c800000000000000 6400000000000000 0100000000000000 0200000000000000" +
             zwttest::repeatHex("00", 24) +
             "0f000001 02 796f"
             "1f000001 01 41"
             "d8000003 07000000",
         {"STR8 15 yo", "STR8 31 A", "U32 216 7"}},
        {"LoginWithInfo",
         [] {
             // Keys 77 and 7 are written although the case sets neither. The eight bytes before
             // key 77 are the packet's fixed part, so they are missing from the listed entries.
             LoginInfo info;
             info.loginFlag = true;
             info.account = "u";
             info.clientVersion = "1";
             info.device.text52 = "d";
             auto* p = new Login(0);
             info.write(*p);
             return p;
         },
         "37000000 00000000 05000000 00000000"
         "1b000100 01000000"
         "4d000003 00000000"
         "06000001 01 75"
         "07000001 00"
         "60000001 01 31"
         "34000001 01 64",
         {"U32 77 0", "STR8 6 u", "STR8 7 ", "STR8 96 1", "STR8 52 d"}},
        {"TransactionWithSecondMessage",
         [] {
             // Both messages share one entry list, split by a zero word with no group begin before
             // it. Key 15 occurs on each side, so only its position tells whose text it is.
             ChatTransactionInfo t;
             t.first.text = "a";
             t.second.text = "b";
             t.second.text57 = "c";
             return new ChatTransaction(ChatID(1, 2), 3, t);
         },
         "76000000 00000000 16000000 00000000"
         "0100000000000000 0200000000000000 03000000" +
             zwttest::repeatHex("00", 60) +
             "0f000001 01 61"
             "00000000"
             "0f000001 01 62"
             "39000001 01 63",
         {"STR8 15 a", "END", "STR8 15 b", "STR8 57 c"}},
    };
}

class GoldenPacket : public testing::TestWithParam<Golden>, public zwttest::AllTypesFixture
{
};

TEST_P(GoldenPacket, EncodesToTheExactBytes)
{
    PacketPtr p(GetParam().build());
    // Going through unhex() and back removes the spacing from the expected text, and a mismatch
    // prints as readable hex.
    EXPECT_EQ(zwttest::hexOf(zwttest::bytesOf(*p)), zwttest::hexOf(unhex(GetParam().hex)));
    EXPECT_EQ(p->totalLength(), p->size());
}

// Starts from the golden bytes and not from the built packet, so a matching mistake in writer and
// reader cannot cancel out. The built packet only supplies the header values to compare.
TEST_P(GoldenPacket, DecodesToTheSameEntriesAndBytes)
{
    const std::string bytes = unhex(GetParam().hex);
    PacketPtr built(GetParam().build());
    PacketPtr p = parse(bytes);
    EXPECT_EQ(zwttest::bytesOf(*p), bytes);
    EXPECT_EQ(p->type(), built->type());
    EXPECT_EQ(p->flags(), built->flags());
    EXPECT_EQ(p->requestId(), built->requestId());
    // A packet class without entries takes the other branch, where the case must not list any.
    if (auto* kv = dynamic_cast<KVPacket*>(p.get()))
        EXPECT_EQ(zwttest::describeEntries(*kv), GetParam().entries);
    else
        EXPECT_TRUE(GetParam().entries.empty());
}

// GoogleTest needs unique case names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Zwt, GoldenPacket, testing::ValuesIn(goldens()),
                         [](const testing::TestParamInfo<Golden>& info) { return std::string(info.param.name); });

} // namespace
