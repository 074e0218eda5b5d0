#pragma once
// The wire side of groups: the group packet (type 46) commands that the
// groups manager sends, their replies turned into calls of the persona's
// groups manager on the UI thread, the stop-watcher packet, and the tasks
// that hold loaded lists until their users are resolved.
//
//   command  request                         fixed fields     entries / reply
//   1        GroupCreateRequest               flags bit 0     the profile / Ok: the new group
//   3        GroupsLoadRequest                -               - / Ok: key 178 entries
//   4        GroupUpdateProfile               group           the profile / Ok: the group
//   5        GroupRemoveRequest               group           -
//   6        GroupRemoveMemberRequest         group, member   -
//   7        GroupsStartWatcherRequest        group, key, version / group packet command 2
//   8        stop watcher (no request)        group, AID
//   9,10,11  GroupLoadItemsList type 1,2,3    group           / Ok: key 180 items, or key 65 ids
//   12       GroupJoinRequest                 group           / Ok: 26 join id, 49 status
//   13, 14   GroupProcessJoinRequest          group, user
//   15       GroupCancelJoinRequest           group
//   16       GroupInviteRequest               group, user     71 digits and 3 name without a user / Ok: 26
//   17, 18   GroupProcessInvite               group
//   19       GroupInviteCancelRequest         group, user     71 digits without a user
//   20       GroupSendBulkRequest             group           181: the item ids as LE u64
//
// The editing requests (1, 4, 5, 6, 12 to 20) report their failures to the
// manager's onRequestFailed; the others drop them.
//
// Thread: sent from the UI thread, answered on the network thread; the
// results reach the manager on the UI thread. Ownership: as DVLRequest; the
// tasks as ResolvTask.

#include "DVL/UI/Contacts/ContactInfo.h"
#include "DVL/UI/Contacts/GroupInfo.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "RefObj.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZWT {
class KVReader;
}
namespace ZWT::PKT {
class GroupPacket;
class KVPacket;
}

namespace DVL::UI {

class BasePersona;
class GroupsManager;

namespace GroupRequests {

uint32_t load(BasePersona& persona);
uint32_t startWatcher(BasePersona& persona, const GroupInfo& group);
// Command 8 on the persona's channel, without a request.
void stopWatcher(BasePersona& persona, uint64_t groupId, int32_t aid);
// Type 1 invitations, 2 join requests, 3 members.
uint32_t loadItems(BasePersona& persona, uint64_t groupId, uint32_t type);
uint32_t create(BasePersona& persona, const ContactInfo& profile, bool option);
uint32_t updateProfile(BasePersona& persona, uint64_t groupId, const ContactInfo& profile);
uint32_t remove(BasePersona& persona, uint64_t groupId);
uint32_t removeMember(BasePersona& persona, uint64_t groupId, uint64_t memberId);
uint32_t join(BasePersona& persona, uint64_t groupId);
uint32_t processJoin(BasePersona& persona, uint64_t groupId, uint64_t uid, bool accept);
uint32_t cancelJoin(BasePersona& persona, uint64_t groupId);
uint32_t invite(BasePersona& persona, uint64_t groupId, const GroupItem& item);
uint32_t processInvite(BasePersona& persona, uint64_t groupId, bool accept);
uint32_t cancelInvite(BasePersona& persona, uint64_t groupId, uint64_t uid, const std::string& number);
uint32_t sendBulk(BasePersona& persona, uint64_t groupId, const std::vector<uint64_t>& itemIds);

// ---- readers of the replies (also for tests)
std::vector<GroupsListEntry> readGroupsList(const ZWT::PKT::KVPacket& packet);
std::vector<GroupItem> readItems(const ZWT::PKT::KVPacket& packet);
std::vector<uint64_t> readMembers(const ZWT::PKT::KVPacket& packet);
// A user id that names an account (not 0, not a phone number).
bool usableUid(uint64_t uid) noexcept;

} // namespace GroupRequests

// A group-info notification (group packet command 2 that is not a reply).
class GroupInfoTask : public PersonaTask
{
public:
    explicit GroupInfoTask(const ZWT::PKT::GroupPacket& packet);
    void ui_exec4Persona(BasePersona* persona) override;
    const ContactInfo& info() const noexcept { return m_info; }

private:
    ContactInfo m_info;
};

// The loaded items or members of a group, held until their users are known.
class GroupListTask : public PersonaTask
{
public:
    GroupListTask(const char* name, BasePersona& persona, uint64_t groupId, std::vector<uint64_t> uids);

    void requestObjects(Resolver* resolver) override;
    bool isReady(Resolver* resolver) override;

protected:
    const uint64_t m_groupId;

private:
    std::vector<uint64_t> m_unresolved;
};

class GroupItemsTask : public GroupListTask
{
public:
    GroupItemsTask(BasePersona& persona, uint64_t groupId, std::shared_ptr<std::vector<GroupItem>> items,
                   uint32_t type);
    void ui_exec4Persona(BasePersona* persona) override;

private:
    std::shared_ptr<std::vector<GroupItem>> m_items;
    const uint32_t m_type;
};

class GroupMembersTask : public GroupListTask
{
public:
    GroupMembersTask(BasePersona& persona, uint64_t groupId, std::shared_ptr<std::vector<uint64_t>> ids);
    void ui_exec4Persona(BasePersona* persona) override;

private:
    std::shared_ptr<std::vector<uint64_t>> m_ids;
};

} // namespace DVL::UI
