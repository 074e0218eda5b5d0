/*
 * Builds outgoing session packets and reads the entries of received errors and presence statuses.
 * Constructors fill the fixed part, by clearing it or by writing each field, and callers of the
 * key-value classes then add entries within the extra space they asked for. The readers walk the
 * entries once, pick out known keys and log the rest. UserData alone carries raw bytes in place of
 * entries.
 */
#include "ZWT/PKT/SessionPackets.h"

#include "Log/Log.h"

#include <cstring>

namespace ZWT::PKT {

Ok::Ok(uint32_t requestId, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    setFlags(FLAG_REPLY | FLAG_FINAL);
    setRequestId(requestId);
}

// Unlike Ok, this sets neither reply flags nor a request id. The reserve is the text plus 8 bytes
// for each entry: 16 for two here, 24 for three below.
Error::Error(uint32_t code, const Utils::EString& message)
    : KVPacket(Type, FixedSize, static_cast<uint32_t>(message.length()) + 16)
{
    addU32(1, code);
    addString(2, message);
}

Error::Error(uint32_t code, const Utils::EString& message, const Utils::EString& detail)
    : KVPacket(Type, FixedSize, static_cast<uint32_t>(message.length() + detail.length()) + 24)
{
    addU32(1, code);
    addString(2, message);
    addString(26, detail);
}

// A field whose key is absent keeps its old value, so pass a fresh Record. If a key repeats, the
// last one wins.
void Error::read(Record& out) const
{
    for (KVReader r = entries(); r.valid(); r.next()) {
        switch (r.isGroupMarker() ? 0 : r.key()) {
        case 1:
            out.code = r.getU32();
            break;
        case 2:
            out.message = r.getString();
            break;
        case 26:
            out.detail = r.getString();
            break;
        default:
            LOG(Log::PNC, "Ignore KV Entry 0x%08X in error packet", r.keyWord());
            break;
        }
    }
}

Ping::Ping() : BasePacket(Type, FixedSize, 0)
{
    zeroFixed(0, FixedSize);
}

Login::Login(uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    setFixed<uint32_t>(0, ProtocolVersion);
    // These two writes cover all 8 fixed bytes, so no clearing is needed.
    setFixed<uint32_t>(4, 0);
}

ClientStatus::ClientStatus(uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    zeroFixed(0, FixedSize);
}

// Overwrites the whole fixed part, 8 + 5 * 4 = 28 bytes, so a second call leaves nothing of the
// first.
void ClientStatus::setFields(uint64_t uid, uint32_t location, uint32_t priority, uint32_t code,
                             uint32_t value) noexcept
{
    setFixed<uint64_t>(0, uid);
    setFixed<uint32_t>(8, 0);
    setFixed<uint32_t>(12, location);
    setFixed<uint32_t>(16, priority);
    setFixed<uint32_t>(20, code);
    setFixed<uint32_t>(24, value);
}

void ClientStatus::readTexts(Utils::EString& name, Utils::EString& text) const
{
    for (KVReader r = entries(); r.valid(); r.next()) {
        switch (r.isGroupMarker() ? 0 : r.key()) {
        case 3:
            name = r.getString();
            break;
        case 2:
            text = r.getString();
            break;
        default:
            LOG(Log::PNC, "Ignore KV Entry 0x%08X in ClientStatus packet", r.keyWord());
            break;
        }
    }
}

ClientOff::ClientOff(uint64_t uid, uint32_t value, uint32_t location) : BasePacket(Type, FixedSize, 0)
{
    setFixed<uint64_t>(0, uid);
    setFixed<uint32_t>(8, value);
    setFixed<uint32_t>(12, location);
}

Bye::Bye() : BasePacket(Type, FixedSize, 0) {}

SessionAttr::SessionAttr(uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    zeroFixed(0, FixedSize);
}

RosterItems::RosterItems(uint32_t extra) : KVPacket(Type, FixedSize, extra) {}

// A null bytes pointer gives a payload of length zero bytes; otherwise length bytes must be
// readable there.
UserData::UserData(uint32_t key, uint64_t value, uint32_t length, const void* bytes)
    : BasePacket(Type, FixedSize, length)
{
    setFixed<uint32_t>(0, 0);
    setFixed<uint32_t>(4, key);
    setFixed<uint64_t>(8, value);
    setFixed<uint64_t>(16, 0);
    const uint32_t start = size();
    // start is taken before the length grows, since size() then includes the payload. The sum is
    // made in 64 bits so that a large length cannot wrap it.
    setLength(uint64_t(start) + length);
    if (length)
        bytes ? std::memcpy(data() + start, bytes, length) : std::memset(data() + start, 0, length);
}

Utils::EString UserData::payload() const noexcept
{
    const uint32_t start = kHeaderSize + FixedSize;
    // Also keeps the unsigned subtraction below from wrapping when the packet ends inside its
    // fixed part.
    if (size() <= start)
        return Utils::EString();
    return Utils::EString(data() + start, static_cast<int32_t>(size() - start));
}

UserDevice::UserDevice(uint32_t subtype, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    setFixed<uint32_t>(0, subtype);
    zeroFixed(4, FixedSize - 4);
}

} // namespace ZWT::PKT
