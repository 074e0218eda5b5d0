/*
 * Builds the fixed parts of outgoing chat-bound packets and reads the entries of some received
 * ones. Most constructors first call writeChat, which sets the chat id and tag and clears the
 * rest, and then fill in their own fields; the clearing has to come first or it would erase them.
 * Classes whose layout differs at the start clear the whole part themselves. Fields a constructor
 * does not set go out as zero unless the sender sets them later.
 */
#include "ZWT/PKT/RoomPackets.h"

#include "Log/Log.h"

namespace ZWT::PKT {

namespace {

// The chat at the start of a chat-bound fixed part, the rest zeroed.
void writeChat(BasePacket& p, uint32_t fixedSize, const ChatID& chat, uint32_t tag)
{
    p.setFixedChatID(0, chat);
    p.setFixed<uint32_t>(16, tag);
    // The id takes bytes 0 to 15 and the tag 16 to 19, so a fixed part of 48 has 28 bytes cleared.
    // fixedSize must be at least 20, or the unsigned subtraction wraps.
    p.zeroFixed(20, fixedSize - 20);
}

} // namespace

// writeChat does not fit here: the peer uid comes first and the tag sits at 32. The chat id at 16
// stays zero.
PChatLaunch::PChatLaunch(uint64_t peerUid, uint32_t value, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    zeroFixed(0, FixedSize);
    setFixed<uint64_t>(0, peerUid);
    setFixed<uint32_t>(8, value);
    setFixed<uint32_t>(32, kUnknownTag);
}

RoomLaunch::RoomLaunch(const ChatID& chat) : KVPacket(Type, FixedSize, 0)
{
    writeChat(*this, FixedSize, chat, kUnknownTag);
}

// The reserve counts the name, 8 bytes for its entry and the caller's own entries.
RoomLaunch::RoomLaunch(const Utils::EString& roomName, uint32_t extra)
    : KVPacket(Type, FixedSize, static_cast<uint32_t>(roomName.length()) + 8 + extra)
{
    writeChat(*this, FixedSize, zeroChatID, kUnknownTag);
    if (!roomName.empty())
        addString(3, roomName);
}

RoomJoin::RoomJoin(const ChatID& chat, uint32_t tag, uint64_t uid) : BasePacket(Type, FixedSize, 0)
{
    writeChat(*this, FixedSize, chat, tag);
    setFixed<uint64_t>(24, uid);
    // Only an exact top byte of 0x01 sets the phone flag: 0x0100000000000005 gives 1,
    // 0x1100000000000005 gives 0.
    setFixed<uint32_t>(32, 0xFFFFFFFF);
    // A phone-number uid has 0x01 in its top byte.
    setFixed<uint64_t>(64, (uid >> 56) == 0x01 ? 1 : 0);
}

RoomKick::RoomKick(const ChatID& chat, uint32_t tag, uint64_t uid) : BasePacket(Type, FixedSize, 0)
{
    writeChat(*this, FixedSize, chat, tag);
    setFixed<uint64_t>(24, uid);
    setFixed<uint32_t>(32, 0xFFFFFFFF);
}

RoomLeave::RoomLeave(const ChatID& chat, uint32_t tag) : BasePacket(Type, FixedSize, 0)
{
    writeChat(*this, FixedSize, chat, tag);
}

RoomUpdate::RoomUpdate(const ChatID& chat, uint32_t tag, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    writeChat(*this, FixedSize, chat, tag);
}

// A string whose key is absent is left as the caller passed it. Group markers are mapped to 0 and
// so end in the logged default case.
void RoomUpdate::readTexts(std::string& subject, std::string& second) const
{
    for (KVReader r = entries(); r.valid(); r.next()) {
        switch (r.isGroupMarker() ? 0 : r.key()) {
        case 14:
            r.getString(subject);
            break;
        case 64:
            r.getString(second);
            break;
        default:
            LOG(Log::PNC, "Ignore KV Entry 0x%08X in RoomUpdate packet", r.keyWord());
            break;
        }
    }
}

CnfSubscription::CnfSubscription(const ChatID& chat, uint32_t tag, uint32_t subscribe, uint64_t conferenceId)
    : BasePacket(Type, FixedSize, 0)
{
    writeChat(*this, FixedSize, chat, tag);
    // Only the low byte is sent: 0x101 goes out as 1, 0x100 as 0.
    setFixed<uint32_t>(20, subscribe & 0xFF);
    setFixed<uint64_t>(24, conferenceId);
}

// Header flag 0x4 is not set here, so the packet means joined until the sender sets it.
GuestJoined::GuestJoined(const ChatID& chat, uint32_t tag, uint64_t guestUid, uint32_t extra)
    : KVPacket(Type, FixedSize, extra)
{
    writeChat(*this, FixedSize, chat, tag);
    setFixed<uint64_t>(24, guestUid);
}

HistoryRequest::HistoryRequest(uint8_t subtype, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    zeroFixed(0, FixedSize);
    setFixed<uint8_t>(0, subtype);
}

MessageReadStatus::MessageReadStatus(const ChatID& chat, uint32_t tag, uint64_t messageTime)
    : BasePacket(Type, FixedSize, 0)
{
    writeChat(*this, FixedSize, chat, tag);
    setFixed<uint64_t>(40, messageTime);
}

ResolveRequest::ResolveRequest(uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    zeroFixed(0, FixedSize);
}

// The cursor is the caller's, so repeated calls walk the groups one after another. out is not
// cleared first: pass a zero id, or an old value makes a group without key 22 return true.
bool ResolveRequest::readChatID(KVReader& cursor, ChatID& out)
{
    while (cursor.valid()) {
        const bool marker = cursor.isGroupMarker();
        if (!marker && cursor.key() == 22)
            out = cursor.getChatID();
        else if (!marker)
            LOG(Log::PNC, "Skip key %08x in ResolveRequest", cursor.keyWord());
        // The marker test was saved above because this step moves the cursor off the entry.
        // Stepping before the break leaves the cursor at the start of the next group.
        cursor.next();
        if (marker)
            break;
    }
    return !out.isZero();
}

ChatConfig::ChatConfig(const ChatID& chat, uint32_t value16, uint16_t value20, uint16_t value22, uint32_t mode,
                       uint32_t value28, uint64_t memberUid, uint32_t extra)
    : KVPacket(Type, FixedSize, extra)
{
    // value16 takes the place of the chat tag at offset 16.
    writeChat(*this, FixedSize, chat, value16);
    setFixed<uint16_t>(20, value20);
    setFixed<uint16_t>(22, value22);
    setFixed<uint32_t>(24, mode);
    setFixed<uint32_t>(28, value28);
    setFixed<uint64_t>(32, memberUid);
}

ChatInfo::ChatInfo(const ChatID& chat, uint16_t subtype, uint32_t extra) : KVPacket(Type, FixedSize, extra)
{
    // writeChat would put a tag at 16, where this layout has the subtype; the tag belongs at 20
    // and stays zero until setChatTag.
    zeroFixed(0, FixedSize);
    setFixedChatID(0, chat);
    setFixed<uint16_t>(16, subtype);
}

MessageDeliveryStatus::MessageDeliveryStatus(const ChatID& chat, uint64_t value16, uint64_t value24, uint32_t extra)
    : KVPacket(Type, FixedSize, extra)
{
    zeroFixed(0, FixedSize);
    setFixedChatID(0, chat);
    // This u64 covers bytes 16 to 23, so the packet has no chat tag.
    setFixed<uint64_t>(16, value16);
    setFixed<uint64_t>(24, value24);
}

ShareHistory::ShareHistory(const ChatID& chat, uint32_t tag, uint64_t uid) : BasePacket(Type, FixedSize, 0)
{
    writeChat(*this, FixedSize, chat, tag);
    setFixed<uint64_t>(32, uid);
}

} // namespace ZWT::PKT
