#pragma once
// The RFC 6455 base frame as bytes: header layout, masking and masking keys.
// Protocols::WEBSocket parses and encodes its frames with these helpers; they
// keep no state of their own apart from the per-thread pool of random bytes
// behind newMaskKey.
//
// Frame layout: byte 0 holds FIN (0x80) and the opcode (low four bits; the
// three reserved bits are written 0); byte 1 holds MASK (0x80) and the length
// code (the length below 126, 126 for a 16-bit length, 127 for a 64-bit one);
// then the big-endian extended length, the 4-byte masking key when MASK is
// set, and the payload, whose byte i is XORed with key byte i mod 4 when
// masked.
//
// Thread: any.

#include <cstdint>

namespace Protocols::WSFrame {

enum Opcode : unsigned {
    CONTINUATION = 0,
    TEXT = 1,
    BINARY = 2,
    CLOSE = 8,
    PING = 9,
    PONG = 10,
};

constexpr uint32_t kMaskKeySize = 4;

// Status codes of a CLOSE frame.
enum CloseCode : uint16_t {
    CLOSE_INVALID_DATA = 1007, // a message's data does not fit its type
    CLOSE_TOO_BIG = 1009,      // a message too big to take
};
// The longest reason a CLOSE frame carries after its code.
constexpr uint32_t kMaxCloseReason = 123;

// Header bytes of a frame with a payload of length bytes: 2, 4 (16-bit
// length) or 10 (64-bit length), plus the masking key when masked.
constexpr uint32_t headerSize(uint32_t length, bool masked) noexcept
{
    return (length < 126 ? 2u : length <= 0xFFFF ? 4u : 10u) + (masked ? kMaskKeySize : 0u);
}

// Writes the header of a frame (headerSize bytes) to out. With a key the MASK
// bit is set and the key follows the length.
void writeHeader(char* out, bool fin, unsigned opcode, uint32_t length, const uint8_t* key) noexcept;

// XORs length bytes at data in place with the key, starting at key byte 0.
// Masking and unmasking are the same operation.
void applyMask(char* data, uint32_t length, const uint8_t key[kMaskKeySize]) noexcept;

// Writes the masked form of length bytes of in to out (the ranges must not
// overlap).
void copyMasked(char* out, const char* in, uint32_t length, const uint8_t key[kMaskKeySize]) noexcept;

// A fresh masking key from the crypto library's random generator; the bytes
// are drawn in blocks per thread, so most keys cost a copy. Raises Exception
// when the generator gives no bytes.
void newMaskKey(uint8_t key[kMaskKeySize]);

} // namespace Protocols::WSFrame
