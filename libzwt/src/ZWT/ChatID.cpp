/*
 * Builds, splits, prints and parses 16-byte chat ids. Both halves go through little-endian stores
 * and loads, so the bytes are the same on any host and the kind lands in the top four bits of the
 * first half. New group ids draw on one generator shared by the process behind a mutex.
 */
#include "ZWT/ChatID.h"

#include "Log/Log.h"
#include "Utils/LittleEndian.h"
#include "Utils/Random.h"
#include "Utils/functions.h"

#include <mutex>

namespace ZWT {

// The constexpr constructor makes this a constant, ready before other static initialisers run.
const ChatID zeroChatID;

namespace {

constexpr uint64_t kKindMask = 0xF000000000000000ull;

// The library's generator and its lock; made on first use so that other
// static initialisers may already call newChatID.
struct ChatIdRandom
{
    std::mutex mutex;
    Utils::Random random;
};

ChatIdRandom& chatIdRandom()
{
    static ChatIdRandom s_random;
    return s_random;
}

} // namespace

ChatID::ChatID(uint64_t first, uint64_t second) noexcept
{
    Utils::storeLE(m_bytes, first);
    Utils::storeLE(m_bytes + 8, second);
}

ChatID ChatID::fromBytes(const void* bytes) noexcept
{
    ChatID id;
    std::memcpy(id.m_bytes, bytes, Size);
    return id;
}

ChatID ChatID::privateChat(uint64_t uidA, uint64_t uidB) noexcept
{
    if (uidB < uidA)
        std::swap(uidA, uidB);
    // Ordering makes the id independent of who asks: uids 9 and 5 give halves 5 and 9 either way
    // round.
    return ChatID(uidA & ~kKindMask, uidB);
}

uint64_t ChatID::first() const noexcept
{
    return Utils::loadLE<uint64_t>(m_bytes);
}

uint64_t ChatID::second() const noexcept
{
    return Utils::loadLE<uint64_t>(m_bytes + 8);
}

bool ChatID::isZero() const noexcept
{
    return first() == 0 && second() == 0;
}

uint64_t ChatID::peer(uint64_t ownUid) const noexcept
{
    const uint64_t a = first() & ~kKindMask;
    // With halves 5 and 9, peer(5) is 9 and peer(9) is 5. A uid that is neither also gets 5, so
    // callers must pass a participant.
    return a == ownUid ? second() : a;
}

std::string ChatID::toHex() const
{
    std::string out;
    appendHex(out);
    return out;
}

void ChatID::appendHex(std::string& out) const
{
    static const char kDigits[] = "0123456789ABCDEF";
    char text[2 * Size];
    for (uint32_t i = 0; i < Size; ++i) {
        text[2 * i] = kDigits[m_bytes[i] >> 4];
        text[2 * i + 1] = kDigits[m_bytes[i] & 0xF];
    }
    out.append(text, sizeof text);
}

ChatID parseChatID(const Utils::EString& text)
{
    ChatID id;
    // The length is checked first, so hex2bin is never asked for more digits than the text has.
    if (text.length() != int32_t(2 * ChatID::Size) ||
        Utils::hex2bin(text.data(), 2 * ChatID::Size, id.bytes()) != ChatID::Size) {
        LOG(Log::PNC, "Bad Chat ID string [%.*s]", int(text.length()), text.data());
        return zeroChatID;
    }
    return id;
}

ChatID newChatID(uint64_t value)
{
    ChatIdRandom& r = chatIdRandom();
    uint64_t low;
    uint64_t high;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        low = r.random.next32();
        high = r.random.next32();
    }
    // Clearing the top four bits makes room for kind 1, which leaves 60 of the 64 drawn bits
    // random.
    const uint64_t first = ((high << 32) | low) & ~kKindMask;
    return ChatID(first | 0x1000000000000000ull, value);
}

} // namespace ZWT
