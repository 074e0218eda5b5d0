#pragma once
// Packets of the session itself: replies (Ok, Error), keep-alive (Ping),
// login and logout (Login, Bye), presence (ClientStatus, ClientOff), session
// attributes, the roster, device information and raw user data.
//
// Every class follows one pattern: Type, FixedSize and the size Rule of a
// received packet; a sending constructor that writes every fixed byte; a
// receiving constructor from a header; create(), the factory entry, which
// refuses a packet below the minimum with the class's too-small message.
// Fixed offsets below are from the start of the fixed part.
//
// Thread and ownership: as BasePacket.

#include "ZWT/PKT/BasePacket.h"
#include "ZWT/Timestamp.h"

namespace ZWT::PKT {

// 1: a successful reply; flags 0x3 (reply, final) when made by the library.
class Ok : public KVPacket
{
public:
    static constexpr uint32_t Type = 1, FixedSize = 0;
    static constexpr SizeRule Rule{"Ok", 0, false};
    Ok(uint32_t requestId, uint32_t extra);
    explicit Ok(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<Ok>(header); }
};

// 2: an error reply: key 1 code, key 2 message, key 26 detail.
class Error : public KVPacket
{
public:
    static constexpr uint32_t Type = 2, FixedSize = 0;
    static constexpr SizeRule Rule{"Error", 0, false};

    struct Record
    {
        uint32_t code = 0;
        Utils::EString message;
        Utils::EString detail;
    };

    Error(uint32_t code, const Utils::EString& message);
    Error(uint32_t code, const Utils::EString& message, const Utils::EString& detail);
    explicit Error(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<Error>(header); }

    // Fills out from keys 1, 2 and 26; other keys are logged and passed.
    void read(Record& out) const;
};

// 3: keep-alive. 0 u64 time, 8 u32 ping flags (bit 0: echo requested; an
// echo carries 2), 12 twenty zero bytes. A received Ping shorter than its
// fixed part reads the missing fields as 0.
class Ping : public BasePacket
{
public:
    static constexpr uint32_t Type = 3, FixedSize = 32;
    static constexpr SizeRule Rule{"Ping", 0, false};
    static constexpr uint32_t ECHO_REQUEST = 0x1, ECHO_REPLY = 0x2;
    Ping();
    explicit Ping(Received r) : BasePacket(r) {}
    static BasePacket* create(const char* header) { return createReceived<Ping>(header); }

    Timestamp time() const noexcept { return Timestamp(fixedU64(0)); }
    void setTime(Timestamp t) noexcept { setFixed<uint64_t>(0, t.value()); }
    uint32_t pingFlags() const noexcept { return fixedU32(8); }
    void setPingFlags(uint32_t f) noexcept { setFixed<uint32_t>(8, f); }
};

// 5: opens the session. 0 u32 protocol version, 4 u32 login flags.
class Login : public KVPacket
{
public:
    static constexpr uint32_t Type = 5, FixedSize = 8;
    static constexpr SizeRule Rule{"login", 24, true};
    static constexpr uint32_t ProtocolVersion = 0x0001001B;
    explicit Login(uint32_t extra);
    explicit Login(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<Login>(header); }

    uint32_t protocolVersion() const noexcept { return fixedU32(0); }
    uint32_t loginFlags() const noexcept { return fixedU32(4); }
    void setLoginFlags(uint32_t f) noexcept { setFixed<uint32_t>(4, f); }
};

// 6: a presence status. 0 u64 uid, 8 u32 zero, 12 location, 16 priority,
// 20 status code, 24 status value; key 3 name, key 2 text.
class ClientStatus : public KVPacket
{
public:
    static constexpr uint32_t Type = 6, FixedSize = 28;
    static constexpr SizeRule Rule{"ClientStatus", 44, true};
    // The fixed part is zeroed; the status writer fills it.
    explicit ClientStatus(uint32_t extra);
    explicit ClientStatus(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<ClientStatus>(header); }

    uint64_t uid() const noexcept { return fixedU64(0); }
    uint32_t location() const noexcept { return fixedU32(12); }
    uint32_t priority() const noexcept { return fixedU32(16); }
    uint32_t statusCode() const noexcept { return fixedU32(20); }
    uint32_t statusValue() const noexcept { return fixedU32(24); }
    void setFields(uint64_t uid, uint32_t location, uint32_t priority, uint32_t code, uint32_t value) noexcept;

    // Key 3 status name, key 2 status text; other keys logged and passed.
    void readTexts(Utils::EString& name, Utils::EString& text) const;
};

// 7: a user's location went offline. 0 u64 uid, 8 u32, 12 u32 location.
class ClientOff : public BasePacket
{
public:
    static constexpr uint32_t Type = 7, FixedSize = 16;
    static constexpr SizeRule Rule{"ClientOff", 32, true};
    ClientOff(uint64_t uid, uint32_t value, uint32_t location);
    explicit ClientOff(Received r) : BasePacket(r) {}
    static BasePacket* create(const char* header) { return createReceived<ClientOff>(header); }

    uint64_t uid() const noexcept { return fixedU64(0); }
    uint32_t value() const noexcept { return fixedU32(8); }
    uint32_t location() const noexcept { return fixedU32(12); }
};

// 8: the client closes the session. No fixed part, no entries.
class Bye : public BasePacket
{
public:
    static constexpr uint32_t Type = 8, FixedSize = 0;
    static constexpr SizeRule Rule{"Bye", 0, false};
    Bye();
    explicit Bye(Received r) : BasePacket(r) {}
    static BasePacket* create(const char* header) { return createReceived<Bye>(header); }
};

// 9: session attributes (key 37). 32 zero bytes.
class SessionAttr : public KVPacket
{
public:
    static constexpr uint32_t Type = 9, FixedSize = 32;
    static constexpr SizeRule Rule{"SessionAttr", 48, false};
    explicit SessionAttr(uint32_t extra);
    explicit SessionAttr(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<SessionAttr>(header); }
};

// 10: the roster, one group per contact record.
class RosterItems : public KVPacket
{
public:
    static constexpr uint32_t Type = 10, FixedSize = 0;
    static constexpr SizeRule Rule{"RosterItems", 0, false};
    explicit RosterItems(uint32_t extra);
    explicit RosterItems(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<RosterItems>(header); }
};

// 27: raw data after the fixed part instead of entries. 0 u32 zero, 4 u32
// data key, 8 u64 value, 16 u64 zero, then the bytes to the end.
class UserData : public BasePacket
{
public:
    static constexpr uint32_t Type = 27, FixedSize = 24;
    static constexpr SizeRule Rule{"UserData", 40, false};
    UserData(uint32_t key, uint64_t value, uint32_t length, const void* bytes);
    explicit UserData(Received r) : BasePacket(r) {}
    static BasePacket* create(const char* header) { return createReceived<UserData>(header); }

    uint32_t dataKey() const noexcept { return fixedU32(4); }
    uint64_t value() const noexcept { return fixedU64(8); }
    // The raw bytes after the fixed part (empty for a short packet).
    Utils::EString payload() const noexcept;
};

// 31: device information (subtype 1; keys 52 to 55). 0 u32 subtype, then
// 20 zero bytes.
class UserDevice : public KVPacket
{
public:
    static constexpr uint32_t Type = 31, FixedSize = 24;
    static constexpr SizeRule Rule{"UserDevice", 40, false};
    UserDevice(uint32_t subtype, uint32_t extra);
    explicit UserDevice(Received r) : KVPacket(r, FixedSize) {}
    static BasePacket* create(const char* header) { return createReceived<UserDevice>(header); }

    uint32_t subtype() const noexcept { return fixedU32(0); }
};

} // namespace ZWT::PKT
