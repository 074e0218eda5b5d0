#pragma once
// ZWT::PKT::BasePacket: one wire packet in memory, and ZWT::PKT::KVPacket,
// a packet that carries key-value entries after its fixed part.
//
// Layout: a 16-byte header {u32 total length, u32 flags, u32 type, u32
// request id}, a fixed part whose size depends on the type, then entries (or
// raw bytes for UserData). All integers little-endian and packed. The top
// byte of the flags is the channel (the account on the connection).
//
// The packet is its own byte buffer, a length-prefixed packet of the stream
// reader (the length always equals the header's total length), and is
// reference counted: it starts with one reference owned by its creator and
// is deleted by the release() that drops the last one, so the stream reader,
// a request and a closure on another thread can share a received packet and
// the output queue hands a sent one back the same way.
// Only the header and fixed-part accessors here touch offsets; fixed fields
// beyond a received packet's length read as 0, so a short packet never makes
// anyone read past its end.
//
// Thread: a packet is built on one thread and handed over whole; only the
// reference count is atomic.

#include "Protocols/LPPacket.h"
#include "RefObj.h"
#include "Utils/EString.h"
#include "Utils/LittleEndian.h"
#include "ZWT/ChatID.h"
#include "ZWT/KVReader.h"
#include "ZWT/KVWriter.h"

#include <cstdint>
#include <string>

namespace ZWT::PKT {

constexpr uint32_t kHeaderSize = 16;
// Packet types are 0..47; the factory and processor tables have one entry each.
constexpr uint32_t kTypeCount = 48;

// Header flag bits shared by all types.
constexpr uint32_t FLAG_REPLY = 0x1;
constexpr uint32_t FLAG_FINAL = 0x2;
constexpr uint32_t FLAG_END = 0x4;
constexpr uint32_t FLAG_RECORD_ONLY = 0x8;
constexpr uint32_t FLAG_FIRST_PARTY = 0x10000;
constexpr uint32_t FLAG_SECOND_PARTY = 0x20000;
constexpr uint32_t FLAG_SILENT = 0x80000;
constexpr uint32_t kChannelShift = 24;

// A received 16-byte header, as the receiving constructors take it (a type
// of its own, so that a sending constructor's number never converts to it).
struct Received
{
    const char* header;
};

class BasePacket : public Protocols::LPPacket, public RefObj
{
public:
    // For sending: capacity 16 + fixedSize + extra, length 16 + fixedSize,
    // header {length, 0, type, 0}. The fixed part is left to the subclass,
    // which writes every byte of it. Raises Exception when the capacity
    // passes 32 bits.
    BasePacket(uint32_t type, uint32_t fixedSize, uint32_t extra);
    // For receiving: the announced total length (at least 16) is allocated
    // and the 16 header bytes copied; the caller fills the rest.
    explicit BasePacket(Received received);
    // For receiving a type whose fixed part grew: the buffer holds at least
    // minimumSize bytes, everything after the header up to there is zeroed
    // before the body is read, and the length is the announced one.
    BasePacket(Received received, uint32_t minimumSize);
    ~BasePacket() override;

    // Drops one reference (the buffer's release, so that the stream reader
    // and the output queue, which see a Utils::IBuffer, hand the packet back
    // the same way).
    void release() override { RefObj::release(); }

    // The header's total length of a received header.
    static uint32_t announcedLength(const char* header) noexcept { return Utils::loadLE<uint32_t>(header); }

    uint32_t totalLength() const noexcept { return header(0); }
    uint32_t flags() const noexcept { return header(4); }
    uint32_t type() const noexcept { return header(8); }
    uint32_t requestId() const noexcept { return header(12); }
    uint32_t channel() const noexcept { return flags() >> kChannelShift; }
    bool isReply() const noexcept { return (flags() & FLAG_REPLY) != 0; }

    void setFlags(uint32_t flags) noexcept { setHeader(4, flags); }
    void addFlags(uint32_t bits) noexcept { setHeader(4, flags() | bits); }
    void setRequestId(uint32_t id) noexcept { setHeader(12, id); }
    // ORs the channel into the top byte of the flags.
    void setChannel(uint32_t channel) noexcept { addFlags(channel << kChannelShift); }

    // Fixed-part fields, by offset from the start of the fixed part. A field
    // that does not lie wholly inside the packet reads as 0 and is not
    // written.
    template <class T>
    T fixed(uint32_t offset) const noexcept
    {
        const uint64_t at = uint64_t(kHeaderSize) + offset;
        return at + sizeof(T) <= size() ? Utils::loadLE<T>(data() + at) : T(0);
    }
    template <class T>
    void setFixed(uint32_t offset, T value) noexcept
    {
        const uint64_t at = uint64_t(kHeaderSize) + offset;
        if (at + sizeof(T) <= size())
            Utils::storeLE<T>(data() + at, value);
    }
    uint8_t fixedU8(uint32_t offset) const noexcept { return fixed<uint8_t>(offset); }
    uint16_t fixedU16(uint32_t offset) const noexcept { return fixed<uint16_t>(offset); }
    uint32_t fixedU32(uint32_t offset) const noexcept { return fixed<uint32_t>(offset); }
    uint64_t fixedU64(uint32_t offset) const noexcept { return fixed<uint64_t>(offset); }
    ChatID fixedChatID(uint32_t offset) const noexcept;
    void setFixedChatID(uint32_t offset, const ChatID& id) noexcept;
    // Zeroes n bytes of the fixed part (clipped to the packet).
    void zeroFixed(uint32_t offset, uint32_t n) noexcept;

    // Hex of the whole packet, for logs and test failures.
    std::string toHex() const;

protected:
    // Sets the length and rewrites the header's total length.
    void setLength(uint64_t n);

private:
    uint32_t header(uint32_t at) const noexcept
    {
        return size() >= at + 4 ? Utils::loadLE<uint32_t>(data() + at) : 0;
    }
    void setHeader(uint32_t at, uint32_t value) noexcept
    {
        if (size() >= at + 4)
            Utils::storeLE(data() + at, value);
    }
};

// A packet whose entries begin after its fixed part.
class KVPacket : public BasePacket
{
public:
    KVPacket(uint32_t type, uint32_t fixedSize, uint32_t extra);
    KVPacket(Received received, uint32_t fixedSize);

    uint32_t entryOffset() const noexcept { return m_entryOffset; }
    // A cursor over the entries; empty when the packet ends inside the
    // fixed part.
    KVReader entries() const noexcept;

    // Writers: each appends one entry at the end, growing the buffer when
    // needed, and rewrites the total length. None checks for duplicates.
    // Raise Exception only when the packet would pass 4 GiB, and
    // MemoryException when memory runs out.
    void beginGroup(uint32_t key) { append(KVEntry::groupBegin(key)); }
    void endGroup() { append(KVEntry::groupEnd()); }
    void addU32(uint32_t key, uint32_t v) { append(KVEntry::u32(key, v)); }
    void addS32(uint32_t key, int32_t v) { append(KVEntry::s32(key, v)); }
    void addU64(uint32_t key, uint64_t v) { append(KVEntry::u64(key, v)); }
    void addS64(uint32_t key, int64_t v) { append(KVEntry::s64(key, v)); }
    void addChatID(uint32_t key, const ChatID& id) { append(KVEntry::chatId(key, id.bytes())); }
    void addUDInfo(uint32_t key, uint32_t a, uint64_t b) { append(KVEntry::udInfo(key, a, b)); }
    // Type 0x01 for up to 254 bytes (an empty text too), 0x02 beyond.
    void addString(uint32_t key, const void* bytes, uint32_t length) { append(KVEntry::string(key, bytes, length)); }
    void addString(uint32_t key, const Utils::EString& s) { addString(key, s.data(), static_cast<uint32_t>(s.length())); }
    void addString(uint32_t key, const std::string& s);
    void addString(uint32_t key, const char* text) { addString(key, Utils::EString(text)); }
    // As addString, but leaves the text's bytes for the caller to write at
    // the returned place (length bytes).
    char* reserveString(uint32_t key, uint32_t length);
    // Overwrites the first U64 entry of key number key, or appends one.
    void setU64(uint32_t key, uint64_t value);
    // Appends one entry; returns where it starts in the packet.
    char* append(const KVEntry& entry);

    // Lookups; each walks from the first entry and raises the walk's
    // Exception on a malformed entry.
    // The first entry whose whole key word is key | type << 24, else def.
    uint32_t findU32(uint32_t key, uint32_t def) const;
    uint64_t findU64(uint32_t key, uint64_t def) const;
    // The last entry of key number key (which must be a U64), else 0.
    uint64_t findU64(uint32_t key) const;
    // The first string entry of key number key (others of that key passed
    // over); an empty view when there is none.
    Utils::EString findString(uint32_t key) const;
    // The first entry of key number key, which must be a string; whether
    // there was one (out empty when not).
    bool findString(uint32_t key, Utils::EString& out) const;
    // The first CHATID entry of key number key.
    bool findChatID(uint32_t key, ChatID& out) const;

private:
    uint32_t m_entryOffset;
};

// The size rule of a received packet class: its name for the too-small
// message, its minimum total length and whether the message has a blank
// before the parenthesis ("Too small %s packet (%u bytes)") or not.
struct SizeRule
{
    const char* name;
    uint32_t minimum;
    bool spaced;
};

// Raises the class's too-small Exception.
[[noreturn]] void raiseTooSmall(const SizeRule& rule, uint32_t total);

// The create function of packet class P from a received header: refuses a
// length below P's minimum (or below the header), else constructs.
template <class P>
BasePacket* createReceived(const char* header)
{
    const uint32_t total = BasePacket::announcedLength(header);
    if (total < kHeaderSize || total < P::Rule.minimum)
        raiseTooSmall(P::Rule, total);
    return new P(Received{header});
}

using PacketPtr = RefObj::Ptr<BasePacket>;

} // namespace ZWT::PKT
