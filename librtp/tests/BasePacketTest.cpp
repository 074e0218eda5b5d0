// RTP packets: the size and header boundaries of parse, each rejection with
// its log line, and packets built with init read back.

#include "Log/Log.h"
#include "RTP/BasePacket.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using RTP::BasePacket;

// A received datagram: header byte 0, then bytes to fill up to len.
struct ParseCase
{
    const char* name;
    std::vector<uint8_t> head; // the first bytes; the rest up to len are 0xAB
    // May be shorter than head, which is how the truncated cases are made: parse() is told of
    // fewer bytes than were written.
    uint32_t len;
    bool accepted;
    uint32_t payloadOffset; // when accepted
    uint32_t payloadSize;   // when accepted
    const char* logged;     // the FLT line when rejected
    int pad = -1;           // written as the last byte when not negative
};

// Builds a version 2 header with payload type 9, sequence number 1 and timestamp 160, followed by
// cc CSRC entries. The tail comes right behind them, where parse() expects an extension header.
std::vector<uint8_t> withCsrcs(uint8_t cc, std::vector<uint8_t> tail = {})
{
    std::vector<uint8_t> head{uint8_t(0x80 | cc), 9, 0, 1, 0, 0, 0, 160, 1, 2, 3, 4};
    // Grows the 12 fixed bytes by four per CSRC, so 15 of them give 72 bytes.
    head.resize(12 + 4 * cc, 0x11);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::vector<uint8_t> padded()
{
    std::vector<uint8_t> head = withCsrcs(0);
    // Sets only the padding flag; the count itself is written by the test from the case's pad.
    head[0] |= 0x20;
    return head;
}

class ParseTest : public testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseTest, AcceptsOrRejects)
{
    const ParseCase& c = GetParam();
    // Has to exist before parse() runs in order to catch its rejection line.
    support::LogCapture log(Log::FLT);
    BasePacket packet;
    std::memset(packet.data, 0xAB, sizeof packet.data);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!c.head.empty())
        std::memcpy(packet.data, c.head.data(), c.head.size());
    if (c.pad >= 0)
        packet.data[c.len - 1] = uint8_t(c.pad);
    // A marker value that no case expects as a payload size, so a rejected parse that wrote to the
    // field would show.
    packet.payloadSize = 7777;

    ASSERT_EQ(packet.parse(c.len), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(packet.size, c.len);
        EXPECT_EQ(packet.payload - packet.data, c.payloadOffset);
        EXPECT_EQ(packet.payloadSize, c.payloadSize);
        EXPECT_TRUE(log.lines().empty());
    } else {
        EXPECT_EQ(packet.payloadSize, 7777u) << "a rejection leaves the view";
        // ElementsAre demands exactly one line, so a second message for the same rejection would
        // fail as well.
        EXPECT_THAT(log.messagesAt("FLT"), testing::ElementsAre(c.logged));
    }
}

// Most cases sit on a limit or one step beyond it. 1499 is the largest length accepted and leaves
// 1499 - 12 = 1487 payload bytes. ExtensionTwoWords needs 12 + 4 for the CSRC, 4 for the extension
// header and 8 for its words, 28 in total, and ExtensionCut offers 27. Heads shorter than len are
// continued by the 0xAB fill.
const ParseCase kParseCases[] = {
    {"Header12", withCsrcs(0), 12, true, 12, 0, ""},
    {"Small11", withCsrcs(0), 11, false, 0, 0, "RTP packet too small 11"},
    {"Empty", {}, 0, false, 0, 0, "RTP packet too small 0"},
    {"Largest1499", withCsrcs(0), 1499, true, 12, 1487, ""},
    {"Full1500", withCsrcs(0), 1500, false, 0, 0, "RTP packet too large 1500"},
    {"Version1", {0x40}, 12, false, 0, 0, "Bad RTP packet version 1"},
    {"Version0", {0x00}, 20, false, 0, 0, "Bad RTP packet version 0"},
    {"Csrc15", withCsrcs(15), 72, true, 72, 0, ""},
    {"Csrc15Short", withCsrcs(15), 71, false, 0, 0, "RTP packet too small 71 for 15 CSSRC records"},
    {"ExtensionEmpty", [] { auto h = withCsrcs(0, {0xBE, 0xDE, 0, 0}); h[0] |= 0x10; return h; }(), 20, true, 16, 4, ""},
    {"ExtensionTwoWords", [] { auto h = withCsrcs(1, {0xBE, 0xDE, 0, 2}); h[0] |= 0x10; return h; }(), 28, true, 28, 0, ""},
    {"ExtensionCut", [] { auto h = withCsrcs(1, {0xBE, 0xDE, 0, 2}); h[0] |= 0x10; return h; }(), 27, false, 0, 0, "RTP packet too small 27 for 28 EXT header"},
    {"ExtensionHeaderCut", [] { auto h = withCsrcs(0); h[0] |= 0x10; return h; }(), 14, false, 0, 0, "RTP packet too small 14 for 16 EXT header"},
    // 20 bytes, 8 after the header; a pad count of 8 leaves nothing, 9 is too many.
    {"PaddingAll", padded(), 20, true, 12, 0, "", 8},
    {"PaddingSome", padded(), 20, true, 12, 5, "", 3},
    {"PaddingTooMuch", padded(), 20, false, 0, 0, "RTP packet too small 20 for 0 CSSRC records and 9 padding", 9},
};

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Boundaries, ParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(BasePacketTest, InitBuildsTheG722FrameAndParsesBack)
{
    BasePacket packet;
    packet.init(9, 0x11223344, 160);
    // Sequence number and timestamp are set after init(), which zeroes both.
    packet.setSequence(0xFFFF);
    packet.setTimestamp(0xA0B0C0D0);
    std::memset(packet.payload, 0x5A, packet.payloadSize);

    EXPECT_EQ(packet.size, 172u);
    // Every multi-byte field has distinct bytes or its maximum value, so swapped byte order in the
    // timestamp or SSRC would show.
    const uint8_t header[12] = {0x80, 0x09, 0xFF, 0xFF, 0xA0, 0xB0, 0xC0, 0xD0, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(0, std::memcmp(packet.data, header, 12));

    BasePacket received;
    // Copies just the bytes that would be sent, so the receiver has to work out its view from them
    // alone.
    std::memcpy(received.data, packet.data, packet.size);
    ASSERT_TRUE(received.parse(packet.size));
    EXPECT_EQ(received.payload, received.data + 12);
    EXPECT_EQ(received.payloadSize, 160u);
    EXPECT_EQ(received.extension, nullptr);
    EXPECT_EQ(received.payloadType(), 9);
    EXPECT_EQ(received.sequence(), 0xFFFF);
    EXPECT_EQ(received.timestamp(), 0xA0B0C0D0u);
    EXPECT_EQ(received.ssrc(), 0x11223344u);
}

TEST(BasePacketTest, InitClearsMarkerAndMasksPayloadType)
{
    BasePacket packet;
    packet.init(9, 1, 0);
    // Gives the second init() a marker and a sequence number to clear.
    packet.setMarker(true);
    packet.setSequence(7);
    packet.init(0xE5, 1, 20); // 0xE5 & 0x7F = 101
    EXPECT_FALSE(packet.marker());
    EXPECT_EQ(packet.payloadType(), 101);
    EXPECT_EQ(packet.sequence(), 0);
    packet.setPayloadSize(4);
    // The packet shrinks from 12 + 20 = 32 to 12 + 4 = 16 bytes.
    EXPECT_EQ(packet.size, 16u);
    EXPECT_EQ(packet.payloadSize, 4u);
}

TEST(BasePacketTest, CopyPointsIntoItsOwnBytes)
{
    BasePacket packet;
    // 0x91 means version 2, an extension and one CSRC. The CSRC lies at 12, the extension header
    // with zero words at 16, and the single payload byte 42 at 20.
    const uint8_t bytes[] = {0x91, 9, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0xBE, 0xDE, 0, 0, 42};
    std::memcpy(packet.data, bytes, sizeof bytes);
    ASSERT_TRUE(packet.parse(sizeof bytes));
    const BasePacket copy(packet);
    // Compared with the copy's own data: pointers taken over unchanged would still lead into
    // packet and fail here.
    EXPECT_EQ(copy.extension, copy.data + 16);
    EXPECT_EQ(copy.payload, copy.data + 20);
    EXPECT_EQ(copy.payload[0], 42);
    EXPECT_EQ(copy.csrc(0), 4u);
}

} // namespace
