// GroupsManager: the results of the group requests and tasks.
#include "DVL/UI/Contacts/GroupsManager.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Contacts/GroupRequests.h"
#include "Log/Log.h"

#include <algorithm>
#include <set>

namespace DVL::UI {

// The pointer returned is borrowed: no reference is added for the caller. On null the callers skip
// their change but still call onRequestCompleted, so a request number is finished even when its
// record is gone.
GroupInfo* GroupsManager::findForResult(uint64_t groupId, const char* what) const
{
    GroupInfo* group = find(groupId);
    if (!group)
        LOG(Log::PNC, "DVL::UI %lu group %lu not found for %s", account(), groupId, what);
    return group;
}

// Rebuilds all five lists from one received list. The old references are set aside first, which
// keeps the records alive while the entries are matched against them. With A and B held and B and
// C received, B is filed again, C is added, and A loses its relation, is reported and drops its
// watcher.
void GroupsManager::onGroupsLoaded(const std::vector<GroupsListEntry>& entries)
{
    ASSERT_ON(uiThread());
    std::vector<Ref> old;
    for (std::vector<Ref>* list : {&m_invited, &m_requested, &m_owned, &m_members, &m_pending}) {
        for (Ref& group : *list)
            old.push_back(std::move(group));
        list->clear();
    }
    // Ids of this list, so that the loop over the old references can tell a group that stayed from
    // one that has gone.
    std::set<uint64_t> seen;
    for (const GroupsListEntry& entry : entries) {
        Ref group = getGroup(entry.groupId, entry.key, false);
        // The result is kept until the record is filed, so onGroupUpdated runs with the group
        // already in its new list. For a pending group it is not used: that group is first
        // reported by applyGroupInfo.
        const bool changed =
            applyRelation(*group, entry.entryKind, entry.relation, entry.relationId, entry.attributes);
        // The new watcher is added before the old one is removed in the loop below. In the other
        // order a group that stays listed would pass through a moment without the watcher its
        // listing stands for.
        addWatcher(*group);
        seen.insert(entry.groupId);
        if (group->flags & GroupInfo::PROFILE_KNOWN) {
            // The move below empties the smart pointer, so the hook needs this plain one; the
            // reference now in the list keeps it valid.
            GroupInfo* raw = group.get();
            listOf(raw->relation).push_back(std::move(group));
            if (changed)
                onGroupUpdated(raw);
        } else {
            // The relation is already stored in the record, so applyGroupInfo can pick the right
            // list once the profile arrives.
            m_pending.push_back(std::move(group));
        }
    }
    LOG(Log::DBG, "DVL::UI %lu received %u groups, %u moved to old, pending: %u", account(),
        static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(old.size()),
        static_cast<uint32_t>(m_pending.size()));
    // Each old reference gives back one watcher, also for groups that stayed, because the loop
    // above added a new one for them. Only groups absent from the new list lose their relation and
    // are reported here.
    for (Ref& group : old) {
        if (!seen.count(group->groupId)) {
            applyRelation(*group, 0, 0, 0, 0);
            onGroupUpdated(group.get());
        }
        removeWatcher(*group);
        // Released last, since this may be the record's final reference.
        group.reset();
    }
    onListsChanged();
    // Cleared before resume, so that resume does not find this finished load still marked as
    // running.
    m_flags &= ~LIST_LOADING;
    resume();
}

// Takes in the info pushed for a watched group. The first info also ends the pending state: the
// record moves to the list of its relation and the lists hook runs before the update hook.
void GroupsManager::applyGroupInfo(const ContactInfo& info, uint64_t version)
{
    ASSERT_ON(uiThread());
    GroupInfo* group = find(info.value76);
    if (!group) {
        LOG(Log::PNC, "DVL::UI %lu group %lu not found for info", account(), info.value76);
        return;
    }
    LOG(Log::EVT, "DVL::UI %lu group %lu info updated to version %016lX", account(), group->groupId, version);
    group->profile.assign(info, false);
    // The assignment above replaced the whole profile, so the key kept in the record is put back
    // into it.
    group->profile.value179 = group->key;
    // The record's version only moves forward here. Holding 5, a push of 7 sets both the record
    // and its profile to 7, while a push of 4 leaves the record at 5.
    if (version > group->version) {
        group->version = version;
        group->profile.value13 = version;
    }
    // Done once per record, as the flag is set here. A record that is not in the pending list just
    // gets the flag and the update hook.
    if (!(group->flags & GroupInfo::PROFILE_KNOWN)) {
        group->flags |= GroupInfo::PROFILE_KNOWN;
        auto it = std::find_if(m_pending.begin(), m_pending.end(), [group](const Ref& r) { return r.get() == group; });
        if (it != m_pending.end()) {
            // Fills the gap with the last element instead of shifting the rest, so the order of
            // pending groups is not kept: taking B out of A, B, C, D leaves A, D, C.
            Ref moved = std::move(*it);
            *it = std::move(m_pending.back());
            m_pending.pop_back();
            LOG(Log::EVT, "DVL::UI %lu group %lu moved from pending list", account(), group->groupId);
            listOf(group->relation).push_back(std::move(moved));
            onListsChanged();
            resume();
        }
    }
    onGroupUpdated(group);
}

// ---- request results

void GroupsManager::onGroupCreated(uint32_t number, const ContactInfo& info)
{
    ASSERT_ON(uiThread());
    const uint64_t groupId = info.value76;
    // The record may already be there; it is then left as it is, and the request is still
    // completed below.
    if (find(groupId)) {
        LOG(Log::PNC, "DVL::UI %lu created group %lu already exists", account(), groupId);
    } else {
        // The new record comes with one reference. The map stores a bare pointer, and the owned
        // list below takes that reference over, which is why there is no addRef here.
        GroupInfo* group = createGroupInfo(groupId, info.value179);
        // Relation 4 is the owned one, matching the list the record goes into below.
        applyRelation(*group, 1, 4, 0, 0);
        // The answer carries the profile, so the group is filed at once and never waits in the
        // pending list.
        group->flags |= GroupInfo::PROFILE_KNOWN;
        group->profile.assign(info, false);
        if (info.value13 > group->version) {
            group->version = info.value13;
            group->profile.value13 = info.value13;
        }
        m_groups[groupId] = group;
        addWatcher(*group);
        m_owned.emplace_back(group);
        onListsChanged();
    }
    onRequestCompleted(number, groupId);
    resume();
}

void GroupsManager::onProfileUpdated(uint32_t number, const ContactInfo& info)
{
    ASSERT_ON(uiThread());
    if (GroupInfo* group = find(info.value76)) {
        group->profile.assign(info, false);
        onGroupUpdated(group);
    } else {
        LOG(Log::PNC, "DVL::UI %lu updated group %lu not found", account(), info.value76);
    }
    onRequestCompleted(number, info.value76);
}

// The record must be both known and in the owned list before anything changes. Taking it from the
// list moves the list's reference into a local, which keeps the record alive through the steps
// below until it is released explicitly.
void GroupsManager::onGroupRemoved(uint32_t number, uint64_t groupId)
{
    ASSERT_ON(uiThread());
    GroupInfo* group = find(groupId);
    if (!group) {
        LOG(Log::PNC, "DVL::UI %lu removed group %lu not found", account(), groupId);
    } else if (Ref owned = takeFrom(m_owned, group); !owned) {
        LOG(Log::PNC, "DVL::UI %lu removed group %lu not found in owners array", account(), groupId);
    } else {
        applyRelation(*group, 0, 0, 0, 0);
        // A removed group is watched no more: its current watch ends here,
        // while the record can still be found, as stopping it would.
        if (groupId == m_currentWatchId)
            stopWatchGroup(groupId);
        removeWatcher(*group);
        // The answer to a watcher still being started names its group by id alone
        // (onWatcherReady), so the record stays in the map in that case. Otherwise it leaves the
        // map and is marked as detached from it.
        if (group->flags & GroupInfo::WATCHER_PENDING) {
            LOG(Log::WRN, "DVL::UI %lu removed group %lu have pending watcher", account(), groupId);
        } else {
            m_groups.erase(groupId);
            group->flags |= GroupInfo::DETACHED;
        }
        // This can destroy the record, so group must not be used from here on; the application
        // learns of the removal from the lists hook, not from onGroupUpdated.
        owned.reset();
        onListsChanged();
    }
    onRequestCompleted(number, groupId);
}

// Two cases share this result. When the id is another member's, the group is only reported as
// updated; when it is the persona's own account, the persona has left, so the group loses its
// relation and its watcher. Completion reports the member's id, not the group's.
void GroupsManager::onMemberRemoved(uint32_t number, uint64_t groupId, uint64_t memberId)
{
    ASSERT_ON(uiThread());
    if (GroupInfo* group = findForResult(groupId, "member remove")) {
        if (memberId != account()) {
            onGroupUpdated(group);
        } else if (Ref member = takeFrom(m_members, group); !member) {
            LOG(Log::PNC, "DVL::UI %lu group %lu not in members list", account(), groupId);
        } else {
            applyRelation(*group, 0, 0, 0, 0);
            removeWatcher(*group);
            onGroupUpdated(group);
            onListsChanged();
        }
    }
    onRequestCompleted(number, memberId);
}

void GroupsManager::onInviteCreated(uint32_t number, uint64_t groupId, const GroupItem& item)
{
    ASSERT_ON(uiThread());
    if (GroupInfo* group = findForResult(groupId, "created invite")) {
        // Invitations are kept for owned groups alone, and the relation may have changed while the
        // request was under way.
        if (!group->isOwned()) {
            LOG(Log::PNC, "DVL::UI %lu group %lu is not a owner for created invite", account(), groupId);
        } else {
            GroupInfo::addItem(group->invitedItems, item);
            onGroupUpdated(group);
        }
    }
    onRequestCompleted(number, item.id);
}

// The invitation is found by user id when there is one and by phone number when uid is 0.
// Completion passes uid on, so cancelling by number completes with object id 0.
void GroupsManager::onInviteCanceled(uint32_t number, uint64_t groupId, uint64_t uid, const std::string& digits)
{
    ASSERT_ON(uiThread());
    if (GroupInfo* group = findForResult(groupId, "canceled invite")) {
        if (!group->isOwned()) {
            LOG(Log::PNC, "DVL::UI %lu group %lu is not a owner for canceled invite", account(), groupId);
        } else {
            if (uid != 0)
                GroupInfo::removeItemByUid(group->invitedItems, uid);
            else
                GroupInfo::removeItemByNumber(group->invitedItems, digits.data(), static_cast<int32_t>(digits.size()));
            onGroupUpdated(group);
        }
    }
    onRequestCompleted(number, uid);
}

void GroupsManager::onInviteProcessed(uint32_t number, uint64_t groupId, bool accepted)
{
    ASSERT_ON(uiThread());
    if (GroupInfo* group = findForResult(groupId, "processed invite")) {
        if (Ref invitation = takeFrom(m_invited, group); !invitation) {
            LOG(Log::PNC, "DVL::UI %lu group %lu not found in invites list", account(), groupId);
        } else {
            // Accepting moves the record from invited to member (relation 3) and keeps its
            // watcher, as the group stays listed. Declining clears the relation and drops the
            // watcher.
            if (accepted) {
                applyRelation(*group, 1, 3, 1, 0);
                // Copied rather than moved: the local reference also lasts until the hooks below
                // have run.
                m_members.push_back(invitation);
            } else {
                applyRelation(*group, 0, 0, 0, 0);
                removeWatcher(*group);
            }
            onGroupUpdated(group);
            onListsChanged();
        }
    }
    onRequestCompleted(number, groupId);
}

void GroupsManager::onJoinCreated(uint32_t number, uint64_t groupId, uint64_t joinId, bool joined)
{
    ASSERT_ON(uiThread());
    if (GroupInfo* group = findForResult(groupId, "created join request")) {
        // A request can only start from no relation. A record that already has one sits in a list
        // or is pending, and filing it again would list it twice.
        if (group->relation != 0) {
            LOG(Log::PNC, "DVL::UI %lu group %lu have relation %u for created join request", account(), groupId,
                group->relation);
        } else {
            // The service may admit the persona at once: joined gives relation 3 and the member
            // list, otherwise relation 2 and the requested list. The two choices must agree,
            // because later results look for the record in the list of its relation.
            applyRelation(*group, 1, joined ? 3 : 2, joinId, 0);
            // The list entry made from a plain pointer takes over a reference instead of adding
            // one, so it is added here first.
            group->addRef();
            (joined ? m_members : m_requested).emplace_back(group);
            addWatcher(*group);
            onGroupUpdated(group);
            onListsChanged();
        }
    }
    onRequestCompleted(number, groupId);
}

// The reference taken from the requested list lives until the end of the block, so the record
// survives both hooks even if no other reference is left.
void GroupsManager::onJoinCanceled(uint32_t number, uint64_t groupId)
{
    ASSERT_ON(uiThread());
    if (GroupInfo* group = findForResult(groupId, "canceled join request")) {
        if (Ref request = takeFrom(m_requested, group); !request) {
            LOG(Log::PNC, "DVL::UI %lu group %lu is not in requests list for cancel request", account(), groupId);
        } else {
            applyRelation(*group, 0, 0, 0, 0);
            removeWatcher(*group);
            onGroupUpdated(group);
            onListsChanged();
        }
    }
    onRequestCompleted(number, groupId);
}

// Accepted or refused, the request is answered and leaves the list, so the last parameter is not
// needed. The member list is not changed here.
void GroupsManager::onJoinProcessed(uint32_t number, uint64_t groupId, uint64_t uid, bool)
{
    ASSERT_ON(uiThread());
    if (GroupInfo* group = findForResult(groupId, "processed join request")) {
        GroupInfo::removeItemByUid(group->joinRequestItems, uid);
        onGroupUpdated(group);
    }
    onRequestCompleted(number, uid);
}

void GroupsManager::onBulkSent(uint32_t number, uint64_t groupId, const std::set<uint64_t>& ids)
{
    ASSERT_ON(uiThread());
    GroupInfo* group = find(groupId);
    if (!group) {
        LOG(Log::FLT, "DVL::UI %lu group %lu not found for completed bulk", account(), groupId);
    } else if (!group->isOwned()) {
        LOG(Log::FLT, "DVL::UI %lu group %lu is not a owner (%u)", account(), groupId, group->relation);
    } else {
        // Only the ids named by the result are marked; other invitations keep their state.
        GroupInfo::markItemsSent(group->invitedItems, ids);
        onGroupUpdated(group);
    }
    onRequestCompleted(number, groupId);
}

// ---- owner lists (tasks)

void GroupsManager::onItemsLoaded(uint64_t groupId, std::vector<GroupItem>& items, uint32_t type)
{
    ASSERT_ON(uiThread());
    GroupInfo* group = find(groupId);
    if (!group) {
        LOG(Log::FLT, "DVL::UI %lu group %lu not found for items", account(), groupId);
        return;
    }
    if (!group->isOwned()) {
        LOG(Log::FLT, "DVL::UI %lu group %lu is not a owner (%u)", account(), groupId, group->relation);
        return;
    }
    // Type 1 is the invitations; the other type handled here is the join requests. Each has its
    // own loading flag, so one finishing does not end the other.
    if (type == 1) {
        group->flags &= ~GroupInfo::INVITED_LOADING;
        GroupInfo::replaceItems(group->invitedItems, items);
    } else {
        group->flags &= ~GroupInfo::JOINS_LOADING;
        GroupInfo::replaceItems(group->joinRequestItems, items);
    }
    onGroupUpdated(group);
    // Called after the loading flag is cleared, so that a further load wanted for this group can
    // start now.
    loadPendingItems(*group);
}

void GroupsManager::onMembersLoaded(uint64_t groupId, std::vector<uint64_t>& ids)
{
    ASSERT_ON(uiThread());
    GroupInfo* group = find(groupId);
    if (!group) {
        LOG(Log::FLT, "DVL::UI %lu group %lu not found for members", account(), groupId);
        return;
    }
    if (!group->isOwned()) {
        LOG(Log::FLT, "DVL::UI %lu group %lu is not a owner (%u)", account(), groupId, group->relation);
        return;
    }
    // As with the items, the flag goes before the new list is reported and before loadPendingItems
    // looks for more to load.
    group->flags &= ~GroupInfo::MEMBERS_LOADING;
    group->replaceMembers(ids);
    onGroupUpdated(group);
    loadPendingItems(*group);
}

// ---- senders

uint32_t GroupsManager::createGroup(const ContactInfo& profile, bool option)
{
    ASSERT_ON(uiThread());
    // Like the other senders, this returns 0 when there is no persona and nothing is sent.
    // Otherwise the request number comes back later in the completion or failure hook.
    return m_persona ? GroupRequests::create(*m_persona, profile, option) : 0;
}

uint32_t GroupsManager::updateProfile(uint64_t groupId, const ContactInfo& profile)
{
    ASSERT_ON(uiThread());
    return m_persona ? GroupRequests::updateProfile(*m_persona, groupId, profile) : 0;
}

// The item only carries the values to the request. The group's invitation list is left alone until
// onInviteCreated adds the item that comes with the result.
uint32_t GroupsManager::invite(uint64_t groupId, uint64_t uid, const std::string& number, const std::string& name)
{
    ASSERT_ON(uiThread());
    if (!m_persona)
        return 0;
    GroupItem item;
    item.uid = uid;
    item.name.assign(name.data(), static_cast<int32_t>(name.size()));
    item.number.assign(number.data(), static_cast<int32_t>(number.size()));
    return GroupRequests::invite(*m_persona, groupId, item);
}

uint32_t GroupsManager::cancelInvite(uint64_t groupId, uint64_t uid, const std::string& number)
{
    ASSERT_ON(uiThread());
    return m_persona ? GroupRequests::cancelInvite(*m_persona, groupId, uid, number) : 0;
}

uint32_t GroupsManager::processInvite(uint64_t groupId, bool accept)
{
    ASSERT_ON(uiThread());
    return m_persona ? GroupRequests::processInvite(*m_persona, groupId, accept) : 0;
}

uint32_t GroupsManager::join(uint64_t groupId)
{
    ASSERT_ON(uiThread());
    return m_persona ? GroupRequests::join(*m_persona, groupId) : 0;
}

uint32_t GroupsManager::cancelJoin(uint64_t groupId)
{
    ASSERT_ON(uiThread());
    return m_persona ? GroupRequests::cancelJoin(*m_persona, groupId) : 0;
}

uint32_t GroupsManager::processJoin(uint64_t groupId, uint64_t uid, bool accept)
{
    ASSERT_ON(uiThread());
    return m_persona ? GroupRequests::processJoin(*m_persona, groupId, uid, accept) : 0;
}

uint32_t GroupsManager::removeMember(uint64_t groupId, uint64_t memberId)
{
    ASSERT_ON(uiThread());
    return m_persona ? GroupRequests::removeMember(*m_persona, groupId, memberId) : 0;
}

uint32_t GroupsManager::removeGroup(uint64_t groupId)
{
    ASSERT_ON(uiThread());
    return m_persona ? GroupRequests::remove(*m_persona, groupId) : 0;
}

uint32_t GroupsManager::sendBulkInvites(uint64_t groupId)
{
    ASSERT_ON(uiThread());
    std::vector<uint64_t> ids;
    if (const GroupInfo* group = find(groupId)) {
        // Only items with flag 0x1 go into the bulk; with items 10, 11 and 12 flagged at 10 and
        // 12, the ids sent are 10 and 12.
        for (const GroupItem& item : group->invitedItems.items)
            if (item.flags & 0x1)
                ids.push_back(item.id);
    } else {
        LOG(Log::PNC, "DVL::UI group %lu for persona %lu not found for send bulk", groupId, account());
    }
    LOG(Log::INF, "DVL::UI persona %lu send %u new invates for group %lu", account(),
        static_cast<uint32_t>(ids.size()), groupId);
    return m_persona ? GroupRequests::sendBulk(*m_persona, groupId, ids) : 0;
}

} // namespace DVL::UI
