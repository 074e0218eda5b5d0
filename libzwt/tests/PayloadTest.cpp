// Payload records: writers emit only set fields in their order, readers take
// the listed keys back, pass unknown ones, and honour their group rules.
#include "ZwtTestUtil.h"

#include "Log/Log.h"
#include "support/LogCapture.h"

#include "ZWT/Blob.h"
#include "ZWT/CallInfo.h"
#include "ZWT/ChatMessageInfo.h"
#include "ZWT/ConfInviteInfo.h"
#include "ZWT/GuestInfo.h"
#include "ZWT/LoginInfo.h"
#include "ZWT/MeetingInfo.h"
#include "support/TestSupport.h"

#include <cstring>

using namespace ZWT;
using namespace ZWT::PKT;
using Lines = std::vector<std::string>;

namespace {

class Payload : public testing::Test, public zwttest::AllTypesFixture
{
protected:
    // The packet as the receiver gets it.
    template <class P>
    RefObj::Ptr<P> received(const BasePacket& sent)
    {
        // Goes through plain bytes, so the result is a separate packet object from the one sent.
        // detach() hands the packet from p to the returned pointer. The static_cast is unchecked:
        // P must be the class of the packet sent.
        PacketPtr p = parse(zwttest::bytesOf(sent));
        return RefObj::Ptr<P>(static_cast<P*>(p.detach()));
    }
};

// Labels such as t57 name the key the text is written under, so a value that lands under the wrong
// key is visible in the entry list.
ChatMessageInfo fullMessage()
{
    ChatMessageInfo m;
    m.valueA = 0xA;
    m.valueB = ~0ull;
    m.text = "t15";
    m.text57 = "t57";
    m.text16 = "t16";
    m.text17 = "t17";
    m.text64 = "t64";
    m.firstPartyFlag = true;
    m.firstPartyUid = 1;
    m.firstText1 = "f1";
    m.firstText2 = "f2";
    m.secondPartyFlag = true;
    m.secondPartyUid = 2;
    m.secondText1 = "s1";
    m.secondText2 = "s2";
    m.items58 = "itm";
    m.items105 = "i105";
    m.text170 = "t170";
    m.text40 = "t40";
    m.text69 = "t69";
    m.text70 = "t70";
    m.value216 = 216;
    return m;
}

TEST_F(Payload, ChatMessageInfoWritesInOrderAndReadsBack)
{
    const ChatMessageInfo m = fullMessage();
    // The expected capacity is computed from textBytes(), so a field that is written but not
    // counted there could make the packet outgrow its buffer, which the capacity check below would
    // show.
    ChatMessage sent(ChatID(1, 2), 3, m);
    EXPECT_EQ(sent.flags(), FLAG_FIRST_PARTY | FLAG_SECOND_PARTY);
    EXPECT_EQ(zwttest::describeEntries(sent),
              (Lines{"STR8 15 t15", "STR8 57 t57", "STR8 16 t16", "STR8 31 f1", "STR8 32 f2", "STR8 33 s1",
                     "STR8 34 s2", "STR8 17 t17", "STR8 64 t64", "STR8 69 t69", "STR8 70 t70", "STR8 40 t40",
                     "STR8 58 itm", "STR8 105 i105", "STR8 170 t170", "U32 216 216"}));
    // The capacity estimate held: the packet never reallocated.
    EXPECT_EQ(sent.capacity(), 16 + 80 + m.textBytes() + 136);

    auto back = received<ChatMessage>(sent);
    ChatMessageInfo r;
    r.readPacket(*back);
    EXPECT_EQ(r.valueA, m.valueA);
    EXPECT_EQ(r.valueB, m.valueB);
    EXPECT_EQ(r.firstPartyUid, 1u);
    EXPECT_EQ(r.secondPartyUid, 2u);
    EXPECT_TRUE(r.firstPartyFlag);
    EXPECT_TRUE(r.secondPartyFlag);
    // Member pointers let one loop cover all fifteen texts. A new text field needs a row here and
    // a value in fullMessage.
    const std::pair<Utils::EString ChatMessageInfo::*, const char*> texts[] = {
        {&ChatMessageInfo::text, "t15"},        {&ChatMessageInfo::text57, "t57"},
        {&ChatMessageInfo::text16, "t16"},      {&ChatMessageInfo::text17, "t17"},
        {&ChatMessageInfo::text64, "t64"},      {&ChatMessageInfo::firstText1, "f1"},
        {&ChatMessageInfo::firstText2, "f2"},   {&ChatMessageInfo::secondText1, "s1"},
        {&ChatMessageInfo::secondText2, "s2"},  {&ChatMessageInfo::items58, "itm"},
        {&ChatMessageInfo::items105, "i105"},   {&ChatMessageInfo::text170, "t170"},
        {&ChatMessageInfo::text40, "t40"},      {&ChatMessageInfo::text69, "t69"},
        {&ChatMessageInfo::text70, "t70"},
    };
    for (const auto& [field, want] : texts)
        EXPECT_EQ((r.*field).toString(), want);
    EXPECT_EQ(r.value216, 216u);
}

// A party flag alone sets its header flag without adding an entry, so the size stays at 16 + 80 =
// 96 bytes.
TEST_F(Payload, EmptyChatMessageInfoWritesNoEntriesButFixedFields)
{
    ChatMessageInfo m;
    m.valueA = 5;
    m.secondPartyFlag = true;
    ChatMessage sent(ChatID(1, 2), 3, m);
    EXPECT_EQ(sent.size(), 96u);
    EXPECT_EQ(sent.valueA(), 5u);
    EXPECT_EQ(sent.flags(), FLAG_SECOND_PARTY);
}

TEST_F(Payload, ChatMessageInfoPassesUnknownKeysAndRaisesOnMistypedOnes)
{
    ChatMessage sent(ChatID(1, 2), 3, 0);
    sent.addString(35, "call");   // accepted and dropped
    sent.addU64(999, 1);          // unknown: passed over
    sent.beginGroup(4);           // a marker in a whole-packet read: passed over
    sent.addString(15, "last");
    support::LogCapture log(Log::PNC | Log::DBG);
    ChatMessageInfo r;
    auto kept1 = received<ChatMessage>(sent);
    r.readPacket(*kept1);
    EXPECT_EQ(r.text.toString(), "last");
    // The logged number has the value type in the top byte and the key below it: 999 is 0x3E7, and
    // with type byte 5 for a 64-bit integer that gives 0x050003E7. The group marker has type byte
    // 0 and the group number 4.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DBG ZWT:: skip KN_TO_CALLID in chat message",
                                                     "PNC Ignore KV Entry 0x050003E7 in chat message info",
                                                     "PNC Ignore KV Entry 0x00000004 in chat message info"}));

    // A known key with the wrong type is an error rather than something to skip. Key 15 is 0x0F
    // and a 32-bit integer has type byte 3, hence 0x0300000F.
    ChatMessage bad(ChatID(1, 2), 3, 0);
    bad.addU32(15, 1);
    EXPECT_EQ(support::raisedText([&] { ChatMessageInfo().readPacket(*received<ChatMessage>(bad)); }),
              "KV Entry 0x0300000F type mismatch, need String");
}

// Items are packed without padding as a 4-byte and an 8-byte little-endian value, so two items
// take 24 bytes. With xyz appended the text has 27 bytes and still gives two items; 11 bytes are
// one short of an item and give none.
TEST(MentionItems, TwelveByteItemsAreU32ThenU64AndBoundedByTheText)
{
    std::string bytes;
    writeMentionItems({{7, 0x0102030405060708ull}, {~0u, ~0ull}}, bytes);
    EXPECT_EQ(zwttest::hexOf(bytes), "07000000" "0807060504030201" "ffffffff" "ffffffffffffffff");
    bytes += "xyz"; // a partial item is ignored
    std::vector<MentionItem> items;
    readMentionItems(Utils::EString(bytes), items);
    EXPECT_EQ(items, (std::vector<MentionItem>{{7, 0x0102030405060708ull}, {~0u, ~0ull}}));
    items.clear();
    readMentionItems(Utils::EString(bytes.data(), 11), items);
    EXPECT_TRUE(items.empty());
}

// entries is the exact list expected in the sent packet, and the test also derives from it whether
// the second record was written.
struct TransactionCase
{
    // Becomes part of the test name, so it must be unique and consist of characters GoogleTest
    // accepts there.
    const char* name;
    const char* secondText;
    const char* secondText16;
    const char* secondText57;
    Lines entries;
};

// Test names and failure messages show the case's name only.
void PrintTo(const TransactionCase& c, std::ostream* os)
{
    *os << c.name;
}

class Transactions : public testing::TestWithParam<TransactionCase>, public zwttest::AllTypesFixture
{
};

// A second record is written when text or text16 is set; text57 alone is not enough. With
// OnlyText57 the x is dropped, no group end is written and the second record reads back without
// texts. In the Text case the same x follows the group end under key 57.
TEST_P(Transactions, SecondRecordFollowsAGroupEndOnlyWhenItHasText)
{
    ChatTransactionInfo t;
    t.first.text = "one";
    t.first.firstPartyUid = 9;
    t.second.text = GetParam().secondText;
    t.second.text16 = GetParam().secondText16;
    t.second.text57 = GetParam().secondText57;
    ChatTransaction sent(ChatID(1, 2), 3, t);
    EXPECT_EQ(zwttest::describeEntries(sent), GetParam().entries);

    PacketPtr p = parse(zwttest::bytesOf(sent));
    ChatTransactionInfo r;
    r.read(static_cast<AMessage&>(*p));
    EXPECT_EQ(r.first.text.toString(), "one");
    EXPECT_EQ(r.first.firstPartyUid, 9u);
    EXPECT_EQ(r.second.firstPartyUid, 9u); // both take the fixed fields
    // More than one entry means that the second record went out. Otherwise its texts must read
    // back empty even where the case set one.
    const bool written = GetParam().entries.size() > 1;
    EXPECT_EQ(r.second.text.toString(), written ? GetParam().secondText : "");
    EXPECT_EQ(r.second.text57.toString(), written ? GetParam().secondText57 : "");
}

INSTANTIATE_TEST_SUITE_P(Zwt, Transactions,
                         testing::Values(TransactionCase{"OnlyText57", "", "", "x", {"STR8 15 one"}},
                                         TransactionCase{"Text", "two", "", "x",
                                                         {"STR8 15 one", "END", "STR8 15 two", "STR8 57 x"}},
                                         TransactionCase{"Text16", "", "j", "",
                                                         {"STR8 15 one", "END", "STR8 16 j"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Payload, ConfInviteSkipsZeroChatIdAndPassesKey39)
{
    ConfInviteInfo in;
    in.text3 = "a";
    in.text106 = "b";
    in.value44 = 44;
    CnfInvite sent(ChatID(1, 2), 3, 0);
    // confChatId is still zero here, so the list below has no entry for it.
    in.write(sent);
    EXPECT_EQ(zwttest::describeEntries(sent), (Lines{"STR8 3 a", "STR8 106 b", "U64 44 44"}));

    in.confChatId = ChatID(5, 6);
    CnfInvite withChat(ChatID(1, 2), 3, 0);
    in.write(withChat);
    // Key 39 is accepted without a log line, unlike key 40 further down, which is reported as
    // ignored: 40 is 0x28, giving 0x03000028.
    withChat.addU32(39, 1);
    support::LogCapture log(Log::PNC);
    ConfInviteInfo r;
    auto kept2 = received<CnfInvite>(withChat);
    r.read(*kept2);
    EXPECT_EQ(r.confChatId, ChatID(5, 6));
    EXPECT_EQ(r.value44, 44u);
    EXPECT_EQ(r.text106.toString(), "b");
    EXPECT_TRUE(log.lines().empty());
    withChat.addU32(40, 1);
    auto again = received<CnfInvite>(withChat);
    ConfInviteInfo().read(*again);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"PNC Ignore KV Entry 0x03000028 in ConfInvite"});
}

// The name is overwritten by each later name key, so n under key 26 gives way to a under 31 and
// 33. The order of the write calls therefore decides the result.
TEST_F(Payload, GuestInfoLaterNameKeyWins)
{
    GuestJoined sent(ChatID(1, 2), 3, 4, 0);
    GuestInfo g;
    g.name = "n";
    g.value66 = 6;
    g.write(sent);
    EXPECT_EQ(zwttest::describeEntries(sent), (Lines{"STR8 26 n", "U64 66 6"}));
    NamePair pair{"a", ""};
    pair.writeFirst(sent);
    pair.writeSecond(sent);
    sent.addString(34, "second");
    GuestInfo r;
    auto kept3 = received<GuestJoined>(sent);
    r.read(*kept3);
    EXPECT_EQ(r.name, "a"); // 26, then 31, then 33
    EXPECT_EQ(r.secondName, "second");
    EXPECT_EQ(r.value66, 6u);

    GuestInfo assigned;
    assigned.assign({"x", "y", 65});
    EXPECT_EQ(assigned.name, "x");
    EXPECT_EQ(assigned.secondName, "y");
    EXPECT_EQ(assigned.value65, 65u);
}

// Compares two ways to read a packet with a marker in the middle. A nested read ends at the first
// marker, so the subject is s. A whole read goes on past it, so the later subject under the same
// key 14 replaces the first, while value147, which occurs once, stays.
TEST_F(Payload, MeetingInfoNestedStopsAfterTheFirstMarker)
{
    MeetingPacket sent(1, 2, 0);
    MeetingInfo first;
    first.subject = "s";
    first.value147 = 147;
    first.value156 = 156;
    first.write(sent);
    sent.endGroup();
    sent.addString(14, "second");
    EXPECT_EQ(zwttest::describeEntries(sent), (Lines{"STR8 14 s", "U32 147 147", "U64 156 156", "END", "STR8 14 second"}));

    auto back = received<MeetingPacket>(sent);
    KVReader r = back->entries();
    MeetingInfo nested;
    // The read advances the caller's own cursor, so the next record can be read from where this
    // one ended.
    nested.read(r, true);
    EXPECT_EQ(nested.subject.toString(), "s");
    EXPECT_EQ(nested.value156, 156u);
    ASSERT_TRUE(r.valid());
    EXPECT_EQ(r.key(), 14u); // the cursor stands behind the marker

    MeetingInfo whole;
    whole.readPacket(*back);
    EXPECT_EQ(whole.subject.toString(), "second");
    EXPECT_EQ(whole.value147, 147u);
}

TEST_F(Payload, LoginInfoReadsEveryKeyAndTheUserDataList)
{
    LoginInfo in;
    in.option77 = 77;
    in.account = "acc";
    in.credential = "cred";
    in.accessToken = "tok";
    in.clientVersion = "v";
    in.device.text55 = "d55";
    Login sent(0);
    in.write(sent);
    EXPECT_EQ(sent.loginFlags(), 0u);
    // The values are 1000 + i, so index 19 has to hold 1019 if count and order are kept.
    for (uint32_t i = 0; i < 20; ++i)
        sent.addUDInfo(42, i, 1000 + i);
    sent.addU32(1234, 0);

    LoginInfo r;
    auto kept4 = received<Login>(sent);
    r.read(*kept4);
    EXPECT_FALSE(r.loginFlag);
    EXPECT_EQ(r.option77, 77u);
    EXPECT_EQ(r.account.toString(), "acc");
    EXPECT_EQ(r.credential.toString(), "cred");
    EXPECT_EQ(r.accessToken.toString(), "tok");
    EXPECT_EQ(r.clientVersion.toString(), "v");
    EXPECT_EQ(r.device.text55.toString(), "d55");
    ASSERT_EQ(r.userData.size(), 20u);
    EXPECT_EQ(r.userData[19].key, 19u);
    EXPECT_EQ(r.userData[19].value, 1019u);

    // DeviceInfo travels both inside a login and alone in a UserDevice packet, so a change to its
    // keys concerns both.
    UserDevice device(1, 0);
    in.device.write(device);
    DeviceInfo d;
    auto kept5 = received<UserDevice>(device);
    d.read(*kept5);
    EXPECT_EQ(d.text55.toString(), "d55");
    EXPECT_TRUE(d.text52.empty());
}

TEST_F(Payload, CallRecordsRoundTripAndWriteInOrder)
{
    PhoneCallInfo call;
    call.value132 = 1;
    call.value177 = 2;
    call.text120 = "a";
    call.chatId = ChatID(3, 4);
    call.text138 = "z";
    PhoneCall p(1, 1, 0, 0);
    call.write(p);
    // The order is that of the writer, not of the key numbers. The chat id takes 16 bytes with
    // each half little-endian, so 3 and 4 appear as 03 and 04, each followed by seven zero bytes.
    EXPECT_EQ(zwttest::describeEntries(p), (Lines{"U64 132 1", "U32 177 2", "STR8 120 a",
                                                 "CHATID 22 03000000000000000400000000000000", "STR8 138 z"}));
    PhoneCallInfo callBack;
    auto kept6 = received<PhoneCall>(p);
    callBack.read(*kept6);
    EXPECT_EQ(callBack.chatId, ChatID(3, 4));
    EXPECT_EQ(callBack.text138.toString(), "z");

    // The initialisers go by position, so a new member in the middle of the struct would shift
    // them. The texts equal their key numbers, which makes a shifted one stand out in the list
    // below.
    PhoneCallMemberInfo member{9, 8, 7, 6, "136", "137", "131", "140"};
    CallMessage cm(5, 0);
    member.write(cm);
    EXPECT_EQ(zwttest::describeEntries(cm), (Lines{"U64 132 9", "U64 145 8", "U64 199 7", "U32 177 6", "STR8 136 136",
                                                  "STR8 137 137", "STR8 131 131", "STR8 140 140"}));
    PhoneCallMemberInfo memberBack;
    auto kept7 = received<CallMessage>(cm);
    memberBack.read(*kept7);
    EXPECT_EQ(memberBack.text140.toString(), "140");

    // The fourth text is empty and leaves no entry between 120 and 131.
    StartCallInfo start{121, "40", "120", "", "131", "168"};
    PhoneCall sp(1, 1, 0, 0);
    start.write(sp);
    EXPECT_EQ(zwttest::describeEntries(sp),
              (Lines{"U32 121 121", "STR8 40 40", "STR8 120 120", "STR8 131 131", "STR8 168 168"}));

    TransferCallInfo transfer{37, "71"};
    PhoneCall tp(2, 0, 0, 0);
    transfer.write(tp);
    TransferCallInfo transferBack;
    auto kept8 = received<PhoneCall>(tp);
    transferBack.read(*kept8);
    EXPECT_EQ(transferBack.targetUid, 37u);
    EXPECT_EQ(transferBack.targetNumber.toString(), "71");

    MemberCallInfo mc{65, "71", "3", 121, "45"};
    PhoneCall mp(3, 0, 0, 0);
    mc.write(mp);
    EXPECT_EQ(zwttest::describeEntries(mp),
              (Lines{"U64 65 65", "STR8 71 71", "STR8 3 3", "U32 121 121", "STR8 45 45"}));
}

TEST_F(Payload, ClassReadersTakeTheirKeys)
{
    Error e(7, "m", "d");
    e.addU64(99, 1); // unknown: logged and passed
    Error::Record rec;
    auto errorBack = received<Error>(e);
    errorBack->read(rec);
    EXPECT_EQ(rec.code, 7u);
    EXPECT_EQ(rec.message.toString(), "m");
    EXPECT_EQ(rec.detail.toString(), "d");

    RoomUpdate u(ChatID(1, 2), 3, 0);
    u.addString(14, "subject");
    // Longer than an 8-bit length can express, so the reader has to handle the longer string form
    // too.
    u.addString(64, std::string(300, 's'));
    std::string subject, second;
    // The temporary packet lives until the end of this statement. The results are std::string
    // objects with their own storage, so they stay valid after it.
    received<RoomUpdate>(u)->readTexts(subject, second);
    EXPECT_EQ(subject, "subject");
    EXPECT_EQ(second, std::string(300, 's'));

    MessageUserData md(ChatID(1, 2), 3, Utils::EString("ud"));
    Utils::EString text;
    auto mdBack = received<MessageUserData>(md);
    mdBack->readText(text);
    EXPECT_EQ(text.toString(), "ud");

    // Sets up two groups for a reader that takes one group per call. The first has another key in
    // front of the chat id, which has to be passed over; the second holds a zero id.
    ResolveRequest rr(0);
    rr.addU64(4, 1);
    rr.addChatID(22, ChatID(8, 9));
    rr.endGroup();
    rr.addChatID(22, ChatID(0, 0));
    rr.endGroup();
    auto back = received<ResolveRequest>(rr);
    KVReader cursor = back->entries();
    ChatID id;
    EXPECT_TRUE(ResolveRequest::readChatID(cursor, id));
    EXPECT_EQ(id, ChatID(8, 9));
    ChatID zero;
    // A zero id gives false, yet its group is consumed too, which leaves the cursor at the end.
    EXPECT_FALSE(ResolveRequest::readChatID(cursor, zero));
    EXPECT_FALSE(cursor.valid());
}

// Length 0 gives null even with a data pointer, so callers must test for null before using a blob.
// A blob is released with freeBlob, which also accepts null.
TEST(Blobs, LengthZeroIsNullOtherwiseLengthAndBytes)
{
    EXPECT_EQ(makeBlob(0, "x"), nullptr);
    Blob* b = makeBlob(3, "abc");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, 3u);
    EXPECT_EQ(std::string(b->data(), 3), "abc");
    freeBlob(b);
    freeBlob(nullptr);
}

} // namespace
