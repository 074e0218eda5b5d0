/*
 * Fills in the fixed parts of outgoing command packets. Each constructor has the base size the
 * packet, zeroes the whole fixed part and then stores its few fields over the zeros. That order
 * matters: the base leaves these bytes unset, and zeroing later would wipe the fields. Entries are
 * appended afterwards, into the room given by extra or by growing the buffer.
 */
#include "ZWT/PKT/CommandPackets.h"

namespace ZWT::PKT {

namespace {

// The command head of a fixed part, everything else zeroed.
void writeCommand(BasePacket& p, uint32_t fixedSize, uint16_t command, uint16_t commandFlags = 0)
{
    // The base constructor has already set the length to 16 + fixedSize, so these writes pass the
    // bounds checks. Fields from offset 8 on must be stored after this call.
    p.zeroFixed(0, fixedSize);
    p.setFixed<uint16_t>(0, command);
    p.setFixed<uint16_t>(2, commandFlags);
}

} // namespace

PersonalNotification::PersonalNotification(uint64_t value0, uint32_t value8, uint32_t notificationType,
                                           uint32_t extra)
    : KVPacket(Type, FixedSize, extra)
{
    zeroFixed(0, FixedSize);
    setFixed<uint64_t>(0, value0);
    setFixed<uint32_t>(8, value8);
    // Bytes 16 to 23 stay zero, so value16() reads 0 on a packet as built here.
    setFixed<uint32_t>(28, notificationType);
}

LookupRequest::LookupRequest(uint16_t command, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    writeCommand(*this, FixedSize, command);
}

ObjectInfo::ObjectInfo(uint16_t objectType, uint16_t command, const ChatID& objectId, uint64_t value,
                       uint32_t extra)
    : KVPacket(Type, FixedSize, extra)
{
    zeroFixed(0, FixedSize);
    setFixed<uint16_t>(0, objectType);
    setFixed<uint16_t>(2, command);
    // The 16-byte id fills bytes 8 to 23 and ends where the value begins.
    setFixedChatID(8, objectId);
    setFixed<uint64_t>(24, value);
}

SubChannel::SubChannel(uint8_t number, uint8_t command, uint64_t uid, uint32_t extra)
    : KVPacket(Type, FixedSize, extra)
{
    zeroFixed(0, FixedSize);
    setFixed<uint8_t>(0, number);
    setFixed<uint8_t>(1, command);
    setFixed<uint64_t>(4, uid);
}

ContactCmd::ContactCmd(uint16_t command, uint64_t uid, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    writeCommand(*this, FixedSize, command);
    setFixed<uint64_t>(8, uid);
}

CallMessage::CallMessage(uint16_t command, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    writeCommand(*this, FixedSize, command);
}

PhoneCall::PhoneCall(uint16_t command, uint16_t commandFlags, uint64_t callId, uint32_t extra)
    : KVPacket(Type, FixedSize, extra)
{
    // The only constructor here that passes command flags; the others leave them at 0.
    writeCommand(*this, FixedSize, command, commandFlags);
    setFixed<uint64_t>(8, callId);
}

APIRequest::APIRequest(uint16_t command, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    writeCommand(*this, FixedSize, command);
}

MeetingPacket::MeetingPacket(uint16_t command, uint64_t value, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    writeCommand(*this, FixedSize, command);
    setFixed<uint64_t>(8, value);
}

EventPacket::EventPacket(uint32_t event, uint64_t value, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    // The event number is 32 bits wide and covers both u16 places that writeCommand would fill, so
    // the fields are stored directly.
    zeroFixed(0, FixedSize);
    setFixed<uint32_t>(0, event);
    setFixed<uint64_t>(8, value);
}

PNMPacket::PNMPacket(uint16_t command, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    writeCommand(*this, FixedSize, command);
}

GroupPacket::GroupPacket(uint16_t command, uint64_t value, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    writeCommand(*this, FixedSize, command);
    setFixed<uint64_t>(8, value);
}

ProductPacket::ProductPacket(uint16_t command, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    writeCommand(*this, FixedSize, command);
}

} // namespace ZWT::PKT
