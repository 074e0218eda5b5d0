// Chat ids, timestamps, text tags and the library version.
#include "ZwtTestUtil.h"

#include "Log/Log.h"
#include "support/LogCapture.h"

#include "Utils/AppVersion.h"
#include "ZWT/ChatID.h"
#include "ZWT/LibVersion.h"
#include "ZWT/TextTags.h"
#include "ZWT/Timestamp.h"

using namespace ZWT;

namespace {

TEST(ChatIDs, KindsHalvesAndTextForms)
{
    // Byte 7 is the top byte of first(), since both halves are read little-endian. The group id
    // and the private id below differ only there, 1F against 0F, which makes kind() 1 or 0.
    const ChatID group = ChatID::fromBytes(zwttest::unhex("010203040506071F 1112131415161718").data());
    EXPECT_EQ(group.kind(), 1u);
    EXPECT_TRUE(group.isGroup());
    EXPECT_EQ(group.first(), 0x1F07060504030201ull);
    EXPECT_EQ(group.second(), 0x1817161514131211ull);
    EXPECT_EQ(group.toHex(), "010203040506071F1112131415161718");
    const ChatID priv = ChatID::fromBytes(zwttest::unhex("010203040506070F 1112131415161718").data());
    EXPECT_EQ(priv.kind(), 0u);
    EXPECT_FALSE(priv.isGroup());
    EXPECT_TRUE(zeroChatID.isZero());
    EXPECT_FALSE(priv.isZero());

    // The capture must exist before the parsing starts. The list compared at the end holds the
    // three refusals only, so the lower-case id has to parse without logging.
    support::LogCapture log(Log::PNC);
    EXPECT_EQ(parseChatID("010203040506071f1112131415161718"), group);
    EXPECT_TRUE(parseChatID("010203040506071F111213141516171").isZero());   // 31 digits
    EXPECT_TRUE(parseChatID("010203040506071F11121314151617181").isZero()); // 33 digits
    EXPECT_TRUE(parseChatID("010203040506071Z1112131415161718").isZero());  // no hex digit
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"PNC Bad Chat ID string [010203040506071F111213141516171]",
                                                     "PNC Bad Chat ID string [010203040506071F11121314151617181]",
                                                     "PNC Bad Chat ID string [010203040506071Z1112131415161718]"}));
}

TEST(ChatIDs, PrivateAndNewGroupIds)
{
    // The smaller user id goes first whatever the argument order, so both sides get the same chat
    // id. The top bit of 0xF000000000000009 is set: a signed comparison would take it as negative
    // and put it before 5.
    const ChatID p = ChatID::privateChat(0xF000000000000009ull, 5);
    EXPECT_EQ(p.first(), 5u);
    EXPECT_EQ(p.second(), 0xF000000000000009ull);
    EXPECT_EQ(ChatID::privateChat(5, 0xF000000000000009ull), p);
    EXPECT_EQ(p.peer(5), 0xF000000000000009ull);
    EXPECT_EQ(p.peer(0xF000000000000009ull), 5u);

    // Both ids carry 77 in second(), so what keeps them apart must lie in first().
    const ChatID a = newChatID(77);
    const ChatID b = newChatID(77);
    EXPECT_EQ(a.kind(), 1u);
    EXPECT_EQ(a.second(), 77u);
    EXPECT_NE(a, b);
}

TEST(Timestamps, PrintHighDotLow)
{
    EXPECT_EQ(Timestamp(0x0000000500000006ull).toString(), "5.6");
    // With all bits set, a half printed as signed would give -1.
    EXPECT_EQ(Timestamp(~0ull).toString(), "4294967295.4294967295");
}

// Builds a 10-byte head (size at 0, tag at 2, zeros at 4 to 7, data offset at 8) and appends the
// data. Size and offset are written as given, never checked against the data, so that callers can
// make malformed records.
std::string record(uint16_t size, uint16_t tag, uint16_t dataOffset, const std::string& data)
{
    std::string r(10, '\0');
    Utils::storeLE(r.data(), size);
    Utils::storeLE(r.data() + 2, tag);
    Utils::storeLE(r.data() + 8, dataOffset);
    return r + data;
}

TEST(TextTagsWalk, ReadsRecordsAndEndsOnMalformedOnes)
{
    // The sizes add up to 14 + 12 + 12 = 38 bytes. next() returns what is left after its step: 38
    // - 14 = 24, then 12, then 0.
    const std::string bytes = record(14, 1, 10, "abcd") + record(12, 2, 12, "xy") + record(12, 3, 13, "zz");
    TextTags t(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(t.getString().toString(), "abcd");
    EXPECT_EQ(t.next(), 24u);
    EXPECT_EQ(t.tag(), 2u);
    EXPECT_TRUE(t.getString().empty()); // data offset at the end: empty data
    EXPECT_EQ(t.next(), 12u);
    EXPECT_TRUE(t.getString().empty()); // offset beyond the record
    EXPECT_EQ(t.next(), 0u);
    EXPECT_EQ(t.next(), 0u);

    // A record size below its head would never advance; one beyond the data
    // would stand still: both end the walk at once, and neither gives data
    // (a size below 12 has no room for the data offset it would read).
    struct BadRecord
    {
        uint16_t size;
        uint16_t dataOffset;
        const char* why;
    };
    const BadRecord badRecords[] = {
        {0, 10, "size 0"},
        {7, 0, "size below the head, data offset inside it"},
        {200, 10, "size beyond the data"},
    };
    for (const BadRecord& r : badRecords) {
        SCOPED_TRACE(r.why);
        // Ten bytes of head and eight of data make 18, so a size of 200 runs past the end.
        const std::string bad = record(r.size, 9, r.dataOffset, "abcdefgh");
        TextTags b(bad.data(), static_cast<uint32_t>(bad.size()));
        EXPECT_EQ(b.getString().toString(), "");
        EXPECT_EQ(b.next(), 0u);
        EXPECT_EQ(b.remaining(), 0u);
        EXPECT_EQ(b.next(), 0u);
    }
    // Fewer than 8 bytes: nothing happens.
    TextTags small(bytes.data(), 7);
    // The 7 bytes left are returned unchanged, unlike the 0 after a malformed record.
    EXPECT_EQ(small.next(), 7u);
    EXPECT_TRUE(small.getString().empty());
}

TEST(LibraryVersion, RegistersCommonThenZwt64)
{
    Utils::AppVersion app("robot", 1, 0, 0);
    registerLibVersion(app);
    ASSERT_EQ(app.libraries().size(), 2u);
    EXPECT_EQ(app.libraries()[0].name, "Lib common");
    EXPECT_EQ(app.libraries()[1].name, "Lib zwt64");
    EXPECT_EQ(app.libraries()[1].version.toString(), "0.52.0");
}

} // namespace
