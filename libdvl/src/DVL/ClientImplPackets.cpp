// The packet handlers of DVL::ClientImpl that live packets and history
// replies share.
#include "DVL/ChatManagerImpl.h"
#include "ASIO/ThreadCheck.h"
#include "DVL/ClientImpl.h"
#include "DVL/ClientListener.h"
#include "DVL/MessageReaders.h"
#include "DVL/Messages.h"
#include "DVL/RosterContactInfo.h"
#include "Log/Log.h"
#include "ZWT/PKT/Packets.h"

#include <new>
#include <type_traits>

namespace DVL {

namespace {

// Key of the entry that opens a group in a roster packet; the entry's value is the group id.
constexpr uint32_t kGroupKey = 76;

// Fills the fields that join, kick and leave packets share. The chat id is paired with the account
// behind the packet's channel, because one connection serves several accounts.
MembershipRecord membership(ClientImpl& client, const ZWT::PKT::BasePacket& packet, bool replay)
{
    MembershipRecord record;
    record.chat = UserChatID{packet.fixedChatID(0), client.uidForChannel(packet.channel())};
    record.historic = (packet.flags() & ZWT::PKT::FLAG_RECORD_ONLY) != 0;
    record.replay = replay;
    record.member = packet.fixedU64(24);
    // Holds for joins and kicks only; onRoomLeave reads a different field at this offset and sets
    // the actor again.
    record.actor = packet.fixedU64(40);
    return record;
}

} // namespace

// Walks the entries once, making one contact record per pass and reporting it as removed when the
// packet carries FLAG_END, otherwise as an item. A group id stays in force until the next group
// entry: after 76=5, each contact gets groupId 5 until another key 76 arrives. Contacts ahead of
// the first group entry get 0.
void ClientImpl::loadRosterItems(ZWT::PKT::RosterItems& packet, bool added)
{
    ASSERT_ON(m_io);
    const uint32_t channel = packet.channel();
    const bool removal = (packet.flags() & ZWT::PKT::FLAG_END) != 0;
    uint64_t group = 0;
    ZWT::KVReader reader = packet.entries();
    while (reader.valid()) {
        bool groupStart = false;
        // The marker test comes first, so the key is looked at only on a real entry.
        if (!reader.isGroupMarker() && reader.key() == kGroupKey) {
            groupStart = true;
            group = reader.getU64();
            LOG(Log::EVT, "DVL:: Load roster items for group %lu ...", static_cast<unsigned long>(group));
            reader.next();
            // A group without entries of its own: step over its marker, if there is one, and don't
            // ask the listener.
            if (!reader.valid() || reader.isGroupMarker()) {
                if (reader.valid())
                    reader.next();
            } else if (!m_listener->dvlOnRosterGroup(channel, group, reader)) {
                // The listener declined the group's own entries, so they are passed over up to and
                // including the marker. Otherwise the parse below would take them for contact
                // fields.
                while (reader.valid() && !reader.isGroupMarker())
                    reader.skip();
                if (reader.valid())
                    reader.next();
            }
        }
        // Takes over the one reference the listener hands out and drops it at the end of the pass,
        // so a listener that keeps the record needs its own.
        RefObj::Ptr<RosterContactInfo> entry(m_listener->createRosterContactInfo());
        entry->groupId = group;
        entry->parse(reader, true);
        // A zero uid means no contact was read. Straight after a group entry that is accepted
        // silently, since a group may have no contacts; anywhere else it is logged.
        if (entry->uid != 0) {
            if (removal)
                m_listener->dvlOnRosterItemRemoved(channel, *entry);
            else
                m_listener->dvlOnRosterItem(channel, *entry, added ? 1 : 0);
        } else if (!groupStart) {
            LOG(Log::PNC, "Receive RosterContactInfo with zero UID");
        }
    }
}

void ClientImpl::onRoomJoin(ZWT::PKT::BasePacket& packet, bool replay)
{
    ASSERT_ON(m_io);
    MembershipRecord record = membership(*this, packet, replay);
    record.version = packet.fixedU64(56);
    record.value88 = packet.fixedU64(72);
    record.value36 = packet.fixedU32(20);
    // A record-only packet is reported to the listener but leaves the chat registry alone. For
    // others the registry is called before the listener. The replay flag does not affect this
    // choice; it only travels in the record.
    if (!record.historic)
        m_chats->applyJoin(record);
    m_listener->dvlRoomJoined(packet.channel(), record);
}

void ClientImpl::onRoomKick(ZWT::PKT::BasePacket& packet, bool replay)
{
    ASSERT_ON(m_io);
    MembershipRecord record = membership(*this, packet, replay);
    record.version = packet.fixedU64(56);
    if (!record.historic)
        m_chats->applyKickOrLeave(record);
    m_listener->dvlRoomKick(packet.channel(), record);
}

// Leaving is handled as a kick in which member and actor are the same, and reaches the listener
// through dvlRoomKick too.
void ClientImpl::onRoomLeave(ZWT::PKT::BasePacket& packet, bool replay)
{
    ASSERT_ON(m_io);
    MembershipRecord record = membership(*this, packet, replay);
    // Offset 40 holds the version in a leave packet, where a kick has its actor and keeps the
    // version at 56. The actor that membership() took from here is therefore replaced by the
    // member.
    record.version = packet.fixedU64(40);
    record.actor = record.member;
    if (!record.historic)
        m_chats->applyKickOrLeave(record);
    m_listener->dvlRoomKick(packet.channel(), record);
}

ChatMessage& ClientImpl::freshMessageRecord()
{
    // A constructor that threw between the destructor call and the placement new below would leave
    // m_messageRecord pointing at a destroyed object.
    static_assert(std::is_nothrow_default_constructible_v<ChatMessage>);
    ChatMessage* record = m_messageRecord.get();
    if (!record || !record->soleReference()) {
        // The listener holds the last record (or there is none yet).
        m_messageRecord = RefObj::Ptr<ChatMessage>(new ChatMessage);
        return *m_messageRecord;
    }
    // Only this object can reach it: made anew in place, every field at its
    // default and the one reference (ours) counted, without an allocation.
    record->~ChatMessage();
    return *new (record) ChatMessage;
}

// The packet must be an AMessage, as the cast is unchecked. The record is only good until the next
// message unless the listener adds a reference.
void ClientImpl::onChatMessage(ZWT::PKT::BasePacket& packet, uint64_t value1, uint64_t value2)
{
    ASSERT_ON(m_io);
    ChatMessage& message = freshMessageRecord();
    readChatMessage(message, static_cast<ZWT::PKT::AMessage&>(packet), uidForChannel(packet.channel()), value1,
                    value2);
    m_listener->dvlChatMessage(packet.channel(), message);
}

// The packet must be a ShareHistory; the cast does not check it.
void ClientImpl::onShareHistory(ZWT::PKT::BasePacket& packet, bool fromHistory, bool sync)
{
    ASSERT_ON(m_io);
    m_listener->dvlOnShareHisotry(packet.channel(), static_cast<ZWT::PKT::ShareHistory*>(&packet), fromHistory,
                                  sync);
}

} // namespace DVL
