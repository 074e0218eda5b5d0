#pragma once
// The command packets: a fixed part that begins with a u16 command number,
// a u16 of command flags and a u32 zero, followed by per-type fields; the
// payloads travel as entries (call, meeting and other records). Also the
// personal notification, object information and sub-channel packets. The
// class pattern is that of SessionPackets.h.
//
// Thread and ownership: as BasePacket.

#include "ZWT/PKT/BasePacket.h"

namespace ZWT::PKT {

// 29: 0 u64, 8 u32, 16 u64, 28 u32 notification type (1 invite).
class PersonalNotification : public KVPacket
{
public:
    static constexpr uint32_t Type = 29, FixedSize = 40;
    static constexpr SizeRule Rule{"PersonalNotification", 56, false};
    PersonalNotification(uint64_t value0, uint32_t value8, uint32_t notificationType, uint32_t extra);
    explicit PersonalNotification(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<PersonalNotification>(header); }

    uint64_t value0() const noexcept { return fixedU64(0); }
    uint32_t value8() const noexcept { return fixedU32(8); }
    uint64_t value16() const noexcept { return fixedU64(16); }
    uint32_t notificationType() const noexcept { return fixedU32(28); }
};

// 35: 0 u16 command (1 looks up a phone number, key 71), 2..15 zero.
class LookupRequest : public KVPacket
{
public:
    static constexpr uint32_t Type = 35, FixedSize = 16;
    static constexpr SizeRule Rule{"LookupRequest", 32, false};
    LookupRequest(uint16_t command, uint32_t extra);
    explicit LookupRequest(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<LookupRequest>(header); }

    uint16_t command() const noexcept { return fixedU16(0); }
};

// 36: 0 u16 object type, 2 u16 command, 8 16-byte object id (a chat id, or
// a user uid in its first 8 bytes), 24 u64 value.
class ObjectInfo : public KVPacket
{
public:
    static constexpr uint32_t Type = 36, FixedSize = 32;
    static constexpr SizeRule Rule{"ObjectInfo", 48, false};
    ObjectInfo(uint16_t objectType, uint16_t command, const ChatID& objectId, uint64_t value, uint32_t extra);
    explicit ObjectInfo(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<ObjectInfo>(header); }

    uint16_t objectType() const noexcept { return fixedU16(0); }
    uint16_t command() const noexcept { return fixedU16(2); }
    ChatID objectId() const noexcept { return fixedChatID(8); }
    uint64_t userUid() const noexcept { return fixedU64(8); }
    uint64_t value() const noexcept { return fixedU64(24); }
};

// 37: 0 u8 sub-channel number, 1 u8 command, 4 u64 uid (unaligned), 12..27
// zero.
class SubChannel : public KVPacket
{
public:
    static constexpr uint32_t Type = 37, FixedSize = 28;
    static constexpr SizeRule Rule{"SubChannel", 44, false};
    SubChannel(uint8_t number, uint8_t command, uint64_t uid, uint32_t extra);
    explicit SubChannel(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<SubChannel>(header); }

    uint8_t number() const noexcept { return fixedU8(0); }
    uint8_t command() const noexcept { return fixedU8(1); }
    uint64_t uid() const noexcept { return fixedU64(4); }
};

// 38: 0 u16 command, 8 u64 contact uid.
class ContactCmd : public KVPacket
{
public:
    static constexpr uint32_t Type = 38, FixedSize = 32;
    static constexpr SizeRule Rule{"ContactCmd", 48, false};
    ContactCmd(uint16_t command, uint64_t uid, uint32_t extra);
    explicit ContactCmd(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<ContactCmd>(header); }

    uint16_t command() const noexcept { return fixedU16(0); }
    uint64_t uid() const noexcept { return fixedU64(8); }
};

// 39: 0 u16 command, the rest zero.
class CallMessage : public KVPacket
{
public:
    static constexpr uint32_t Type = 39, FixedSize = 48;
    static constexpr SizeRule Rule{"callmessage", 64, true};
    CallMessage(uint16_t command, uint32_t extra);
    explicit CallMessage(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<CallMessage>(header); }

    uint16_t command() const noexcept { return fixedU16(0); }
};

// 40: 0 u16 command, 2 u16 command flags, 8 u64 call id.
class PhoneCall : public KVPacket
{
public:
    static constexpr uint32_t Type = 40, FixedSize = 32;
    static constexpr SizeRule Rule{"PhoneCall", 48, true};
    PhoneCall(uint16_t command, uint16_t commandFlags, uint64_t callId, uint32_t extra);
    explicit PhoneCall(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<PhoneCall>(header); }

    uint16_t command() const noexcept { return fixedU16(0); }
    uint16_t commandFlags() const noexcept { return fixedU16(2); }
    uint64_t callId() const noexcept { return fixedU64(8); }
};

// 41: 0 u16 command.
class APIRequest : public KVPacket
{
public:
    static constexpr uint32_t Type = 41, FixedSize = 8;
    static constexpr SizeRule Rule{"APIRequest", 24, false};
    APIRequest(uint16_t command, uint32_t extra);
    explicit APIRequest(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<APIRequest>(header); }

    uint16_t command() const noexcept { return fixedU16(0); }
};

// 43: 0 u16 command, 8 u64 meeting value; entries: meeting information.
class MeetingPacket : public KVPacket
{
public:
    static constexpr uint32_t Type = 43, FixedSize = 16;
    static constexpr SizeRule Rule{"Meeting", 32, true};
    MeetingPacket(uint16_t command, uint64_t value, uint32_t extra);
    explicit MeetingPacket(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<MeetingPacket>(header); }

    uint16_t command() const noexcept { return fixedU16(0); }
    uint64_t value() const noexcept { return fixedU64(8); }
};

// 44: 0 u32 event number, 8 u64 value.
class EventPacket : public KVPacket
{
public:
    static constexpr uint32_t Type = 44, FixedSize = 32;
    static constexpr SizeRule Rule{"Event", 48, true};
    EventPacket(uint32_t event, uint64_t value, uint32_t extra);
    explicit EventPacket(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<EventPacket>(header); }

    uint32_t event() const noexcept { return fixedU32(0); }
    uint64_t value() const noexcept { return fixedU64(8); }
};

// 45: 0 u16 command.
class PNMPacket : public KVPacket
{
public:
    static constexpr uint32_t Type = 45, FixedSize = 8;
    static constexpr SizeRule Rule{"PNMPacket", 24, false};
    PNMPacket(uint16_t command, uint32_t extra);
    explicit PNMPacket(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<PNMPacket>(header); }

    uint16_t command() const noexcept { return fixedU16(0); }
};

// 46: 0 u16 command, 8 u64 group value.
class GroupPacket : public KVPacket
{
public:
    static constexpr uint32_t Type = 46, FixedSize = 48;
    static constexpr SizeRule Rule{"Group", 64, true};
    GroupPacket(uint16_t command, uint64_t value, uint32_t extra);
    explicit GroupPacket(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<GroupPacket>(header); }

    uint16_t command() const noexcept { return fixedU16(0); }
    uint64_t value() const noexcept { return fixedU64(8); }
};

// 47: 0 u16 command.
class ProductPacket : public KVPacket
{
public:
    static constexpr uint32_t Type = 47, FixedSize = 40;
    static constexpr SizeRule Rule{"Product", 56, true};
    ProductPacket(uint16_t command, uint32_t extra);
    explicit ProductPacket(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<ProductPacket>(header); }

    uint16_t command() const noexcept { return fixedU16(0); }
};

} // namespace ZWT::PKT
