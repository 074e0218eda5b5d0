#pragma once
// The chat-message packets, all on the AMessage layout (ZWT/PKT/AMessage.h):
// ChatMessage, NotifyMessage, CnfInvite, ChatTransaction, MessageUserData.
// For ChatMessage, NotifyMessage and ChatTransaction the u64 fields at 24,
// 32, 40, 48 and header flags 0x10000 and 0x20000 carry the fixed fields of
// the chat message information (ZWT/ChatMessageInfo.h).
//
// Thread and ownership: as BasePacket.

#include "ZWT/PKT/AMessage.h"

namespace ZWT {
struct ChatMessageInfo;
struct ChatTransactionInfo;
} // namespace ZWT

namespace ZWT::PKT {

// 18: a chat message.
class ChatMessage : public AMessage
{
public:
    static constexpr uint32_t Type = 18;
    static constexpr SizeRule Rule{"ChatMessage", 96, true};
    // The caller adds the entries.
    ChatMessage(const ChatID& chat, uint32_t tag, uint32_t extra);
    // Sized for the information's texts, then written with writePacket.
    ChatMessage(const ChatID& chat, uint32_t tag, const ChatMessageInfo& info);
    explicit ChatMessage(Received r) : AMessage(r) {}
    static BasePacket* create(const char* header) { return createReceived<ChatMessage>(header); }
};

// 19: a notification in a chat; key 15 the text.
class NotifyMessage : public AMessage
{
public:
    static constexpr uint32_t Type = 19;
    static constexpr SizeRule Rule{"NotifyMessage", 96, true};
    NotifyMessage(const ChatID& chat, uint32_t tag, const Utils::EString& text);
    explicit NotifyMessage(Received r) : AMessage(r) {}
    static BasePacket* create(const char* header) { return createReceived<NotifyMessage>(header); }
};

// 20: a conference-call invite (entries: ZWT/ConfInviteInfo.h). 20 u16 flag,
// 32 inviter uid, 40 call id, 48 value; header flag 0x4 stops the call.
class CnfInvite : public AMessage
{
public:
    static constexpr uint32_t Type = 20;
    static constexpr SizeRule Rule{"PCnfInvite", 96, true};
    CnfInvite(const ChatID& chat, uint32_t tag, uint32_t extra);
    explicit CnfInvite(Received r) : AMessage(r) {}
    static BasePacket* create(const char* header) { return createReceived<CnfInvite>(header); }

    bool flag20() const noexcept { return fixedU16(20) != 0; }
    uint64_t inviterUid() const noexcept { return fixedU64(32); }
    uint64_t callId() const noexcept { return fixedU64(40); }
    void setCallId(uint64_t id) noexcept { setFixed<uint64_t>(40, id); }
    uint64_t value48() const noexcept { return fixedU64(48); }
    bool stopsCall() const noexcept { return (flags() & FLAG_END) != 0; }
};

// 22: a message together with the message it refers to.
class ChatTransaction : public AMessage
{
public:
    static constexpr uint32_t Type = 22;
    static constexpr SizeRule Rule{"ChatTransaction", 96, true};
    ChatTransaction(const ChatID& chat, uint32_t tag, const ChatTransactionInfo& transaction);
    explicit ChatTransaction(Received r) : AMessage(r) {}
    static BasePacket* create(const char* header) { return createReceived<ChatTransaction>(header); }
};

// 28: user data of a message; key 17 the text.
class MessageUserData : public AMessage
{
public:
    static constexpr uint32_t Type = 28;
    static constexpr SizeRule Rule{"MessageUserData", 96, false};
    // Key 17 is written only for a non-empty text.
    MessageUserData(const ChatID& chat, uint32_t tag, const Utils::EString& text);
    explicit MessageUserData(Received r) : AMessage(r) {}
    static BasePacket* create(const char* header) { return createReceived<MessageUserData>(header); }

    // Key 17; other keys logged and passed.
    void readText(Utils::EString& text) const;
};

} // namespace ZWT::PKT
