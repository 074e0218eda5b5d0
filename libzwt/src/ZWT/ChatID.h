#pragma once
// ZWT::ChatID: the 16-byte identifier of a chat as it travels on the wire.
//
// The bytes are kept in wire order; the two halves are the little-endian u64
// of bytes 0-7 and 8-15. The top nibble of byte 7 is the chat's kind: 0 a
// private chat, anything else a group chat. A private chat id is made of the
// two participants' uids (smaller first, kind cleared); a group chat id of a
// random half with kind 1 and a value chosen by its creator. All 16 bytes zero
// stand for "no chat".
//
// Thread: any (plain value); newChatID locks a process-wide mutex.

#include "Utils/EString.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace ZWT {

class ChatID
{
public:
    static constexpr uint32_t Size = 16;

    constexpr ChatID() noexcept = default;
    ChatID(uint64_t first, uint64_t second) noexcept;
    // Copies 16 bytes in wire order.
    static ChatID fromBytes(const void* bytes) noexcept;

    // A private chat of the two uids: the smaller one first, kind cleared.
    static ChatID privateChat(uint64_t uidA, uint64_t uidB) noexcept;

    const uint8_t* bytes() const noexcept { return m_bytes; }
    uint8_t* bytes() noexcept { return m_bytes; }
    uint64_t first() const noexcept;
    uint64_t second() const noexcept;

    // Top nibble of byte 7: 0 private, otherwise group.
    uint32_t kind() const noexcept { return m_bytes[7] >> 4; }
    bool isGroup() const noexcept { return kind() != 0; }
    bool isZero() const noexcept;

    // The half of a private chat id that is not ownUid (kind bits cleared).
    uint64_t peer(uint64_t ownUid) const noexcept;

    // 32 upper-case hex digits of the bytes in memory order.
    std::string toHex() const;
    void appendHex(std::string& out) const;

    friend bool operator==(const ChatID& a, const ChatID& b) noexcept
    {
        return std::memcmp(a.m_bytes, b.m_bytes, Size) == 0;
    }
    friend bool operator!=(const ChatID& a, const ChatID& b) noexcept { return !(a == b); }
    // Byte order, for ordered containers.
    friend bool operator<(const ChatID& a, const ChatID& b) noexcept
    {
        return std::memcmp(a.m_bytes, b.m_bytes, Size) < 0;
    }

private:
    uint8_t m_bytes[Size] = {};
};

// The process-wide zero chat id.
extern const ChatID zeroChatID;

// The chat id of exactly 32 hex digits; any other text (another length, a
// character that is no hex digit) gives the zero chat id and logs
// "Bad Chat ID string [%.*s]".
ChatID parseChatID(const Utils::EString& text);

// A new group chat id: 64 random bits with kind 1, then value.
ChatID newChatID(uint64_t value);

} // namespace ZWT

template <>
struct std::hash<ZWT::ChatID>
{
    size_t operator()(const ZWT::ChatID& id) const noexcept
    {
        return std::hash<uint64_t>()(id.first() ^ (id.second() * 0x9E3779B97F4A7C15ull));
    }
};
