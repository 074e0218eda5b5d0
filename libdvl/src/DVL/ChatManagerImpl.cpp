#include "DVL/ChatManagerImpl.h"

#include "ZWT/PKT/RoomPackets.h"

namespace DVL {

ChatManagerImpl::ChatManagerImpl(ClientImpl& client) : m_client(client) {}

ChatManagerImpl::~ChatManagerImpl() = default;

void ChatManagerImpl::clear() {}

void ChatManagerImpl::removeChat(const UserChatID&) {}

bool ChatManagerImpl::applyRoomLaunch(const UserChatID&, uint32_t, const ZWT::PKT::RoomLaunch& packet,
                                      RoomRecord& room)
{
    room.subject = packet.findString(14).toString();
    return true;
}

void ChatManagerImpl::applyRoomUpdate(const RoomRecord&) {}
void ChatManagerImpl::applyJoin(const MembershipRecord&) {}
void ChatManagerImpl::applyKickOrLeave(const MembershipRecord&) {}
void ChatManagerImpl::applyGuest(const UserChatID&, const GuestInfo&, bool) {}

} // namespace DVL
