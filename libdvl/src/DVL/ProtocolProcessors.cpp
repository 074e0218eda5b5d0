// The packet processors of DVL::Protocol: one per received packet type,
// each turning its packet into a call of the listener. Offsets in the
// fixed-part accessors count from the end of the 16-byte header.
#include "DVL/ChatManagerImpl.h"
#include "DVL/ClientListener.h"
#include "DVL/ConfInvite.h"
#include "DVL/ContactStatus.h"
#include "DVL/MessageReaders.h"
#include "DVL/Messages.h"
#include "DVL/Protocol.h"
#include "Log/Log.h"
#include "ZWT/ConfInviteInfo.h"
#include "ZWT/GuestInfo.h"
#include "ZWT/PKT/Packets.h"

namespace DVL {

namespace {

using PKT = ZWT::PKT::BasePacket;

// The cast is unchecked. It holds only because the table in registerProcessors binds each type
// number to the processor that expects that packet class.
template <class P>
P& as(PKT* packet)
{
    return *static_cast<P*>(packet);
}

} // namespace

// Fills the table that BaseProtocol::processPacket dispatches through. It runs without a Protocol
// object, so the entries are shared by the class and not set per connection.
void Protocol::registerProcessors()
{
    ZWT::registerSessionPacketFactories();
    struct Entry
    {
        uint32_t type;
        void (Protocol::*processor)(PKT*);
    };
    // Each number must stay paired with the processor that casts to its packet class; a swapped
    // pair would still compile, since all processors have the same signature.
    static const Entry entries[] = {
        {3, &Protocol::onPing},
        {6, &Protocol::onClientStatus},
        {7, &Protocol::onClientOff},
        {10, &Protocol::onRosterItems},
        {13, &Protocol::onRoomLaunch},
        {14, &Protocol::onRoomJoin},
        {15, &Protocol::onRoomKick},
        {16, &Protocol::onRoomLeave},
        {17, &Protocol::onRoomUpdate},
        {18, &Protocol::onChatMessage},
        {19, &Protocol::onNotifyMessage},
        {20, &Protocol::onCnfInvite},
        {23, &Protocol::onGuestJoined},
        {25, &Protocol::onMessageReadStatus},
        {27, &Protocol::onUserData},
        {28, &Protocol::onMessageUserData},
        {29, &Protocol::onPersonalNotification},
        {30, &Protocol::onChatConfig},
        {33, &Protocol::onChatInfo},
        {34, &Protocol::onMessageDeliveryStatus},
        {35, &Protocol::onLookupRequest},
        {36, &Protocol::onObjectInfo},
        {37, &Protocol::onSubChannel},
        {38, &Protocol::onContactCmd},
        {39, &Protocol::onCallMessage},
        {40, &Protocol::onPhoneCall},
        {42, &Protocol::onShareHistory},
        {43, &Protocol::onMeetingPacket},
        {44, &Protocol::onEventPacket},
        {46, &Protocol::onGroupPacket},
    };
    for (const Entry& e : entries)
        setProcessor(e.type, static_cast<Processor>(e.processor));
}

// Handles both directions of a ping. The server time is taken from either kind before the echo
// flag decides between answering and reporting a pong.
void Protocol::onPing(PKT* p)
{
    auto& ping = as<ZWT::PKT::Ping>(p);
    const ZWT::Timestamp time = ping.time();
    LOG(Log::DBG, "Ping time: %u.%u", time.high(), time.low());
    m_client->setServerTime(time);
    if (ping.pingFlags() & ZWT::PKT::Ping::ECHO_REQUEST) {
        // The received packet itself becomes the reply: only the flags change, so the sender gets
        // its own time value back.
        ping.setPingFlags(ZWT::PKT::Ping::ECHO_REPLY);
        // The extra reference is for the send, which can outlast this call, while the caller still
        // holds the packet it passed in.
        ping.addRef();
        m_client->transport().send(&ping);
        return;
    }
    m_client->listener().dvlOnPong();
}

void Protocol::onClientStatus(PKT* p)
{
    auto& packet = as<ZWT::PKT::ClientStatus>(p);
    RefObj::Ptr<ContactStatus> status(new ContactStatus);
    readClientStatus(*status, packet);
    // The own account's status is decoded like any other but stops here, so the listener hears
    // only about other users.
    if (packet.uid() == m_client->myUID()) {
        LOG(Log::DBG, "Skip self contact status ...");
        return;
    }
    m_client->listener().dvlOnContactStatus(p->channel(), packet.uid(), packet.location(), *status);
}

void Protocol::onClientOff(PKT* p)
{
    const uint64_t uid = p->fixedU64(0);
    if (uid == m_client->myUID()) {
        LOG(Log::DBG, "Skip self ClientOff ...");
        return;
    }
    // With the 16-byte header counted in, the value at offset 12 starts at byte 28 of the packet.
    // The four bytes between the uid and this value are not read.
    m_client->listener().dvlOnContactOffline(p->channel(), uid, p->fixedU32(12));
}

void Protocol::onRosterItems(PKT* p)
{
    m_client->loadRosterItems(as<ZWT::PKT::RosterItems>(p), false);
}

// Builds the record from the fixed part and lets the chat manager decide: the listener is told
// only when applyRoomLaunch returns true.
void Protocol::onRoomLaunch(PKT* p)
{
    const UserChatID key = chatKey(*p);
    RoomRecord room;
    room.chat = key;
    // Here value is at 32 and version at 24; in onRoomUpdate the two offsets are the other way
    // round. Shared code for both packets would have to take this into account.
    room.value = p->fixedU64(32);
    room.version = p->fixedU64(24);
    if (m_client->chats().applyRoomLaunch(key, p->channel(), as<ZWT::PKT::RoomLaunch>(p), room))
        m_client->listener().dvlRoomUpdated(p->channel(), room);
}

void Protocol::onRoomJoin(PKT* p)
{
    m_client->onRoomJoin(*p, false);
}

void Protocol::onRoomKick(PKT* p)
{
    m_client->onRoomKick(*p, false);
}

void Protocol::onRoomLeave(PKT* p)
{
    m_client->onRoomLeave(*p, false);
}

// Unlike a launch, an update is reported to the listener in every case, whatever the chat manager
// does with it.
void Protocol::onRoomUpdate(PKT* p)
{
    RoomRecord room;
    room.chat = chatKey(*p);
    as<ZWT::PKT::RoomUpdate>(p).readTexts(room.subject, room.secondText);
    room.value = p->fixedU64(24);
    room.version = p->fixedU64(32);
    // The chat manager is updated first, so a listener that looks up the room during its call
    // meets the state after the update.
    m_client->chats().applyRoomUpdate(room);
    m_client->listener().dvlRoomUpdated(p->channel(), room);
}

void Protocol::onChatMessage(PKT* p)
{
    m_client->onChatMessage(*p, 0, 0);
}

void Protocol::onNotifyMessage(PKT* p)
{
    RefObj::Ptr<ChatNotification> notification(new ChatNotification);
    // The owner is passed in separately because it follows from the channel assignment, not from
    // the message's own fields.
    readNotification(*notification, as<ZWT::PKT::AMessage>(p), owner(*p));
    m_client->listener().dvlNotification(p->channel(), *notification);
}

// Merges two sources into one invite: numbers and flags from fixed offsets, texts and two further
// values from the entries read by ConfInviteInfo.
void Protocol::onCnfInvite(PKT* p)
{
    auto& packet = as<ZWT::PKT::CnfInvite>(p);
    RefObj::Ptr<ConfInvite> invite(new ConfInvite);
    invite->callId = p->fixedU64(40);
    invite->chat = chatKey(*p);
    invite->inviterUid = p->fixedU64(32);
    // Compares with the client's own uid, not with the owner of the channel, so an invite sent by
    // another account held on this connection is not marked as own.
    invite->ownFlag = invite->inviterUid == m_client->myUID();
    // One packet type carries both the invite and its end; FLAG_END tells them apart, and both go
    // through the same listener call.
    invite->stopFlag = (p->flags() & ZWT::PKT::FLAG_END) != 0;
    invite->flag20 = p->fixedU16(20) != 0;
    invite->value48 = p->fixedU64(48);
    ZWT::ConfInviteInfo info;
    info.read(packet);
    invite->text3 = info.text3.toString();
    invite->text14 = info.text14.toString();
    invite->text2 = info.text2.toString();
    invite->text15 = info.text15.toString();
    invite->text106 = info.text106.toString();
    invite->confChatId = info.confChatId;
    invite->value44 = info.value44;
    m_client->listener().dvlConfInvite(p->channel(), *invite);
}

// Serves joining and leaving alike: the packet's left() picks the listener call, and the guest
// record is filled the same way for both.
void Protocol::onGuestJoined(PKT* p)
{
    auto& packet = as<ZWT::PKT::GuestJoined>(p);
    ZWT::GuestInfo texts;
    texts.read(packet);
    GuestInfo guest;
    guest.chat = chatKey(*p);
    guest.uid = packet.guestUid();
    // The strings are moved out of texts, so its name fields must not be read after this point;
    // the numeric fields below are unaffected.
    guest.name = std::move(texts.name);
    guest.secondName = std::move(texts.secondName);
    guest.value65 = texts.value65;
    guest.value66 = texts.value66;
    guest.loaded = (packet.flags() & 0x8) != 0;
    const bool leave = packet.left();
    // The chat manager gets the change before the listener does, with the leave flag telling it
    // which way to apply the record.
    m_client->chats().applyGuest(chatKey(*p), guest, leave);
    if (leave)
        m_client->listener().dvlChatGuestLeave(p->channel(), guest);
    else
        m_client->listener().dvlChatGuestJoined(p->channel(), guest);
}

void Protocol::onMessageReadStatus(PKT* p)
{
    // The record is filled by position, so the order of these offsets must follow the order of its
    // members. The eight bytes at offset 32 are left out.
    ReadStatusRecord record{chatKey(*p), p->fixedU64(24), p->fixedU64(40), p->fixedU64(48)};
    m_client->listener().dvlMRS(p->channel(), record);
}

void Protocol::onUserData(PKT* p)
{
    const Utils::EString payload = as<ZWT::PKT::UserData>(p).payload();
    // Passes the owner's uid where most processors pass the channel. Pointer and length travel
    // together, so the payload may contain zero bytes; the listener must copy what it needs after
    // the call.
    m_client->listener().dvlOnUserData(owner(*p), p->fixedU32(4), p->fixedU64(8), payload.data(),
                                       static_cast<uint32_t>(payload.length()));
}

void Protocol::onMessageUserData(PKT* p)
{
    RefObj::Ptr<MessageUserData> data(new MessageUserData);
    data->chat = chatKey(*p);
    data->valueA = p->fixedU64(40);
    Utils::EString text;
    as<ZWT::PKT::MessageUserData>(p).readText(text);
    data->text.assign(text.data(), static_cast<int32_t>(text.length()));
    m_client->listener().dvlMessageUserData(p->channel(), *data);
}

void Protocol::onPersonalNotification(PKT* p)
{
    // The type is checked before anything else is read, because the offsets and keys below apply
    // to type 1 only.
    const uint32_t type = p->fixedU32(28);
    if (type != 1) {
        LOG(Log::PNC, "DVL::Protocol unsuported personal notification type %u", type);
        return;
    }
    PersonalInviteRecord invite;
    invite.value16 = p->fixedU64(0);
    invite.value32 = p->fixedU64(16);
    for (ZWT::KVReader r = as<ZWT::PKT::KVPacket>(p).entries(); r.valid(); r.next()) {
        // Entries may come in any order, and an unknown one is logged without ending the loop. A
        // key that is missing leaves its field as constructed.
        switch (r.isGroupMarker() ? 0 : r.key()) {
        case 40:
            r.getString(invite.text40);
            break;
        case 48:
            r.getString(invite.text48);
            break;
        case 47:
            invite.value47 = r.getU32();
            break;
        case 49:
            invite.value49 = r.getU32();
            break;
        default:
            LOG(Log::PNC, "DVL skip KV entry 0x%08X in PersonalNotification (invite)", r.keyWord());
            break;
        }
    }
    m_client->listener().dvlOnPersonalInvite(invite);
}

void Protocol::onChatConfig(PKT* p)
{
    // Both low bits must be set, and higher bits are ignored: 7 & 3 is 3 and passes, 5 & 3 is 1
    // and is refused.
    const uint32_t mode = p->fixedU32(24) & 3;
    if (mode != 3) {
        LOG(Log::PNC, "Unsuported CF mode %u in ChatConfig packet", mode);
        return;
    }
    const UserChatID key = chatKey(*p);
    const uint64_t member = p->fixedU64(32);
    // A member of 0 names nobody and is accepted. Otherwise it must equal the owner of the
    // channel, which for a further account on this connection differs from myUID().
    if (member != 0 && member != key.owner) {
        LOG(Log::WRN, "Ignore chat config for member %lu me %lu", static_cast<unsigned long>(member),
            static_cast<unsigned long>(key.owner));
        return;
    }
    m_client->listener().dvlChatConfig(p->channel(), key, p->fixedU16(20), p->fixedU32(28));
}

void Protocol::onChatInfo(PKT* p)
{
    // The packet goes to the listener undecoded, and without a separate channel argument; the
    // listener can take the channel from the packet.
    m_client->listener().dvlChatInfo(&as<ZWT::PKT::ChatInfo>(p));
}

void Protocol::onMessageDeliveryStatus(PKT* p)
{
    DeliveryStatusRecord record;
    record.chat = chatKey(*p);
    record.value32 = p->fixedU64(16);
    record.value40 = p->fixedU64(24);
    // Both lists are optional. If neither key is present, the listener still gets the record with
    // the chat and the two fixed values.
    for (ZWT::KVReader r = as<ZWT::PKT::KVPacket>(p).entries(); r.valid(); r.next()) {
        const uint32_t key = r.isGroupMarker() ? 0 : r.key();
        if (key == 69)
            r.getString(record.list69);
        else if (key == 70)
            r.getString(record.list70);
        else
            LOG(Log::PNC, "Unknown entry 0x%08x in MDS", r.keyWord());
    }
    m_client->listener().dvlMDS(p->channel(), record);
}

// Collects the reply's entries into one record, whatever their order. Neither channel nor owner is
// passed on, so the record alone has to tell the listener what it answers.
void Protocol::onLookupRequest(PKT* p)
{
    PhoneLookupRecord record;
    for (ZWT::KVReader r = as<ZWT::PKT::KVPacket>(p).entries(); r.valid(); r.next()) {
        switch (r.isGroupMarker() ? 0 : r.key()) {
        case 71:
            r.getString(record.text71);
            break;
        case 72:
            r.getString(record.text72);
            break;
        case 73:
            r.getString(record.text73);
            break;
        case 74:
            r.getString(record.text74);
            break;
        case 65:
            record.value65 = r.getU64();
            break;
        default:
            LOG(Log::PNC, "DVL:: unknown entry 0x%08X in LookupRequest", r.keyWord());
            break;
        }
    }
    m_client->listener().dvlOnPhoneNumberLookupResponse(record);
}

// Keeps the channel table that processPacket and owner() rely on. After a command 1 packets on
// that channel are let through; after a command 2 they are dropped.
void Protocol::onSubChannel(PKT* p)
{
    auto& packet = as<ZWT::PKT::SubChannel>(p);
    switch (packet.command()) {
    case 1:
        // The channel being assigned is number() from the packet's body, not the channel the
        // packet came in on.
        m_client->assignChannel(packet.number(), packet.uid(), packet.findString(106).toString());
        break;
    case 2:
        m_client->unassignChannel(packet.number(), packet.uid());
        break;
    default:
        LOG(Log::PNC, "DVL:: SubChannel command %u not supported", packet.command());
        break;
    }
}

void Protocol::onContactCmd(PKT* p)
{
    auto& packet = as<ZWT::PKT::ContactCmd>(p);
    // The command decides which listener operation gets the packet; the entries stay undecoded in
    // both cases.
    if (packet.command() == 4)
        m_client->listener().dvlOnContactInfo(p->channel(), &packet);
    else if (packet.command() == 12)
        m_client->listener().dvlOnSuggestedList(p->channel(), &packet);
    else
        LOG(Log::PNC, "DVL:: unsuported contact command %u", packet.command());
}

void Protocol::onCallMessage(PKT* p)
{
    auto& packet = as<ZWT::PKT::CallMessage>(p);
    // Only the recent-calls list is handled under this packet type; phone calls themselves arrive
    // as a type of their own, in onPhoneCall.
    if (packet.command() == 5)
        m_client->listener().dvlOnRecentCalls(p->channel(), &packet);
    else
        LOG(Log::PNC, "DVL:: unsuported call message %u", packet.command());
}

void Protocol::onPhoneCall(PKT* p)
{
    m_client->listener().dvlOnPhoneCall(p->channel(), &as<ZWT::PKT::PhoneCall>(p));
}

void Protocol::onShareHistory(PKT* p)
{
    // Goes to the client and not straight to the listener, as the room join, kick and leave
    // packets do.
    m_client->onShareHistory(*p, false, false);
}

void Protocol::onMeetingPacket(PKT* p)
{
    // This processor and the two below forward the whole packet, so a new field in these packet
    // types needs no change here.
    m_client->listener().dvlOnMeetingPacket(p->channel(), &as<ZWT::PKT::MeetingPacket>(p));
}

void Protocol::onEventPacket(PKT* p)
{
    m_client->listener().dvlOnEventPacket(p->channel(), &as<ZWT::PKT::EventPacket>(p));
}

void Protocol::onGroupPacket(PKT* p)
{
    m_client->listener().dvlOnGroupPacket(p->channel(), &as<ZWT::PKT::GroupPacket>(p));
}

} // namespace DVL
