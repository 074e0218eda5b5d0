#pragma once
// The key-value entry encoding, writing side.
//
// An entry is a u32 key word (value type in the top byte, key number in the
// low 24 bits) followed by its value, little-endian and packed:
//
//   type 0x00 group marker  -                          4 bytes
//   type 0x01 string        u8 length, bytes           5 + n
//   type 0x02 string        u32 length, bytes          8 + n
//   type 0x03 U32, 0x04 S32                            8
//   type 0x05 U64, 0x08 S64                            12
//   type 0x06 chat id       16 bytes                   20
//   type 0x07 UD_INFO       u32, then u64              16
//
// One store() serves two sinks: CountingSink measures an entry, WritingSink
// puts it into memory the caller has sized from that measure. Writers count
// first, make room, write, and check that the write ended where the count
// said (KVPacket::append).
//
// Thread: any (plain values). Ownership: a KVEntry only points at the bytes
// of its string or chat id; they must outlive the store.

#include "Utils/LittleEndian.h"

#include <cstdint>
#include <cstring>

namespace ZWT {

enum KVType : uint8_t {
    KV_GROUP = 0x00,
    KV_STRING8 = 0x01,
    KV_STRING32 = 0x02,
    KV_U32 = 0x03,
    KV_S32 = 0x04,
    KV_U64 = 0x05,
    KV_CHATID = 0x06,
    KV_UDINFO = 0x07,
    KV_S64 = 0x08,
};

// Longest text written with a u8 length word.
constexpr uint32_t kMaxShortString = 254;
constexpr uint32_t kKeyMask = 0x00FFFFFF;

constexpr uint32_t makeKeyWord(uint32_t key, uint8_t type) noexcept
{
    return (key & kKeyMask) | (uint32_t(type) << 24);
}

struct KVEntry
{
    uint32_t keyWord = 0;
    uint32_t number32 = 0;        // U32, S32, the u32 of UD_INFO
    uint64_t number64 = 0;        // U64, S64, the u64 of UD_INFO
    const void* bytes = nullptr;  // string bytes or the 16 chat id bytes
    uint32_t length = 0;          // string length

    uint8_t type() const noexcept { return static_cast<uint8_t>(keyWord >> 24); }

    static KVEntry groupBegin(uint32_t key) noexcept { return {makeKeyWord(key, KV_GROUP)}; }
    static KVEntry groupEnd() noexcept { return {0}; }
    static KVEntry u32(uint32_t key, uint32_t v) noexcept { return {makeKeyWord(key, KV_U32), v}; }
    static KVEntry s32(uint32_t key, int32_t v) noexcept
    {
        return {makeKeyWord(key, KV_S32), static_cast<uint32_t>(v)};
    }
    static KVEntry u64(uint32_t key, uint64_t v) noexcept { return {makeKeyWord(key, KV_U64), 0, v}; }
    static KVEntry s64(uint32_t key, int64_t v) noexcept
    {
        return {makeKeyWord(key, KV_S64), 0, static_cast<uint64_t>(v)};
    }
    static KVEntry chatId(uint32_t key, const void* bytes16) noexcept
    {
        return {makeKeyWord(key, KV_CHATID), 0, 0, bytes16};
    }
    static KVEntry udInfo(uint32_t key, uint32_t a, uint64_t b) noexcept
    {
        return {makeKeyWord(key, KV_UDINFO), a, b};
    }
    // Type 0x01 up to kMaxShortString bytes, 0x02 beyond. bytes may be null
    // for a place the caller fills afterwards (KVPacket::reserveString).
    static KVEntry string(uint32_t key, const void* bytes, uint32_t n) noexcept
    {
        return {makeKeyWord(key, n <= kMaxShortString ? KV_STRING8 : KV_STRING32), 0, 0, bytes, n};
    }
};

// Measures what store() would write.
struct CountingSink
{
    uint64_t size = 0;
    void put8(uint8_t) noexcept { size += 1; }
    void put32(uint32_t) noexcept { size += 4; }
    void put64(uint64_t) noexcept { size += 8; }
    void putBytes(const void*, uint64_t n) noexcept { size += n; }
};

// Writes at pos, which has room for the counted size.
struct WritingSink
{
    char* pos;
    void put8(uint8_t v) noexcept { *pos++ = static_cast<char>(v); }
    void put32(uint32_t v) noexcept { Utils::storeLE(pos, v); pos += 4; }
    void put64(uint64_t v) noexcept { Utils::storeLE(pos, v); pos += 8; }
    void putBytes(const void* bytes, uint64_t n) noexcept
    {
        if (bytes && n)
            std::memcpy(pos, bytes, n);
        pos += n;
    }
};

// The one encoder of an entry. An unknown type byte writes the key word only
// (KVEntry's makers never produce one).
template <class Sink>
inline void store(const KVEntry& e, Sink& sink) noexcept
{
    sink.put32(e.keyWord);
    switch (e.type()) {
    case KV_STRING8:
        sink.put8(static_cast<uint8_t>(e.length));
        sink.putBytes(e.bytes, e.length);
        break;
    case KV_STRING32:
        sink.put32(e.length);
        sink.putBytes(e.bytes, e.length);
        break;
    case KV_U32:
    case KV_S32:
        sink.put32(e.number32);
        break;
    case KV_U64:
    case KV_S64:
        sink.put64(e.number64);
        break;
    case KV_CHATID:
        sink.putBytes(e.bytes, 16);
        break;
    case KV_UDINFO:
        sink.put32(e.number32);
        sink.put64(e.number64);
        break;
    default:
        break;
    }
}

inline uint64_t storedSize(const KVEntry& e) noexcept
{
    CountingSink counter;
    store(e, counter);
    return counter.size;
}

} // namespace ZWT
