// The ObjectInfo processor of DVL::Protocol: user, session, chat and
// subscription notifications by object type and command.
#include "DVL/ClientListener.h"
#include "DVL/Protocol.h"
#include "Log/Log.h"
#include "ZWT/PKT/CommandPackets.h"

namespace DVL {

namespace {

enum ObjectType : uint16_t { USER = 1, SESSION = 2, CHAT = 4, SUBSCRIPTION = 7 };

// Collects the own account's entries into one listener call. An entry that is absent is reported
// as 0 or false, not as "unchanged".
void onSelfInfo(ClientListener& listener, ZWT::PKT::ObjectInfo& packet)
{
    uint64_t vip = 0;
    bool ott = false;
    for (ZWT::KVReader r = packet.entries(); r.valid(); r.next()) {
        // A group marker has no key of its own here; mapping it to 0 sends it to the log branch.
        const uint32_t key = r.isGroupMarker() ? 0 : r.key();
        if (key == 78)
            vip = r.getU64();
        else if (key == 79)
            ott = (r.getU32() & 1) != 0;
        else
            LOG(Log::PNC, "DVL:: skip entry %08X in object info", r.keyWord());
    }
    listener.dvlOnSelfInfo(vip, ott);
}

} // namespace

// Dispatches on object type first and command second, since the same command number means
// different things per type. Unknown pairs are logged and otherwise ignored.
void Protocol::onObjectInfo(ZWT::PKT::BasePacket* p)
{
    auto& packet = *static_cast<ZWT::PKT::ObjectInfo*>(p);
    ClientListener& listener = m_client->listener();
    const uint32_t channel = p->channel();
    const uint16_t command = packet.command();
    switch (packet.objectType()) {
    case USER:
        if (command != 3) {
            LOG(Log::PNC, "DVL:: ignore object info command %u", command);
        } else if (packet.userUid() == m_client->myUID()) {
            onSelfInfo(listener, packet);
        } else {
            // For other users the entries are not decoded here; the listener gets the reader and
            // walks it itself.
            ZWT::KVReader reader = packet.entries();
            listener.dvlOnUserInfo(channel, packet.userUid(), reader);
        }
        break;
    case SESSION:
        if (command == 5)
            listener.dvlOnSessionReady(channel, owner(*p));
        else
            LOG(Log::PNC, "DVL:: ignore session object command %u", command);
        break;
    case CHAT:
        // The owner is looked up from the packet's channel, so the listener learns which account
        // the chat belongs to.
        if (command == 5)
            listener.dvlOnReadyChat(channel, owner(*p), packet.objectId());
        else if (command == 4)
            listener.dvlOnCloseChat(channel, owner(*p), packet.objectId());
        else
            LOG(Log::PNC, "DVL:: ignore chat object command %u", command);
        break;
    case SUBSCRIPTION:
        if (command == 3)
            listener.dvlOnSubscriptionUpdated(packet.userUid(), packet.value());
        else
            LOG(Log::PNC, "DVL:: ignore subscription object command %u", command);
        break;
    default:
        LOG(Log::PNC, "DVL:: ignore object info for object type %u", packet.objectType());
        break;
    }
}

} // namespace DVL
