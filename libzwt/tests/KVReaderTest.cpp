// The entry walk: malformed input raises the exact texts and never reads
// outside the packet (the packets here are sized exactly, so ASan sees any
// over-read); typed getters; skipping groups; lookups and in-place updates.
#include "ZwtTestUtil.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <limits>

using namespace ZWT;
using namespace ZWT::PKT;
using zwttest::unhex;

namespace {

// A RosterItems packet (no fixed part) whose entry bytes are the hex text.
std::string roster(const std::string& entryHex)
{
    // The header length is computed from the entry bytes, so the packet frame is consistent and
    // the damage lies in the entries alone: "010000ff" gives a length of 20.
    const std::string entries = unhex(entryHex);
    std::string bytes(16, '\0');
    Utils::storeLE<uint32_t>(bytes.data(), static_cast<uint32_t>(16 + entries.size()));
    Utils::storeLE<uint32_t>(bytes.data() + 8, RosterItems::Type);
    return bytes + entries;
}

struct Malformed
{
    const char* name;
    std::string entryHex;
    const char* message;
};

// Test names and failure messages show the case's name only.
void PrintTo(const Malformed& c, std::ostream* os)
{
    *os << c.name;
}

class MalformedEntries : public testing::TestWithParam<Malformed>, public zwttest::AllTypesFixture
{
};

// Parsing accepts these packets, since entries are checked only when they are walked. Each way of
// walking must then stop at the damaged entry with the same text.
TEST_P(MalformedEntries, WalkRaisesItsMessageWithoutOverreading)
{
    PacketPtr p = parse(roster(GetParam().entryHex));
    auto& kv = static_cast<KVPacket&>(*p);
    const std::string walk = support::raisedText([&] { zwttest::describeEntries(kv); });
    EXPECT_EQ(walk, GetParam().message);
    // skip() and the lookups walk the same way.
    EXPECT_EQ(support::raisedText([&] {
                  // The loop has no step of its own because skip() moves the reader; valid() or
                  // skip() has to raise for the check to pass.
                  for (KVReader r = kv.entries(); r.valid();)
                      r.skip();
              }),
              GetParam().message);
    // None of the cases uses key 999, so the lookup cannot return early and has to reach the
    // damaged entry.
    EXPECT_EQ(support::raisedText([&] { (void)kv.findU64(999, 0); }), GetParam().message);
    // next() alone never raises and always ends the walk.
    KVReader r = kv.entries();
    // The limit of 100 turns a walk that stands still into a failed check instead of an endless
    // loop.
    for (int i = 0; i < 100 && r.remaining() > 0; ++i)
        r.next();
    EXPECT_EQ(r.remaining(), 0u);
}

// The needed size covers the whole entry. The short text announcing 10 bytes needs 4 + 1 + 10 = 15
// but has 8. A length of 0xFFFFFFF8 needs 8 more, 4294967296, which would be 0 in 32 bits and seem
// to fit, so the sum must be made in 64 bits. Messages show the key word as a number: bytes 05 00
// 00 02 read 0x02000005.
INSTANTIATE_TEST_SUITE_P(
    Zwt, MalformedEntries,
    testing::Values(
        Malformed{"OneStrayByte", "01000003 05000000 aa", "Bad entry in KVPacket, remain size is 1 (less then 4 bytes)"},
        Malformed{"ThreeStrayBytes", "aabbcc", "Bad entry in KVPacket, remain size is 3 (less then 4 bytes)"},
        Malformed{"ShortStringWithoutLength", "05000001",
                  "Bad entry in KVPacket, too small bytes for String 4 (less then 5 bytes)"},
        Malformed{"LongStringWithoutLength", "05000002 ffffff",
                  "Bad entry in KVPacket, too small bytes for String 7 (less then 5 bytes)"},
        Malformed{"UnknownType", "01000009 00000000", "Bad entry in KVPacket unknown type for key 0x09000001"},
        Malformed{"TypeFF", "010000ff", "Bad entry in KVPacket unknown type for key 0xFF000001"},
        Malformed{"ShortStringOverruns", "05000001 0a 616263",
                  "Bad entry in KVPacket for key 0x01000005, remain size is 8 but need 15"},
        Malformed{"LongStringLengthNear4GiB", "05000002 ffffffff 61626364",
                  "Bad entry in KVPacket for key 0x02000005, remain size is 12 but need 4294967303"},
        Malformed{"LongStringLengthWrapsTo4GiB", "05000002 f8ffffff",
                  "Bad entry in KVPacket for key 0x02000005, remain size is 8 but need 4294967296"},
        Malformed{"LastU64OneByteShort", "01000003 05000000 03000005 88776655443322",
                  "Bad entry in KVPacket for key 0x05000003, remain size is 11 but need 12"},
        Malformed{"ChatIdCut", "16000006 0102030405060708",
                  "Bad entry in KVPacket for key 0x06000016, remain size is 12 but need 20"},
        Malformed{"UDInfoCut", "2a000007 09000000 11",
                  "Bad entry in KVPacket for key 0x0700002A, remain size is 9 but need 16"},
        Malformed{"CutInsideGroup", "01000000 04000005 e803", "Bad entry in KVPacket for key 0x05000004, remain size is 6 but need 12"}),
    [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

// The fixture is an ordinary local here, used for its parse(), because this is a plain TEST.
TEST(KVReader, GettersRaiseTypeMismatchNamingKeyWordAndType)
{
    zwttest::AllTypesFixture f;
    PacketPtr p = f.parse(roster("01000003 05000000"));
    KVReader r = static_cast<KVPacket&>(*p).entries();
    ASSERT_TRUE(r.valid());
    // The right getter succeeds first, so the failures below come from the type and not from a
    // damaged entry.
    EXPECT_EQ(r.getU32(), 5u);
    const struct
    {
        std::function<void()> get;
        const char* need;
    } cases[] = {
        {[&] { (void)r.getS32(); }, "S32"},         {[&] { (void)r.getU64(); }, "U64"},
        {[&] { (void)r.getS64(); }, "S64"},         {[&] { (void)r.getUINT128(); }, "UINT128"},
        {[&] { (void)r.getChatID(); }, "CHATID"},   {[&] { (void)r.getString(); }, "String"},
        {[&] {
             uint32_t a;
             uint64_t b;
             r.getUDInfo(a, b);
         },
         "UD_INFO"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(support::raisedText(c.get), std::string("KV Entry 0x03000001 type mismatch, need ") + c.need);
    // A second key shows that the number in the message is taken from the entry at hand.
    PacketPtr u32 = f.parse(roster("04000003 01000000"));
    KVReader q = static_cast<KVPacket&>(*u32).entries();
    EXPECT_EQ(support::raisedText([&] { (void)q.getU64(); }), "KV Entry 0x03000004 type mismatch, need U64");
}

TEST(KVReader, GetterWithoutValidNeverOverreads)
{
    // A string whose length runs past the data: the getter refuses it too.
    const std::string bytes = unhex("05000002 ff000000 6162");
    // The reader works on bare bytes without a packet, and the getter is called without valid()
    // before it. The entry needs 4 + 4 + 255 = 263 bytes and 10 are there.
    KVReader r(bytes.data(), bytes.size());
    EXPECT_EQ(support::raisedText([&] { (void)r.getString(); }),
              "Bad entry in KVPacket for key 0x02000005, remain size is 10 but need 263");
    // A default reader has nothing to walk: valid() answers false without raising, while a getter
    // raises.
    KVReader empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(support::raisedText([&] { (void)empty.getU32(); }),
              "Bad entry in KVPacket, remain size is 0 (less then 4 bytes)");
}

TEST(KVReader, SkipPassesWholeNestedGroupsOrOneEntry)
{
    const std::string bytes = unhex("01000000 09000003 01000000 02000000 00000000 00000000"  // group 1 { 9, group 2 {} }
                                    "07000003 07000000"                                      // value 7
                                    "00000000");                                             // stray end
    KVReader r(bytes.data(), bytes.size());
    ASSERT_TRUE(r.isGroupBegin());
    // Starting at the outer begin, skip() has to count depth: the first end closes group 2 and the
    // second closes group 1, which leaves the reader on key 7.
    r.skip();
    ASSERT_TRUE(r.valid());
    EXPECT_EQ(r.keyWord(), 0x03000007u);
    r.skip();
    ASSERT_TRUE(r.valid());
    EXPECT_TRUE(r.isGroupEnd());
    // An end without a begin counts as one entry and is passed alone.
    r.skip();
    EXPECT_FALSE(r.valid());
    // An unterminated group ends with the data.
    const std::string open = unhex("01000000 01000000 09000003 01000000");
    KVReader o(open.data(), open.size());
    // Two begins and no end: the depth never returns to zero, so the walk uses up the data,
    // without raising.
    o.skip();
    EXPECT_EQ(o.remaining(), 0u);
}

TEST(KVPacketLookups, FirstLastAndTypedForms)
{
    RosterItems p(0);
    p.addU32(5, 1);      // key 5 as U32
    p.addU64(5, 2);      // key 5 as U64
    p.addU64(5, 3);
    p.addString(6, "x");
    p.addU32(7, 9);
    p.addChatID(8, ChatID(1, 2));
    // The forms with a default take the first entry that matches both key and type, and give the
    // default when there is none.
    EXPECT_EQ(p.findU64(5, 77), 2u);   // first U64 of key 5, the U32 passed over
    EXPECT_EQ(p.findU32(5, 77), 1u);
    EXPECT_EQ(p.findU32(9, 77), 77u);
    // The form without a default does not tolerate another type under its key: the U32 stored
    // first raises. With no entry at all it gives 0.
    EXPECT_EQ(support::raisedText([&] { (void)p.findU64(5); }), "KV Entry 0x03000005 type mismatch, need U64");
    EXPECT_EQ(p.findU64(42), 0u);
    EXPECT_EQ(p.findString(6).toString(), "x");
    EXPECT_TRUE(p.findString(7).empty()); // other types of the key are passed over
    Utils::EString out;
    EXPECT_TRUE(p.findString(6, out));
    EXPECT_EQ(out.toString(), "x");
    EXPECT_EQ(support::raisedText([&] { p.findString(7, out); }), "KV Entry 0x03000007 type mismatch, need String");
    // out still holds "x" from the earlier lookup, so the next check shows that a missing key
    // empties it.
    EXPECT_FALSE(p.findString(99, out));
    EXPECT_TRUE(out.empty());
    ChatID id;
    EXPECT_TRUE(p.findChatID(8, id));
    EXPECT_EQ(id, ChatID(1, 2));
    // Key 6 holds a text; this lookup answers false for another type, where the findString() form
    // with an output raises.
    EXPECT_FALSE(p.findChatID(6, id));

    // A separate packet, because the U32 under key 5 in p would raise. Of two U64 entries this
    // form returns the later one, 3, while the form with a default returns the earlier.
    RosterItems last(0);
    last.addU64(5, 2);
    last.addU64(5, 3);
    EXPECT_EQ(last.findU64(5), 3u);
}

TEST(KVPacketLookups, SetU64OverwritesFirstOrAppends)
{
    RosterItems p(0);
    p.addU64(5, 1);
    p.addU64(5, 2);
    const uint32_t size = p.size();
    // The new value replaces the old one in place, so the size stays the same and the second entry
    // with key 5 keeps its 2.
    p.setU64(5, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(p.size(), size);
    EXPECT_EQ(zwttest::describeEntries(p),
              (std::vector<std::string>{"U64 5 18446744073709551615", "U64 5 2"}));
    p.setU64(6, 4);
    // Key 6 was absent, so an entry is appended: 4 bytes of key word and 8 of value.
    EXPECT_EQ(p.size(), size + 12);
    EXPECT_EQ(p.totalLength(), p.size());
    EXPECT_EQ(p.findU64(6, 0), 4u);
}

TEST(KVPacketWriters, EveryTypeRoundTripsWithBoundaryValues)
{
    RosterItems p(0);
    // 70000 fits neither a one-byte nor a two-byte length, so all of the four-byte length field
    // matters.
    const std::string big(70000, 'z');
    p.addU32(0xFFFFFF, std::numeric_limits<uint32_t>::max());
    p.addS32(1, std::numeric_limits<int32_t>::min());
    p.addU64(2, std::numeric_limits<uint64_t>::max());
    p.addS64(3, std::numeric_limits<int64_t>::min());
    p.addChatID(4, ChatID(~0ull, ~0ull));
    p.addUDInfo(5, ~0u, ~0ull);
    p.addString(6, "");
    p.addString(7, big);
    // The place is filled before the next writer runs, since a growing packet may move its bytes.
    char* place = p.reserveString(8, 3);
    std::memcpy(place, "abc", 3);
    p.beginGroup(9);
    p.endGroup();
    // A key number beyond 24 bits keeps its low 24 bits.
    p.addU32(0x1000001, 1);

    // Opened after the last write, so it covers every entry. The checks below follow the order of
    // the writers, and one next() too many or too few would put a getter on the wrong type.
    KVReader r = p.entries();
    ASSERT_TRUE(r.valid());
    EXPECT_EQ(r.key(), 0xFFFFFFu);
    EXPECT_EQ(r.getU32(), std::numeric_limits<uint32_t>::max());
    r.next();
    EXPECT_EQ(r.getS32(), std::numeric_limits<int32_t>::min());
    r.next();
    EXPECT_EQ(r.getU64(), std::numeric_limits<uint64_t>::max());
    r.next();
    EXPECT_EQ(r.getS64(), std::numeric_limits<int64_t>::min());
    r.next();
    // getUINT128() accepts a CHATID entry; there is no separate wire type for it in this packet.
    EXPECT_EQ(r.getUINT128(), ChatID(~0ull, ~0ull));
    r.next();
    uint32_t a;
    uint64_t b;
    r.getUDInfo(a, b);
    EXPECT_EQ(a, ~0u);
    EXPECT_EQ(b, ~0ull);
    r.next();
    EXPECT_TRUE(r.getString().empty());
    // An empty text is still a full entry in short form, 5 bytes long.
    EXPECT_EQ(r.type(), KV_STRING8);
    r.next();
    EXPECT_EQ(r.type(), KV_STRING32);
    std::string copy;
    r.getString(copy);
    EXPECT_EQ(copy, big);
    r.next();
    EXPECT_EQ(r.getStringRef().toString(), "abc");
    r.next();
    EXPECT_TRUE(r.isGroupBegin());
    EXPECT_EQ(r.key(), 9u);
    r.next();
    EXPECT_TRUE(r.isGroupEnd());
    r.next();
    // 0x1000001 loses its top bit and becomes key 1; left in place, that bit would have altered
    // the type byte.
    EXPECT_EQ(r.key(), 1u);
    r.next();
    EXPECT_FALSE(r.valid());
    EXPECT_EQ(p.totalLength(), p.size());
}

} // namespace
