#pragma once
// Packets bound to a chat: launching private chats and rooms, room
// membership and updates, history sharing, conference subscription, guests,
// read and delivery marks, chat configuration and information, history and
// resolve requests.
//
// Chat-bound fixed parts begin with the chat id (16 bytes) and the u32 chat
// tag the service gave the chat on this connection (0xFFFFFFFF when the
// sender does not know it). The class pattern is that of SessionPackets.h.
// Room packets carry the room version; header flag 0x8 marks a change that
// receivers record but do not apply.
//
// Thread and ownership: as BasePacket.

#include "ZWT/PKT/BasePacket.h"

#include <string>

namespace ZWT::PKT {

constexpr uint32_t kUnknownTag = 0xFFFFFFFF;

// 12: opens a private chat. 0 u64 peer uid, 8 u32 value, 12 zero, 16 chat
// id (zero on send), 32 u32 tag 0xFFFFFFFF, 36 zero, 40 u64 value.
class PChatLaunch : public KVPacket
{
public:
    static constexpr uint32_t Type = 12, FixedSize = 48;
    static constexpr SizeRule Rule{"PChatLaunch", 64, true};
    PChatLaunch(uint64_t peerUid, uint32_t value, uint32_t extra);
    explicit PChatLaunch(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<PChatLaunch>(header); }

    uint64_t peerUid() const noexcept { return fixedU64(0); }
    uint32_t value() const noexcept { return fixedU32(8); }
    ChatID chatId() const noexcept { return fixedChatID(16); }
    uint32_t chatTag() const noexcept { return fixedU32(32); }
    uint64_t value40() const noexcept { return fixedU64(40); }
    void setValue40(uint64_t v) noexcept { setFixed<uint64_t>(40, v); }
};

// 13: opens a room. 0 chat id, 16 tag, 20 zero, 24 u64 room version, 32
// u64, 40 u64.
class RoomLaunch : public KVPacket
{
public:
    static constexpr uint32_t Type = 13, FixedSize = 48;
    static constexpr SizeRule Rule{"RoomLaunch", 64, true};
    explicit RoomLaunch(const ChatID& chat);
    // A new room: zero chat id and, when the name is not empty, key 3.
    RoomLaunch(const Utils::EString& roomName, uint32_t extra);
    explicit RoomLaunch(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<RoomLaunch>(header); }

    ChatID chatId() const noexcept { return fixedChatID(0); }
    uint32_t chatTag() const noexcept { return fixedU32(16); }
    uint64_t roomVersion() const noexcept { return fixedU64(24); }
    uint64_t value32() const noexcept { return fixedU64(32); }
};

// 14: a member joins. 0 chat id, 16 tag, 24 u64 uid, 32 u32 0xFFFFFFFF, 56
// u64 room version, 64 u64 phone flag, 72 u64 replaced member uid. A
// received one may end after 64 fixed bytes; the missing fields read 0.
class RoomJoin : public BasePacket
{
public:
    static constexpr uint32_t Type = 14, FixedSize = 80;
    static constexpr SizeRule Rule{"RoomJoin", 80, false};
    static constexpr uint32_t BufferMinimum = 96;
    RoomJoin(const ChatID& chat, uint32_t tag, uint64_t uid);
    explicit RoomJoin(Received r) : BasePacket(r, BufferMinimum) {}
    static BasePacket* create(const char* header) { return createReceived<RoomJoin>(header); }

    ChatID chatId() const noexcept { return fixedChatID(0); }
    uint32_t chatTag() const noexcept { return fixedU32(16); }
    uint64_t uid() const noexcept { return fixedU64(24); }
    uint64_t roomVersion() const noexcept { return fixedU64(56); }
    uint64_t phoneFlag() const noexcept { return fixedU64(64); }
    uint64_t replacedUid() const noexcept { return fixedU64(72); }
};

// 15: a member is removed. 0 chat id, 16 tag, 24 u64 uid, 32 u32
// 0xFFFFFFFF, 56 u64 room version.
class RoomKick : public BasePacket
{
public:
    static constexpr uint32_t Type = 15, FixedSize = 64;
    static constexpr SizeRule Rule{"RoomKick", 80, false};
    RoomKick(const ChatID& chat, uint32_t tag, uint64_t uid);
    explicit RoomKick(Received r) : BasePacket(r) {}
    static BasePacket* create(const char* header) { return createReceived<RoomKick>(header); }

    ChatID chatId() const noexcept { return fixedChatID(0); }
    uint32_t chatTag() const noexcept { return fixedU32(16); }
    uint64_t uid() const noexcept { return fixedU64(24); }
    uint64_t roomVersion() const noexcept { return fixedU64(56); }
};

// 16: a member left. 0 chat id, 16 tag, 24 u64 member uid, 32 u64, 40 u64
// room version.
class RoomLeave : public BasePacket
{
public:
    static constexpr uint32_t Type = 16, FixedSize = 48;
    static constexpr SizeRule Rule{"RoomLeave", 64, true};
    RoomLeave(const ChatID& chat, uint32_t tag);
    explicit RoomLeave(Received r) : BasePacket(r) {}
    static BasePacket* create(const char* header) { return createReceived<RoomLeave>(header); }

    ChatID chatId() const noexcept { return fixedChatID(0); }
    uint32_t chatTag() const noexcept { return fixedU32(16); }
    uint64_t uid() const noexcept { return fixedU64(24); }
    uint64_t roomVersion() const noexcept { return fixedU64(40); }
};

// 17: room subject and texts (keys 14, 64). 0 chat id, 16 tag, 24 u64, 32
// u64 room version, 40 u64.
class RoomUpdate : public KVPacket
{
public:
    static constexpr uint32_t Type = 17, FixedSize = 48;
    static constexpr SizeRule Rule{"RoomUpdate", 64, true};
    RoomUpdate(const ChatID& chat, uint32_t tag, uint32_t extra);
    explicit RoomUpdate(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<RoomUpdate>(header); }

    ChatID chatId() const noexcept { return fixedChatID(0); }
    uint32_t chatTag() const noexcept { return fixedU32(16); }
    uint64_t value24() const noexcept { return fixedU64(24); }
    uint64_t roomVersion() const noexcept { return fixedU64(32); }

    // Copies key 14 (subject) and key 64; other keys logged and passed.
    void readTexts(std::string& subject, std::string& second) const;
};

// 21: (un)subscribes a conference. 0 chat id, 16 tag, 20 u32 flag (1
// subscribe, 0 unsubscribe), 24 u64 conference id.
class CnfSubscription : public BasePacket
{
public:
    static constexpr uint32_t Type = 21, FixedSize = 32;
    static constexpr SizeRule Rule{"CnfSubscription", 48, true};
    CnfSubscription(const ChatID& chat, uint32_t tag, uint32_t subscribe, uint64_t conferenceId);
    explicit CnfSubscription(Received r) : BasePacket(r) {}
    static BasePacket* create(const char* header) { return createReceived<CnfSubscription>(header); }

    uint32_t subscribe() const noexcept { return fixedU32(20); }
    uint64_t conferenceId() const noexcept { return fixedU64(24); }
};

// 23: a guest joined (flag 0x4 clear) or left (set). 0 chat id, 16 tag, 20
// u32, 24 u64 guest uid, 32 u32, 36 u32, 40 u64; entries: guest records.
class GuestJoined : public KVPacket
{
public:
    static constexpr uint32_t Type = 23, FixedSize = 48;
    static constexpr SizeRule Rule{"GuestJoined", 64, false};
    GuestJoined(const ChatID& chat, uint32_t tag, uint64_t guestUid, uint32_t extra);
    explicit GuestJoined(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<GuestJoined>(header); }

    ChatID chatId() const noexcept { return fixedChatID(0); }
    uint32_t chatTag() const noexcept { return fixedU32(16); }
    uint64_t guestUid() const noexcept { return fixedU64(24); }
    bool left() const noexcept { return (flags() & FLAG_END) != 0; }
};

// 24: history requests. 0 u8 subtype, then 15 zero bytes.
class HistoryRequest : public KVPacket
{
public:
    static constexpr uint32_t Type = 24, FixedSize = 16;
    static constexpr SizeRule Rule{"HistoryRequest", 32, true};
    HistoryRequest(uint8_t subtype, uint32_t extra);
    explicit HistoryRequest(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<HistoryRequest>(header); }

    uint8_t subtype() const noexcept { return fixedU8(0); }
};

// 25: a read mark. 0 chat id, 16 tag, 24 u64 reader, 40 u64 message time,
// 48 u64.
class MessageReadStatus : public BasePacket
{
public:
    static constexpr uint32_t Type = 25, FixedSize = 56;
    static constexpr SizeRule Rule{"MessageReadStatus", 72, true};
    MessageReadStatus(const ChatID& chat, uint32_t tag, uint64_t messageTime);
    explicit MessageReadStatus(Received r) : BasePacket(r) {}
    static BasePacket* create(const char* header) { return createReceived<MessageReadStatus>(header); }

    ChatID chatId() const noexcept { return fixedChatID(0); }
    uint32_t chatTag() const noexcept { return fixedU32(16); }
    uint64_t reader() const noexcept { return fixedU64(24); }
    uint64_t messageTime() const noexcept { return fixedU64(40); }
    uint64_t value48() const noexcept { return fixedU64(48); }
};

// 26: resolves users and chats. 32 zero bytes; entries by the resolver.
class ResolveRequest : public KVPacket
{
public:
    static constexpr uint32_t Type = 26, FixedSize = 32;
    static constexpr SizeRule Rule{"ResolveRequest", 48, false};
    explicit ResolveRequest(uint32_t extra);
    explicit ResolveRequest(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<ResolveRequest>(header); }

    // Reads entries up to and including the next group marker; key 22 gives
    // the chat id, other keys are logged. Whether the chat id is non-zero.
    static bool readChatID(KVReader& cursor, ChatID& out);
};

// 30: chat configuration. 0 chat id, 16 u32, 20 u16, 22 u16, 24 u32 mode,
// 28 u32, 32 u64 member uid (0: the whole chat), 40 zero.
class ChatConfig : public KVPacket
{
public:
    static constexpr uint32_t Type = 30, FixedSize = 48;
    static constexpr SizeRule Rule{"ChatConfig", 64, false};
    ChatConfig(const ChatID& chat, uint32_t value16, uint16_t value20, uint16_t value22, uint32_t mode,
               uint32_t value28, uint64_t memberUid, uint32_t extra);
    explicit ChatConfig(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<ChatConfig>(header); }

    ChatID chatId() const noexcept { return fixedChatID(0); }
    uint32_t mode() const noexcept { return fixedU32(24); }
    uint64_t memberUid() const noexcept { return fixedU64(32); }
};

// 33: chat information. 0 chat id, 16 u16 subtype (6 mark as unread), 18
// zero, 20 u32 tag, 24 u64 message time (both zero until set).
class ChatInfo : public KVPacket
{
public:
    static constexpr uint32_t Type = 33, FixedSize = 32;
    static constexpr SizeRule Rule{"ChatInfo", 48, false};
    ChatInfo(const ChatID& chat, uint16_t subtype, uint32_t extra);
    explicit ChatInfo(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<ChatInfo>(header); }

    ChatID chatId() const noexcept { return fixedChatID(0); }
    uint16_t subtype() const noexcept { return fixedU16(16); }
    uint32_t chatTag() const noexcept { return fixedU32(20); }
    uint64_t messageTime() const noexcept { return fixedU64(24); }
    void setChatTag(uint32_t tag) noexcept { setFixed<uint32_t>(20, tag); }
    void setMessageTime(uint64_t t) noexcept { setFixed<uint64_t>(24, t); }
};

// 34: delivery status (keys 69, 70). 0 chat id, 16 u64, 24 u64, 32 zero.
class MessageDeliveryStatus : public KVPacket
{
public:
    static constexpr uint32_t Type = 34, FixedSize = 40;
    static constexpr SizeRule Rule{"MessageDeliveryStatus", 56, true};
    MessageDeliveryStatus(const ChatID& chat, uint64_t value16, uint64_t value24, uint32_t extra);
    explicit MessageDeliveryStatus(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<MessageDeliveryStatus>(header); }

    ChatID chatId() const noexcept { return fixedChatID(0); }
    uint64_t value16() const noexcept { return fixedU64(16); }
    uint64_t value24() const noexcept { return fixedU64(24); }
};

// 42: shares the history with a member. 0 chat id, 16 tag, 32 u64 uid;
// received ones get a buffer of at least 88 bytes.
class ShareHistory : public BasePacket
{
public:
    static constexpr uint32_t Type = 42, FixedSize = 72;
    static constexpr SizeRule Rule{"ShareHistory", 88, false};
    static constexpr uint32_t BufferMinimum = 88;
    ShareHistory(const ChatID& chat, uint32_t tag, uint64_t uid);
    explicit ShareHistory(Received r) : BasePacket(r, BufferMinimum) {}
    static BasePacket* create(const char* header) { return createReceived<ShareHistory>(header); }

    ChatID chatId() const noexcept { return fixedChatID(0); }
    uint32_t chatTag() const noexcept { return fixedU32(16); }
    uint64_t uid() const noexcept { return fixedU64(32); }
};

} // namespace ZWT::PKT
