#pragma once
// DVL::GroupChatImpl: a room of the session core - members, guests,
// subject texts and the room version. The version only grows: a room
// packet is applied only when its version is newer (a launch also while
// the version is still 0), so stale and repeated packets change nothing.
//
// Thread and ownership: as DVL::BaseChatImpl.

#include "DVL/BaseChatImpl.h"
#include "DVL/ListenerRecords.h"

namespace ZWT::PKT {
class RoomLaunch;
} // namespace ZWT::PKT

namespace DVL {

class GroupChatImpl : public BaseChatImpl
{
public:
    GroupChatImpl(ClientImpl& client, const UserChatID& id, uint32_t channel, uint32_t tag);

    bool isGroup() const noexcept override { return true; }

    // Network thread. Each returns whether the packet was applied; a stale
    // one is logged and changes nothing. applyLaunch raises the reader's
    // Exception for malformed entries.
    bool applyLaunch(const ZWT::PKT::RoomLaunch& packet);
    bool applyUpdate(const RoomRecord& room);
    // join.member joins, join.value88 (when not 0) is the member it replaces.
    bool applyJoin(const MembershipRecord& join);
    bool applyKickOrLeave(const MembershipRecord& change);

    uint64_t version() const;
    std::string subject() const;
    std::string extraText() const;
    std::string launchText() const;

protected:
    void onUnknownMember(uint64_t uid, const Member& record) override;

private:
    std::string m_launchText;
    std::string m_subject;
    std::string m_extraText;
    uint64_t m_version = 0;
};

} // namespace DVL
