/*
 * Gathers one constant description per packet class and finds it by type number. The numbers in a
 * row come from the class's own constants, so a changed layout reaches the table by itself; only
 * the name and the factory owner are given by hand. packetClasses() exposes the whole table and
 * packetClass() searches the same rows, so both give the same answers.
 */
#include "ZWT/PKT/Packets.h"

#include <type_traits>

namespace ZWT::PKT {

namespace {

template <class P>
constexpr PacketClass entry(const char* name, FactoryOwner owner)
{
    // keyValue follows from the base class: RoomLaunch derives from KVPacket and gets true,
    // RoomKick derives from BasePacket directly and gets false.
    return PacketClass{P::Type, name, P::FixedSize, P::Rule.minimum, std::is_base_of_v<KVPacket, P>, &P::create,
                       owner};
}

constexpr FactoryOwner W = FactoryOwner::Wire;
constexpr FactoryOwner S = FactoryOwner::Session;
constexpr FactoryOwner N = FactoryOwner::None;

// Keep rows in ascending type order, as the header promises; nothing here checks it. The name can
// differ from the one in the class's Rule, as with CnfInvite and PCnfInvite.
const PacketClass kClasses[] = {
    entry<Ok>("Ok", W),
    entry<Error>("Error", W),
    entry<Ping>("Ping", W),
    entry<Login>("Login", N),
    entry<ClientStatus>("ClientStatus", W),
    entry<ClientOff>("ClientOff", S),
    entry<Bye>("Bye", N),
    entry<SessionAttr>("SessionAttr", N),
    entry<RosterItems>("RosterItems", S),
    entry<PChatLaunch>("PChatLaunch", W),
    entry<RoomLaunch>("RoomLaunch", W),
    entry<RoomJoin>("RoomJoin", W),
    entry<RoomKick>("RoomKick", W),
    entry<RoomLeave>("RoomLeave", W),
    entry<RoomUpdate>("RoomUpdate", W),
    entry<ChatMessage>("ChatMessage", W),
    entry<NotifyMessage>("NotifyMessage", W),
    entry<CnfInvite>("CnfInvite", W),
    entry<CnfSubscription>("CnfSubscription", N),
    entry<ChatTransaction>("ChatTransaction", N),
    entry<GuestJoined>("GuestJoined", S),
    entry<HistoryRequest>("HistoryRequest", N),
    entry<MessageReadStatus>("MessageReadStatus", W),
    entry<ResolveRequest>("ResolveRequest", N),
    entry<UserData>("UserData", W),
    entry<MessageUserData>("MessageUserData", W),
    entry<PersonalNotification>("PersonalNotification", W),
    entry<ChatConfig>("ChatConfig", W),
    entry<UserDevice>("UserDevice", N),
    entry<ChatInfo>("ChatInfo", S),
    entry<MessageDeliveryStatus>("MessageDeliveryStatus", W),
    entry<LookupRequest>("LookupRequest", W),
    entry<ObjectInfo>("ObjectInfo", S),
    entry<SubChannel>("SubChannel", W),
    entry<ContactCmd>("ContactCmd", FactoryOwner::Both),
    entry<CallMessage>("CallMessage", W),
    entry<PhoneCall>("PhoneCall", W),
    entry<APIRequest>("APIRequest", W),
    entry<ShareHistory>("ShareHistory", W),
    entry<MeetingPacket>("MeetingPacket", W),
    entry<EventPacket>("EventPacket", W),
    entry<PNMPacket>("PNMPacket", W),
    entry<GroupPacket>("GroupPacket", W),
    entry<ProductPacket>("ProductPacket", W),
};

// Catches a row added or dropped by mistake, but not a duplicate.
static_assert(std::size(kClasses) == 44);

} // namespace

std::span<const PacketClass> packetClasses() noexcept
{
    return kClasses;
}

const PacketClass* packetClass(uint32_t type) noexcept
{
    // The first match wins, so a second row with the same type would never be found.
    for (const PacketClass& c : kClasses)
        if (c.type == type)
            return &c;
    return nullptr;
}

} // namespace ZWT::PKT
