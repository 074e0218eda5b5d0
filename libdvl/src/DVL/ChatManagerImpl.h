#pragma once
// DVL::ChatManagerImpl: the registry of the private and group chats the
// session knows, keyed by user chat id. This is the point where received
// room and guest packets are applied to the chats before the listener
// hears of them.
//
// So far the registry keeps no chats: every RoomLaunch counts as news and
// the other packets change nothing here (the listener is still told).
//
// Thread: the network thread applies packets; look-ups may come from any
// thread. Ownership: owned by DVL::ClientImpl.

#include "DVL/GuestInfo.h"
#include "DVL/ListenerRecords.h"

#include <cstdint>
#include <string>

namespace ZWT::PKT {
class RoomLaunch;
} // namespace ZWT::PKT

namespace DVL {

class ClientImpl;

class ChatManagerImpl
{
public:
    explicit ChatManagerImpl(ClientImpl& client);
    ~ChatManagerImpl();
    ChatManagerImpl(const ChatManagerImpl&) = delete;
    ChatManagerImpl& operator=(const ChatManagerImpl&) = delete;

    // Forgets every chat (the session ended).
    void clear();
    // Forgets one chat; an unknown key changes nothing.
    void removeChat(const UserChatID& key);

    // Applies a live RoomLaunch to its group chat (made when new); whether
    // it changed the chat. room is filled with what the listener is told.
    bool applyRoomLaunch(const UserChatID& key, uint32_t channel, const ZWT::PKT::RoomLaunch& packet,
                         RoomRecord& room);
    void applyRoomUpdate(const RoomRecord& room);
    void applyJoin(const MembershipRecord& join);
    void applyKickOrLeave(const MembershipRecord& change);
    void applyGuest(const UserChatID& key, const GuestInfo& guest, bool leave);

private:
    [[maybe_unused]] ClientImpl& m_client;
};

} // namespace DVL
