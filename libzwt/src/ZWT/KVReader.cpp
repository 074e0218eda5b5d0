/*
 * Walks packed key-value entries with a position and a count of bytes left, which move together.
 * entrySize() measures an entry from its first bytes, and valid(), next() and the getters compare
 * that size with the count. A walk calls valid(), reads the key or a value, then calls next().
 * valid() and the getters raise on bad data, whereas next() just ends the walk.
 */
#include "ZWT/KVReader.h"

#include "Exception.h"

#include <algorithm>

namespace ZWT {

namespace {

constexpr uint64_t kMaxRange = 0x7FFFFFFF;

} // namespace

KVReader::KVReader(const char* position, uint64_t remaining) noexcept
    : m_pos(position), m_remaining(static_cast<uint32_t>(std::min(remaining, kMaxRange)))
{
    // A null position gets a zero count, so valid() returns false before touching the pointer.
    if (!m_pos)
        m_remaining = 0;
}

uint64_t KVReader::entrySize(const char* pos, uint64_t remaining) noexcept
{
    if (remaining < 4)
        return 0;
    // The key word is little-endian, so byte 3 holds its type. A type 0x01 string of length 10
    // measures 4 + 1 + 10 = 15 bytes.
    switch (static_cast<uint8_t>(pos[3])) {
    case KV_GROUP:
        return 4;
    case KV_STRING8:
        return remaining < 5 ? 0 : 5 + uint64_t(static_cast<uint8_t>(pos[4]));
    case KV_STRING32:
        // 64-bit sum: a length near 0xFFFFFFFF must not wrap to a small size.
        return remaining < 8 ? 0 : 8 + uint64_t(Utils::loadLE<uint32_t>(pos + 4));
    case KV_U32:
    case KV_S32:
        return 8;
    case KV_U64:
    case KV_S64:
        return 12;
    case KV_CHATID:
        return 20;
    case KV_UDINFO:
        return 16;
    default:
        return 0;
    }
}

void KVReader::raiseMalformed() const
{
    // The order matters: type() needs four bytes, and ruling out a missing length word first means
    // a size of 0 below can only be an unknown type.
    if (m_remaining < 4)
        Exception::raise("Bad entry in KVPacket, remain size is %u (less then 4 bytes)", m_remaining);
    const uint8_t t = type();
    if ((t == KV_STRING8 && m_remaining < 5) || (t == KV_STRING32 && m_remaining < 8))
        Exception::raise("Bad entry in KVPacket, too small bytes for String %u (less then 5 bytes)", m_remaining);
    const uint64_t size = entrySize(m_pos, m_remaining);
    if (size == 0)
        Exception::raise("Bad entry in KVPacket unknown type for key 0x%08X", keyWord());
    Exception::raise("Bad entry in KVPacket for key 0x%08X, remain size is %u but need %llu", keyWord(),
                     m_remaining, static_cast<unsigned long long>(size));
}

bool KVReader::valid()
{
    if (m_remaining == 0)
        return false;
    // One to three leftover bytes are not a normal end: entrySize() gives 0 and the call raises.
    const uint64_t size = entrySize(m_pos, m_remaining);
    if (size == 0 || size > m_remaining)
        raiseMalformed();
    return true;
}

void KVReader::next() noexcept
{
    const uint64_t size = entrySize(m_pos, m_remaining);
    if (size == 0 || size > m_remaining) {
        m_remaining = 0;
        return;
    }
    m_pos += size;
    m_remaining -= static_cast<uint32_t>(size);
}

void KVReader::skip()
{
    if (!valid())
        return;
    uint32_t word = keyWord();
    next();
    if (word == 0 || word >= 0x01000000)
        return;
    // Depth counts open groups. For begin, U32, begin, end, end it runs 1, 1, 2, 1, 0 and stops
    // after the outer end; data that runs out first ends the loop without raising.
    uint32_t depth = 1;
    while (depth > 0 && valid()) {
        word = keyWord();
        next();
        if (word == 0)
            --depth;
        else if (word < 0x01000000)
            ++depth;
    }
}

void KVReader::require(uint8_t wanted, const char* name) const
{
    if (m_remaining < 4)
        raiseMalformed();
    // The type is compared before the size, so a wrong type is reported as a mismatch even when
    // the entry is also cut short.
    if (type() != wanted)
        Exception::raise("KV Entry 0x%08X type mismatch, need %s", keyWord(), name);
    const uint64_t size = entrySize(m_pos, m_remaining);
    if (size == 0 || size > m_remaining)
        raiseMalformed();
}

void KVReader::requireString() const
{
    if (m_remaining < 4)
        raiseMalformed();
    if (type() != KV_STRING8 && type() != KV_STRING32)
        Exception::raise("KV Entry 0x%08X type mismatch, need String", keyWord());
    const uint64_t size = entrySize(m_pos, m_remaining);
    if (size == 0 || size > m_remaining)
        raiseMalformed();
}

uint32_t KVReader::getU32() const
{
    require(KV_U32, "U32");
    return Utils::loadLE<uint32_t>(m_pos + 4);
}

int32_t KVReader::getS32() const
{
    require(KV_S32, "S32");
    return Utils::loadLE<int32_t>(m_pos + 4);
}

uint64_t KVReader::getU64() const
{
    require(KV_U64, "U64");
    return Utils::loadLE<uint64_t>(m_pos + 4);
}

int64_t KVReader::getS64() const
{
    require(KV_S64, "S64");
    return Utils::loadLE<int64_t>(m_pos + 4);
}

ChatID KVReader::getUINT128() const
{
    require(KV_CHATID, "UINT128");
    return ChatID::fromBytes(m_pos + 4);
}

ChatID KVReader::getChatID() const
{
    require(KV_CHATID, "CHATID");
    return ChatID::fromBytes(m_pos + 4);
}

Utils::EString KVReader::getString() const
{
    requireString();
    if (type() == KV_STRING8)
        return Utils::EString(m_pos + 5, static_cast<uint8_t>(m_pos[4]));
    // The cast cannot turn negative: the whole entry fits in at most 0x7FFFFFFF bytes, so the
    // length is at most 0x7FFFFFF7.
    return Utils::EString(m_pos + 8, static_cast<int32_t>(Utils::loadLE<uint32_t>(m_pos + 4)));
}

void KVReader::getString(std::string& out) const
{
    const Utils::EString s = getString();
    out.assign(s.data() ? s.data() : "", static_cast<size_t>(s.length()));
}

void KVReader::getUDInfo(uint32_t& a, uint64_t& b) const
{
    require(KV_UDINFO, "UD_INFO");
    a = Utils::loadLE<uint32_t>(m_pos + 4);
    b = Utils::loadLE<uint64_t>(m_pos + 8);
}

} // namespace ZWT
