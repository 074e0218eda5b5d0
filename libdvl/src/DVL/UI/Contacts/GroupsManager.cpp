// GroupsManager: records, watchers, loading and the persona's state. The
// results of the requests: GroupsManagerResults.cpp.
#include "DVL/UI/Contacts/GroupsManager.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/GroupRequests.h"
#include "Log/Log.h"

#include <algorithm>

namespace DVL::UI {

GroupsManager::GroupsManager(BasePersona* persona) : m_persona(persona)
{
    LOG(Log::MA1, "DVL::UI::GroupsManager[%p]::GroupsManager(%p)", static_cast<void*>(this),
        static_cast<void*>(persona));
}

const ASIO::OwnerThread& GroupsManager::uiThread() const noexcept
{
    // Without a persona there is no client to ask, so a shared unclaimed thread object stands in
    // and the returned reference stays valid.
    static const ASIO::OwnerThread any = ASIO::OwnerThread::unclaimed();
    return m_persona ? m_persona->netClient().uiThread(m_persona->clientNumber()) : any;
}

GroupsManager::~GroupsManager()
{
    LOG(Log::MA1, "DVL::UI::GroupsManager[%p]::~GroupsManager()", static_cast<void*>(this));
    // The watches that hold a reference of their own end with the manager.
    std::vector<GroupInfo*> held;
    // A group can enter held twice, once for its temporary watch and once as the current watch.
    // Each of these took its own reference, so each needs its own release.
    for (const auto& [id, group] : m_groups) {
        if (group->flags & GroupInfo::TEMPORARY_WATCH) {
            group->flags &= ~GroupInfo::TEMPORARY_WATCH;
            held.push_back(group);
        }
        if (m_currentWatchId != 0 && id == m_currentWatchId)
            held.push_back(group);
    }
    m_currentWatchId = 0;
    std::vector<GroupInfo*> unreferenced;
    for (const auto& [id, group] : m_groups) {
        // The records outlive the manager while others hold references, so they are marked
        // detached and their list links cut before anything is released.
        group->flags |= GroupInfo::DETACHED;
        group->watchPrev = group->watchNext = nullptr;
        // The map holds no reference, so a record with a count of 0 will see no further release
        // and has to be deleted here. Groups in held still count at least one, so the two lists
        // can't overlap.
        if (group->refCount() == 0)
            unreferenced.push_back(group);
    }
    m_groups.clear();
    for (GroupInfo* group : unreferenced)
        delete group;
    for (GroupInfo* group : held)
        group->release();
    m_pending.clear();
    m_members.clear();
    m_owned.clear();
    m_requested.clear();
    m_invited.clear();
}

GroupInfo* GroupsManager::createGroupInfo(uint64_t groupId, uint64_t key) { return new GroupInfo(groupId, key); }

uint64_t GroupsManager::account() const { return m_persona ? m_persona->account() : 0; }

bool GroupsManager::isPersonaSynced() const
{
    ASSERT_ON(uiThread());
    // Requests wait for both conditions: a persona that is ready and missed events that have been
    // fetched. A true result also guarantees that m_persona is set, which the callers rely on when
    // they dereference it.
    return m_persona && m_persona->isReady() && (m_persona->flags() & BasePersona::MISSED_EVENTS_DONE);
}

bool GroupsManager::canLoad() const
{
    ASSERT_ON(uiThread());
    return isPersonaSynced() && !(m_flags & LIST_LOADING);
}

std::vector<GroupsManager::Ref>& GroupsManager::listOf(uint32_t relation)
{
    switch (relation) {
    case 2: return m_requested;
    case 3: return m_members;
    case 4: return m_owned;
    default: return m_invited;
    }
}

GroupInfo* GroupsManager::find(uint64_t groupId) const
{
    ASSERT_ON(uiThread());
    auto it = m_groups.find(groupId);
    return it == m_groups.end() ? nullptr : it->second;
}

// Moves the reference out of the list instead of dropping it, so the group stays referenced while
// it changes lists. Returns null when the group is not in this list.
GroupsManager::Ref GroupsManager::takeFrom(std::vector<Ref>& list, const GroupInfo* group)
{
    auto it = std::find_if(list.begin(), list.end(), [group](const Ref& r) { return r.get() == group; });
    if (it == list.end())
        return nullptr;
    Ref taken = std::move(*it);
    list.erase(it);
    return taken;
}

// Returns true when the relation or the attributes changed; a new entryKind alone does not count.
// An entryKind of 0 leaves the stored one as it is.
bool GroupsManager::applyRelation(GroupInfo& group, uint32_t entryKind, uint32_t relation, uint64_t relationId,
                                  uint32_t attributes)
{
    bool changed = false;
    if (entryKind != 0)
        group.entryKind = entryKind;
    if (relation != group.relation) {
        group.relation = relation;
        group.relationId = relationId;
        constexpr uint32_t needs = GroupInfo::INVITED_NEEDED | GroupInfo::JOINS_NEEDED | GroupInfo::MEMBERS_NEEDED;
        // Becoming the owner (relation 4) marks all three item lists for loading, and any other
        // new relation withdraws those marks. Nothing is requested here; resume does that for the
        // groups in m_owned.
        group.flags = relation == 4 ? group.flags | needs : group.flags & ~needs;
        changed = true;
    }
    if (attributes != group.attributes) {
        group.attributes = attributes;
        changed = true;
    }
    return changed;
}

// ---- records

GroupsManager::Ref GroupsManager::getGroup(uint64_t groupId, uint64_t key, bool load)
{
    ASSERT_ON(uiThread());
    GroupInfo* group = find(groupId);
    if (!group) {
        group = createGroupInfo(groupId, key);
        m_groups[groupId] = group;
        group->release(); // the map holds none; the record stays for it
    }
    // An unknown profile is fetched through a short-lived watch with its own reference, which
    // onWatcherReady gives back. A group that already has a watch needs no second one.
    if (load && !(group->flags & GroupInfo::PROFILE_KNOWN) && group->watchCount <= 0) {
        group->flags |= GroupInfo::TEMPORARY_WATCH;
        group->addRef();
        addWatcher(*group);
        resume();
    }
    group->addRef();
    return Ref(group);
}

void GroupsManager::addGroupInfo(const ContactInfo& info)
{
    ASSERT_ON(uiThread());
    const uint64_t groupId = info.value76;
    if (groupId == 0) {
        LOG(Log::PNC, "DVL::UI not a group info (%lu %lu)", info.userId, info.contactId);
        return;
    }
    if (info.value179 == 0) {
        LOG(Log::PNC, "DVL::UI no key for group %lu", groupId);
        return;
    }
    // An existing record wins: its key and profile are not replaced by the ones passed in.
    if (find(groupId)) {
        LOG(Log::DBG, "DVL::UI %lu already have group %lu info", account(), groupId);
        return;
    }
    LOG(Log::EVT, "DVL::UI %lu add group %lu info with key %016lX", account(), groupId, info.value179);
    GroupInfo* group = createGroupInfo(groupId, info.value179);
    group->profile.assign(info, true);
    group->flags |= GroupInfo::PROFILE_KNOWN;
    m_groups[groupId] = group;
    group->release();
}

// ---- watchers

bool GroupsManager::onWatchList(const GroupInfo* group) const
{
    ASSERT_ON(uiThread());
    // The links alone can't answer this, because the only group on the list has null in both of
    // them, just like a group that is not on it.
    for (const GroupInfo* g = m_watchHead; g; g = g->watchNext)
        if (g == group)
            return true;
    return false;
}

void GroupsManager::linkWatch(GroupInfo& group)
{
    if (onWatchList(&group))
        return;
    group.watchPrev = m_watchTail;
    group.watchNext = nullptr;
    (m_watchTail ? m_watchTail->watchNext : m_watchHead) = &group;
    m_watchTail = &group;
}

void GroupsManager::unlinkWatch(GroupInfo& group)
{
    // The membership test matters because unlinking a group with null links would otherwise
    // overwrite both head and tail with null.
    if (!onWatchList(&group))
        return;
    (group.watchPrev ? group.watchPrev->watchNext : m_watchHead) = group.watchNext;
    (group.watchNext ? group.watchNext->watchPrev : m_watchTail) = group.watchPrev;
    group.watchPrev = group.watchNext = nullptr;
}

void GroupsManager::startWatcher(GroupInfo& group)
{
    // The pending flag keeps resume and addWatcher from sending a second request before the reply
    // arrives.
    group.flags |= GroupInfo::WATCHER_PENDING;
    GroupRequests::startWatcher(*m_persona, group);
}

void GroupsManager::stopWatcher(GroupInfo& group)
{
    if (m_persona)
        GroupRequests::stopWatcher(*m_persona, group.groupId, group.watcherAid);
    // An AID of -1 means no running watcher. A group left on the watch list in this state would be
    // started again by the next resume, so the callers unlink it too.
    group.watcherAid = -1;
}

void GroupsManager::addWatcher(GroupInfo& group)
{
    // Only the step from 0 to 1 starts anything; later watchers share the running one.
    if (++group.watchCount != 1)
        return;
    // The last watcher left while the start request was still under way. The group is still on the
    // list, and the reply will find a positive count and keep the watcher.
    if (group.flags & GroupInfo::WATCHER_PENDING) {
        LOG(Log::EVT, "DVL::UI %lu watcher for group %lu need again", account(), group.groupId);
        return;
    }
    LOG(Log::EVT, "DVL::UI %lu need start watcher for group %lu", account(), group.groupId);
    linkWatch(group);
    // Before the persona is synced the group only joins the list, and resume starts its watcher
    // later.
    if (isPersonaSynced())
        startWatcher(group);
}

void GroupsManager::removeWatcher(GroupInfo& group)
{
    if (--group.watchCount != 0)
        return;
    // There is no AID to stop yet. The group stays linked, and onWatcherReady closes the watcher
    // when it sees that the count is 0.
    if (group.flags & GroupInfo::WATCHER_PENDING) {
        LOG(Log::EVT, "DVL::UI %lu watcher for group %lu not need anymore", account(), group.groupId);
        return;
    }
    if (group.watcherAid >= 0) {
        LOG(Log::EVT, "DVL::UI %lu stop watcher for group %lu", account(), group.groupId);
        stopWatcher(group);
    } else {
        LOG(Log::EVT, "DVL::UI %lu remove group %lu from watch list", account(), group.groupId);
    }
    unlinkWatch(group);
}

void GroupsManager::onWatcherReady(uint64_t groupId, uint64_t version, uint32_t aid)
{
    ASSERT_ON(uiThread());
    GroupInfo* group = find(groupId);
    if (!group) {
        LOG(Log::PNC, "DVL::UI %lu group %lu not found for watcher ready", account(), groupId);
        return;
    }
    if (!(group->flags & GroupInfo::WATCHER_PENDING)) {
        LOG(Log::PNC, "DVL::UI %lu group %lu watcher not requested", account(), groupId);
        return;
    }
    group->flags &= ~GroupInfo::WATCHER_PENDING;
    group->watcherAid = static_cast<int32_t>(aid);
    // The version only moves forward, and value13 of the profile is kept equal to it.
    if (version > group->version) {
        group->version = version;
        group->profile.value13 = version;
    }
    if (group->watchCount > 0) {
        LOG(Log::EVT, "DVL::UI %lu group %lu watcher ready with AID %u ver %016lX", account(), groupId, aid, version);
    } else {
        LOG(Log::WRN, "DVL::UI %lu group %lu watcher ready with AID %u  ver %016lX, not need anymore close it now",
            account(), groupId, aid, version);
        stopWatcher(*group);
        unlinkWatch(*group);
    }
    // The temporary watch has done its work once the watcher is ready. If it was the only one, the
    // count goes from 1 to 0 and removeWatcher stops the watcher at once; otherwise the others
    // keep it.
    if (group->flags & GroupInfo::TEMPORARY_WATCH) {
        group->flags &= ~GroupInfo::TEMPORARY_WATCH;
        removeWatcher(*group);
        group->release();
    }
}

void GroupsManager::setFlushTime(uint64_t time, uint64_t)
{
    ASSERT_ON(uiThread());
    // Only groups with a running watcher are moved forward. The rest keep their older version,
    // which goes out with their next start request.
    for (GroupInfo* group = m_watchHead; group; group = group->watchNext)
        if (group->watcherAid >= 0 && group->version < time) {
            group->version = time;
            group->profile.value13 = time;
        }
}

void GroupsManager::watchGroup(uint64_t groupId)
{
    ASSERT_ON(uiThread());
    if (groupId == 0 || groupId == m_currentWatchId) {
        LOG(Log::DBG, "DVL::UI %lu group %lu already on watch", account(), groupId);
        return;
    }
    // There is one current watch at a time, and 0 ends it whatever its group is. This happens
    // before the lookup, so the old watch is gone even if the new group is not found.
    if (m_currentWatchId != 0)
        stopWatchGroup(0);
    GroupInfo* group = find(groupId);
    if (!group) {
        LOG(Log::PNC, "DVL::UI %lu group %lu not found for watch", account(), groupId);
        return;
    }
    m_currentWatchId = groupId;
    group->addRef();
    addWatcher(*group);
}

void GroupsManager::stopWatchGroup(uint64_t groupId)
{
    ASSERT_ON(uiThread());
    if (m_currentWatchId == 0) {
        LOG(Log::DBG, "DVL::UI %lu not current group watcher", account());
        return;
    }
    // A late stop for a group that has already been replaced must not end the new watch: with 7
    // current, a stop for 5 is ignored.
    if (groupId != 0 && groupId != m_currentWatchId) {
        LOG(Log::DBG, "DVL::UI %lu current group watcher %lu ignore stop request for %lu", account(),
            m_currentWatchId, groupId);
        return;
    }
    if (GroupInfo* group = find(m_currentWatchId)) {
        removeWatcher(*group);
        group->release();
    } else {
        LOG(Log::PNC, "DVL::UI %lu group %lu not found for stop watch", account(), m_currentWatchId);
    }
    m_currentWatchId = 0;
}

// ---- loading

void GroupsManager::resume()
{
    ASSERT_ON(uiThread());
    if (canLoad() && (m_flags & LIST_NEEDED)) {
        // The need is cleared as the request goes out, so a change reported during loading sets it
        // again and leads to another load.
        m_flags = (m_flags & ~LIST_NEEDED) | LIST_LOADING;
        GroupRequests::load(*m_persona);
    }
    if (!isPersonaSynced())
        return;
    // Picks up groups that were linked before the sync or lost their watcher in a disconnect. This
    // does not wait for the groups list.
    for (GroupInfo* group = m_watchHead; group; group = group->watchNext)
        if (group->watcherAid < 0 && !(group->flags & GroupInfo::WATCHER_PENDING))
            startWatcher(*group);
    // The list being loaded can change which groups are owned, so their items wait until it is
    // done.
    if (m_flags & LIST_LOADING)
        return;
    for (size_t i = 0; i < m_owned.size(); ++i)
        loadPendingItems(*m_owned[i]);
}

void GroupsManager::loadPendingItems(GroupInfo& group)
{
    // Needed and loading can both be set when a change arrives during a load. The new request then
    // waits for a later resume after the loading bit is cleared.
    if ((group.flags & GroupInfo::INVITED_NEEDED) && !(group.flags & GroupInfo::INVITED_LOADING)) {
        group.flags = (group.flags & ~GroupInfo::INVITED_NEEDED) | GroupInfo::INVITED_LOADING;
        GroupRequests::loadItems(*m_persona, group.groupId, 1);
    }
    if ((group.flags & GroupInfo::JOINS_NEEDED) && !(group.flags & GroupInfo::JOINS_LOADING)) {
        group.flags = (group.flags & ~GroupInfo::JOINS_NEEDED) | GroupInfo::JOINS_LOADING;
        GroupRequests::loadItems(*m_persona, group.groupId, 2);
    }
    loadMembersIfNeeded(group, false);
}

void GroupsManager::loadMembersIfNeeded(GroupInfo& group, bool force)
{
    // Members are fetched only while someone listens to them or the caller forces it; until then
    // the need bit stays set.
    if ((group.members.listeners.empty() && !force) || !(group.flags & GroupInfo::MEMBERS_NEEDED) ||
        (group.flags & GroupInfo::MEMBERS_LOADING))
        return;
    group.flags = (group.flags & ~GroupInfo::MEMBERS_NEEDED) | GroupInfo::MEMBERS_LOADING;
    GroupRequests::loadItems(*m_persona, group.groupId, 3);
}

void GroupsManager::requestMembers(GroupInfo& group)
{
    ASSERT_ON(uiThread());
    if (canLoad())
        loadMembersIfNeeded(group, false);
}

uint32_t GroupsManager::memberCount(uint64_t groupId)
{
    ASSERT_ON(uiThread());
    GroupInfo* group = find(groupId);
    // With attribute bit 0 the count comes from the group's own member ids, and asking for it may
    // start their load. The answer is what is known now, so it can be 0 until the reply is in.
    if (group && (group->attributes & 0x1)) {
        if (group->isOwned() && canLoad())
            loadMembersIfNeeded(*group, true);
        return static_cast<uint32_t>(group->members.ids.size());
    }
    AUsersList* users = m_persona ? m_persona->usersList() : nullptr;
    return users ? users->countGroupMembers(groupId) : 0;
}

void GroupsManager::onGroupsListChanged()
{
    ASSERT_ON(uiThread());
    m_flags |= LIST_NEEDED;
    resume();
}

void GroupsManager::onGroupItemsChanged(uint64_t groupId, uint32_t type)
{
    ASSERT_ON(uiThread());
    GroupInfo* group = find(groupId);
    if (!group) {
        LOG(Log::WRN, "DVL::UI %lu group %lu not found for items change notification", account(), groupId);
        return;
    }
    if (!group->isOwned()) {
        LOG(Log::PNC, "DVL::UI %lu group %lu not a owner for items change notification", account(), groupId);
        return;
    }
    LOG(Log::EVT, "DVL::UI %lu request items %u reload for group %lu", account(), type, groupId);
    // Type 3 marks members, type 1 invitations, and other values join requests.
    group->flags |= type == 3 ? GroupInfo::MEMBERS_NEEDED : type == 1 ? GroupInfo::INVITED_NEEDED
                                                                      : GroupInfo::JOINS_NEEDED;
    resume();
}

void GroupsManager::onPersonaDisconnected()
{
    ASSERT_ON(uiThread());
    // Replies to requests under way are no longer expected, so a load in progress goes back to
    // being needed and the next resume repeats it.
    if (m_flags & LIST_LOADING)
        m_flags = (m_flags & ~LIST_LOADING) | LIST_NEEDED;
    for (GroupInfo* group = m_watchHead; group;) {
        // unlinkWatch clears watchNext, so the successor is read first.
        GroupInfo* next = group->watchNext;
        group->flags &= ~GroupInfo::WATCHER_PENDING;
        group->watcherAid = -1;
        // Such a group was on the list only to wait for its start reply. Groups still watched stay
        // linked with an AID of -1, ready for resume to restart.
        if (group->watchCount <= 0)
            unlinkWatch(*group);
        group = next;
    }
    for (const Ref& group : m_owned) {
        const uint32_t loading =
            group->flags & (GroupInfo::INVITED_LOADING | GroupInfo::JOINS_LOADING | GroupInfo::MEMBERS_LOADING);
        // Each in-flight bit is its need bit moved one place up.
        group->flags = (group->flags & ~loading) | (loading >> 1);
    }
}

} // namespace DVL::UI
