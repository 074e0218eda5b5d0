#include "Protocols/WSFrame.h"

#include "Exception.h"

#include <openssl/rand.h>

#include <cstring>

namespace Protocols::WSFrame {

namespace {

// Random bytes drawn ahead: one call to the generator serves 256 frames.
struct KeyPool
{
    static constexpr uint32_t kSize = 1024;
    uint8_t bytes[kSize];
    uint32_t used = kSize;
};

inline uint64_t repeatedKey(const uint8_t key[kMaskKeySize]) noexcept
{
    uint32_t k32;
    std::memcpy(&k32, key, sizeof k32);
    return (uint64_t(k32) << 32) | k32;
}

} // namespace

void writeHeader(char* out, bool fin, unsigned opcode, uint32_t length, const uint8_t* key) noexcept
{
    auto* p = reinterpret_cast<uint8_t*>(out);
    p[0] = uint8_t((opcode & 0x0F) | (fin ? 0x80 : 0));
    const uint8_t maskBit = key ? 0x80 : 0;
    uint32_t at = 2;
    if (length < 126) {
        p[1] = uint8_t(length | maskBit);
    } else if (length <= 0xFFFF) {
        p[1] = uint8_t(126 | maskBit);
        p[2] = uint8_t(length >> 8);
        p[3] = uint8_t(length);
        at = 4;
    } else {
        p[1] = uint8_t(127 | maskBit);
        // Payloads are 32-bit here: the upper half of the 64-bit length is 0.
        std::memset(p + 2, 0, 4);
        p[6] = uint8_t(length >> 24);
        p[7] = uint8_t(length >> 16);
        p[8] = uint8_t(length >> 8);
        p[9] = uint8_t(length);
        at = 10;
    }
    if (key)
        std::memcpy(p + at, key, kMaskKeySize);
}

void applyMask(char* data, uint32_t length, const uint8_t key[kMaskKeySize]) noexcept
{
    const uint64_t k64 = repeatedKey(key);
    uint32_t i = 0;
    // Eight bytes at a time; the key repeats every four, so a block that
    // starts at a multiple of eight starts at key byte 0.
    for (; i + 8 <= length; i += 8) {
        uint64_t v;
        std::memcpy(&v, data + i, 8);
        v ^= k64;
        std::memcpy(data + i, &v, 8);
    }
    for (; i < length; ++i)
        data[i] = char(data[i] ^ key[i & 3]);
}

void copyMasked(char* out, const char* in, uint32_t length, const uint8_t key[kMaskKeySize]) noexcept
{
    const uint64_t k64 = repeatedKey(key);
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t v;
        std::memcpy(&v, in + i, 8);
        v ^= k64;
        std::memcpy(out + i, &v, 8);
    }
    for (; i < length; ++i)
        out[i] = char(in[i] ^ key[i & 3]);
}

void newMaskKey(uint8_t key[kMaskKeySize])
{
    // Masking keys must not be predictable by the page or program that sees
    // the frames (RFC 6455 10.3), so they come from the crypto generator.
    thread_local KeyPool pool;
    if (pool.used + kMaskKeySize > KeyPool::kSize) {
        if (RAND_bytes(pool.bytes, KeyPool::kSize) != 1)
            Exception::raise("WSFrame::newMaskKey - the random generator gave no bytes");
        pool.used = 0;
    }
    std::memcpy(key, pool.bytes + pool.used, kMaskKeySize);
    pool.used += kMaskKeySize;
}

} // namespace Protocols::WSFrame
