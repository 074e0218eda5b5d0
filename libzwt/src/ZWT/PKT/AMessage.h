#pragma once
// ZWT::PKT::AMessage: the base of the chat-message packets (ChatMessage,
// NotifyMessage, CnfInvite, ChatTransaction, MessageUserData). Its 80-byte
// fixed part begins with the chat: chat id at 0, u32 chat tag at 16; the
// sending constructor zeroes the remaining 60 bytes for the subclass.
//
// Fixed fields used by the chat-message records: u64 at 24 (second party),
// 32 (first party, the sender), 40 and 48 (the message's two values).
//
// Thread and ownership: as BasePacket.

#include "ZWT/PKT/BasePacket.h"

namespace ZWT::PKT {

class AMessage : public KVPacket
{
public:
    static constexpr uint32_t FixedSize = 80;

    AMessage(uint32_t type, const ChatID& chat, uint32_t tag, uint32_t extra);
    explicit AMessage(Received r) : KVPacket(r, FixedSize) {}

    ChatID chatId() const noexcept { return fixedChatID(0); }
    uint32_t chatTag() const noexcept { return fixedU32(16); }
    uint64_t secondPartyUid() const noexcept { return fixedU64(24); }
    uint64_t firstPartyUid() const noexcept { return fixedU64(32); }
    uint64_t valueA() const noexcept { return fixedU64(40); }
    uint64_t valueB() const noexcept { return fixedU64(48); }
};

} // namespace ZWT::PKT
