/*
 * Builds packets for sending, takes in received ones, and appends or looks up their key-value
 * entries. The entry writers all end in append, which measures the entry, grows the packet through
 * setLength and stores the bytes; setLength keeps the buffer's size and the header's length word
 * equal. Lookups walk a new cursor from entries() each time, so they see what was appended before.
 * A receiving constructor has only the header, so lookups need the body to be filled in first.
 */
#include "ZWT/PKT/BasePacket.h"

#include "Exception.h"
#include "Log/Log.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace ZWT::PKT {

namespace {

// The whole packet, header included, must fit its 32-bit length word.
uint32_t sendCapacity(uint32_t fixedSize, uint32_t extra)
{
    // Summed in 64 bits because a 32-bit sum could wrap and pass the check: 16 + 80 + 0xFFFFFFF0
    // is 0x100000050, which would be cut to 0x50.
    const uint64_t n = uint64_t(kHeaderSize) + fixedSize + extra;
    if (n > 0xFFFFFFFFu)
        Exception::raise("ZWT packet capacity of %llu bytes exceeds the 32-bit length word",
                         static_cast<unsigned long long>(n));
    return static_cast<uint32_t>(n);
}

} // namespace

BasePacket::BasePacket(uint32_t type, uint32_t fixedSize, uint32_t extra)
    : Protocols::LPPacket(sendCapacity(fixedSize, extra))
{
    // The length covers the header and fixed part only; extra is spare capacity, so the first
    // append lands directly behind the fixed part.
    resize(kHeaderSize + fixedSize);
    Utils::storeLE<uint32_t>(data(), kHeaderSize + fixedSize);
    Utils::storeLE<uint32_t>(data() + 4, 0);
    Utils::storeLE<uint32_t>(data() + 8, type);
    Utils::storeLE<uint32_t>(data() + 12, 0);
    LOG(Log::MA2, "ZWT::PKT::BasePacket[%p]::BasePacket(%u:0x%x, %u, %u) >", static_cast<void*>(this), type, type,
        fixedSize, extra);
}

BasePacket::BasePacket(Received received)
    : Protocols::LPPacket(std::max(announcedLength(received.header), kHeaderSize), received.header, kHeaderSize)
{
    LOG(Log::MA2, "ZWT::PKT::BasePacket[%p]::BasePacket(%u:0x%x, %u) req: %u <", static_cast<void*>(this), type(),
        type(), totalLength(), requestId());
}

BasePacket::BasePacket(Received received, uint32_t minimumSize)
    : Protocols::LPPacket(std::max({announcedLength(received.header), minimumSize, kHeaderSize}), received.header,
                          kHeaderSize)
{
    // Fields of the grown fixed part that a short packet lacks read as zero,
    // whatever the caller later reads from the stream.
    std::memset(data() + kHeaderSize, 0, size() - kHeaderSize);
    // Back to the announced length, since the accessors' bounds checks go by size(). With 40
    // announced and a minimum of 96, bytes 16 to 95 are zeroed and size() then returns to 40.
    resize(std::max(announcedLength(received.header), kHeaderSize));
    LOG(Log::MA2, "ZWT::PKT::BasePacket[%p]::BasePacket(%u:0x%x, %u/%u) req: %u <", static_cast<void*>(this), type(),
        type(), totalLength(), minimumSize, requestId());
}

BasePacket::~BasePacket()
{
    LOG(Log::MA2, "ZWT::PKT::BasePacket[%p]::~BasePacket(%u)", static_cast<void*>(this), totalLength());
}

ChatID BasePacket::fixedChatID(uint32_t offset) const noexcept
{
    // Widened before adding, so a huge offset cannot wrap to a small position and pass the check.
    const uint64_t at = uint64_t(kHeaderSize) + offset;
    return at + ChatID::Size <= size() ? ChatID::fromBytes(data() + at) : ChatID();
}

void BasePacket::setFixedChatID(uint32_t offset, const ChatID& id) noexcept
{
    const uint64_t at = uint64_t(kHeaderSize) + offset;
    if (at + ChatID::Size <= size())
        std::memcpy(data() + at, id.bytes(), ChatID::Size);
}

void BasePacket::zeroFixed(uint32_t offset, uint32_t n) noexcept
{
    const uint64_t at = uint64_t(kHeaderSize) + offset;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count for
    // an offset past the end.
    if (at >= size())
        return;
    std::memset(data() + at, 0, std::min<uint64_t>(n, size() - at));
}

std::string BasePacket::toHex() const
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size() * 2);
    for (uint32_t i = 0; i < size(); ++i) {
        // Where char is signed, a byte from 0x80 up would be negative and b >> 4 would index
        // before the table; as unsigned, 0xA7 gives "a7".
        const auto b = static_cast<uint8_t>(data()[i]);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

void BasePacket::setLength(uint64_t n)
{
    // Resizing comes first, so when it raises, the length word still holds the old value.
    resize(n); // raises beyond 32 bits
    Utils::storeLE<uint32_t>(data(), static_cast<uint32_t>(n));
}

void raiseTooSmall(const SizeRule& rule, uint32_t total)
{
    if (rule.spaced)
        Exception::raise("Too small %s packet (%u bytes)", rule.name, total);
    Exception::raise("Too small %s packet(%u bytes)", rule.name, total);
}

// ---- KVPacket ------------------------------------------------------------

KVPacket::KVPacket(uint32_t type, uint32_t fixedSize, uint32_t extra)
    : BasePacket(type, fixedSize, extra), m_entryOffset(kHeaderSize + fixedSize)
{
}

KVPacket::KVPacket(Received received, uint32_t fixedSize)
    : BasePacket(received), m_entryOffset(kHeaderSize + fixedSize)
{
}

KVReader KVPacket::entries() const noexcept
{
    // Also keeps the unsigned subtraction below from wrapping when a packet ends inside its fixed
    // part.
    if (size() <= m_entryOffset)
        return KVReader();
    return KVReader(data() + m_entryOffset, size() - m_entryOffset);
}

// Growing may move the buffer, so data() is read again after setLength, and pointers or cursors
// taken earlier must not be used afterwards. For the same reason the entry's bytes must not lie in
// this packet.
char* KVPacket::append(const KVEntry& entry)
{
    const uint64_t start = size();
    const uint64_t length = storedSize(entry);
    setLength(start + length);
    WritingSink sink{data() + start};
    store(entry, sink);
    // storedSize and store have to agree for every kind of entry, or the header would announce a
    // length that differs from what was written.
    assert(sink.pos == data() + start + length);
    return data() + start;
}

void KVPacket::addString(uint32_t key, const std::string& s)
{
    // Texts beyond 4 GiB cannot be encoded; the length word would lie.
    if (s.size() > 0xFFFFFFFFu)
        Exception::raise("KV text of %zu bytes is too long", s.size());
    addString(key, s.data(), static_cast<uint32_t>(s.size()));
}

char* KVPacket::reserveString(uint32_t key, uint32_t length)
{
    const KVEntry entry = KVEntry::string(key, nullptr, length);
    char* at = append(entry);
    // Skips the entry's head: a 4-byte key word plus one length byte in the short form, or plus a
    // 4-byte length in the long one. A length of 254 returns at + 5, 255 returns at + 8.
    return at + (entry.type() == KV_STRING8 ? 5 : 8);
}

void KVPacket::setU64(uint32_t key, uint64_t value)
{
    const uint32_t word = makeKeyWord(key, KV_U64);
    for (KVReader r = entries(); r.valid(); r.next()) {
        // Compares key and type together, so an entry of the same key but another type is left
        // alone and a U64 is appended beside it. A match is patched in place and the length stays
        // as it was.
        if (r.keyWord() == word) {
            Utils::storeLE(r.valueForPatch(), value);
            return;
        }
    }
    addU64(key, value);
}

uint32_t KVPacket::findU32(uint32_t key, uint32_t def) const
{
    const uint32_t word = makeKeyWord(key, KV_U32);
    for (KVReader r = entries(); r.valid(); r.next())
        if (r.keyWord() == word)
            return r.getU32();
    return def;
}

uint64_t KVPacket::findU64(uint32_t key, uint64_t def) const
{
    const uint32_t word = makeKeyWord(key, KV_U64);
    for (KVReader r = entries(); r.valid(); r.next())
        if (r.keyWord() == word)
            return r.getU64();
    return def;
}

uint64_t KVPacket::findU64(uint32_t key) const
{
    uint64_t value = 0;
    // No early return, so the last match wins: with 5 and then 9 under one key this gives 9, while
    // the overload with a default gives 5.
    for (KVReader r = entries(); r.valid(); r.next())
        if (!r.isGroupMarker() && r.key() == (key & kKeyMask))
            value = r.getU64();
    return value;
}

Utils::EString KVPacket::findString(uint32_t key) const
{
    for (KVReader r = entries(); r.valid(); r.next())
        if (!r.isGroupMarker() && r.key() == (key & kKeyMask) && (r.type() == KV_STRING8 || r.type() == KV_STRING32))
            return r.getString();
    return Utils::EString();
}

bool KVPacket::findString(uint32_t key, Utils::EString& out) const
{
    // Cleared first, so a miss leaves no text from an earlier call. A stored empty text looks the
    // same in out; only the return value tells them apart.
    out = Utils::EString();
    for (KVReader r = entries(); r.valid(); r.next()) {
        if (!r.isGroupMarker() && r.key() == (key & kKeyMask)) {
            out = r.getString();
            return true;
        }
    }
    return false;
}

// On a miss out keeps what the caller had in it, unlike findString.
bool KVPacket::findChatID(uint32_t key, ChatID& out) const
{
    const uint32_t word = makeKeyWord(key, KV_CHATID);
    for (KVReader r = entries(); r.valid(); r.next()) {
        if (r.keyWord() == word) {
            out = r.getChatID();
            return true;
        }
    }
    return false;
}

} // namespace ZWT::PKT
