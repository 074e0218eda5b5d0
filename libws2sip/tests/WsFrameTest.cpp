// Frame encoding: the three length forms, the header bits, masking with
// fresh random keys, and the masking routine against a byte-wise reference.

#include "Protocols/WEBSocket.h"
#include "Protocols/WSFrame.h"
#include "Utils/Buffer.h"
#include "WsTestSocket.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using Protocols::WEBSocket;
namespace WSFrame = Protocols::WSFrame;

// Returns the frame by pointer and size, because headers and payloads may hold zero bytes.
std::string encode(bool fin, unsigned opcode, bool mask, const std::string& payload)
{
    Utils::Buffer buffer;
    WEBSocket::encodeFrame(buffer, fin, opcode, mask, payload.data(), uint32_t(payload.size()));
    return std::string(buffer.data(), buffer.size());
}

struct HeaderCase
{
    size_t length;
    std::string header; // unmasked
};

TEST(WsFrameEncode, UsesTheShortestLengthFormAndMasksWithTheKeyItWrites)
{
    // The lengths sit on both sides of each limit: 125 still fits the second byte, 126 and 65535
    // take the marker 0x7E and two bytes, 65536 takes 0x7F and eight, high byte first. The
    // explicit string sizes keep the zero bytes, at which the literals would otherwise be cut.
    const HeaderCase cases[] = {
        {0, std::string("\x82\x00", 2)},
        {125, std::string("\x82\x7D", 2)},
        {126, std::string("\x82\x7E\x00\x7E", 4)},
        {65535, std::string("\x82\x7E\xFF\xFF", 4)},
        {65536, std::string("\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& c : cases) {
        const std::string payload = wstest::pattern(c.length, 1);
        EXPECT_EQ(encode(true, WSFrame::BINARY, false, payload), c.header + payload) << c.length;

        const std::string masked = encode(true, WSFrame::BINARY, true, payload);
        ASSERT_EQ(masked.size(), c.header.size() + 4 + c.length) << c.length;
        std::string header = c.header;
        // Masking sets the top bit of the length byte, so 0x7D becomes 0xFD; the length itself is
        // unchanged.
        header[1] = char(header[1] | 0x80);
        EXPECT_EQ(masked.substr(0, header.size()), header) << c.length;
        // The key is random, so it is read from the frame, right after the header, and the
        // expected frame is rebuilt with it.
        const auto* key = reinterpret_cast<const uint8_t*>(masked.data() + header.size());
        EXPECT_EQ(masked, wstest::frameBytes(true, WSFrame::BINARY, payload, key)) << c.length;
    }
}

TEST(WsFrameEncode, FinAndOpcodeBits)
{
    // The literal is split because "a" is a hex digit: written together, \x01a would be one
    // escape.
    EXPECT_EQ(encode(false, WSFrame::TEXT, false, "a"), std::string("\x01\x01" "a", 3));
    EXPECT_EQ(encode(false, WSFrame::CONTINUATION, false, "a"), std::string("\x00\x01" "a", 3));
    EXPECT_EQ(encode(true, WSFrame::PING, false, ""), std::string("\x89\x00", 2));
    // Only the low four bits of the opcode are written: no reserved bit.
    EXPECT_EQ(encode(true, 0x1A, false, ""), std::string("\x8A\x00", 2));
}

TEST(WsFrameEncode, EveryMaskedFrameHasAFreshKey)
{
    std::set<std::string> keys;
    // The nine-byte text has a two-byte header, so the key is bytes 2 to 5.
    for (int i = 0; i < 256; ++i)
        keys.insert(encode(true, WSFrame::TEXT, true, "same text").substr(2, 4));
    // 256 draws of 32 random bits: a repeat is a one in 130000 event.
    EXPECT_GE(keys.size(), 255u);
}

TEST(WsFrameMask, MatchesTheBytewiseDefinitionAtEveryLengthAndAlignment)
{
    const uint8_t key[4] = {0x01, 0x80, 0xFE, 0x5A};
    // The largest offset, 3, plus the largest length, 64, needs 67 bytes, which the 71 here cover.
    const std::string source = wstest::pattern(64 + 7, 5);
    for (size_t offset = 0; offset < 4; ++offset) {
        for (uint32_t length = 0; length <= 64; ++length) {
            std::string expected = source.substr(offset, length);
            // The key index counts from the first masked byte, whatever the offset: a start at
            // offset 3 still begins with key[0].
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] = char(expected[i] ^ key[i % 4]);
            std::string inPlace = source.substr(0, offset + length);
            WSFrame::applyMask(inPlace.data() + offset, length, key);
            EXPECT_EQ(inPlace.substr(offset), expected) << offset << "/" << length;
            std::string copy(length, '\0');
            WSFrame::copyMasked(copy.data(), source.data() + offset, length, key);
            EXPECT_EQ(copy, expected) << offset << "/" << length;
        }
    }
}

} // namespace
