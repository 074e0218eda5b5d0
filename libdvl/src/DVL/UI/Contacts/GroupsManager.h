#pragma once
// DVL::UI::GroupsManager: the groups of one persona - one GroupInfo per
// group, filed by the persona's relation (owned, member, join requested,
// invited) or pending while its profile has not arrived. It loads the
// persona's groups list, keeps a watcher running on the service for every
// wanted group (the service then pushes the group's info), loads an owned
// group's invitations, join requests and members on demand, sends the
// group requests (GroupRequests.h) and applies their results, and reports
// every change through virtual hooks.
//
// A persona has one only when its factory createGroupsManager makes one
// (the default makes none).
//
// Thread: UI. Ownership: reference counted; the persona holds it and
// clears its persona pointer before letting it go. The map of records holds
// no reference; each list holds one reference per record, and so do a
// temporary watch and the current watch.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Contacts/GroupInfo.h"
#include "RefObj.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace DVL {
class Error2;
}

namespace DVL::UI {

class BasePersona;
class ContactInfo;

class GroupsManager : public RefObj
{
public:
    enum Flags : uint32_t { LIST_NEEDED = 0x1, LIST_LOADING = 0x2 };
    using Ref = RefObj::Ptr<GroupInfo>;

    explicit GroupsManager(BasePersona* persona = nullptr);
    ~GroupsManager() override;
    GroupsManager(const GroupsManager&) = delete;
    GroupsManager& operator=(const GroupsManager&) = delete;

    // ---- hooks
    // A record with one reference for the caller.
    virtual GroupInfo* createGroupInfo(uint64_t groupId, uint64_t key);
    virtual void onListsChanged() {}
    virtual void onGroupUpdated(GroupInfo* group) {}
    virtual void onRequestFailed(uint32_t number, const Error2* error) {}
    virtual void onRequestCompleted(uint32_t number, uint64_t objectId) {}

    // ---- the persona (UI thread)
    void setOwner(BasePersona* persona) noexcept { m_persona = persona; }
    BasePersona* owner() const noexcept { return m_persona; }
    void resume();
    void onPersonaDisconnected();
    void setFlushTime(uint64_t time, uint64_t value);
    // User events 118 and 119, 120, 125 (item types 1, 2, 3).
    virtual void onGroupsListChanged();
    virtual void onGroupItemsChanged(uint64_t groupId, uint32_t type);

    // ---- the application's operations (senders return the request number)
    GroupInfo* find(uint64_t groupId) const;
    Ref getGroup(uint64_t groupId, uint64_t key, bool load);
    void addGroupInfo(const ContactInfo& info);
    void watchGroup(uint64_t groupId);
    void stopWatchGroup(uint64_t groupId);
    uint32_t memberCount(uint64_t groupId);
    void requestMembers(GroupInfo& group);
    uint32_t createGroup(const ContactInfo& profile, bool option);
    uint32_t updateProfile(uint64_t groupId, const ContactInfo& profile);
    uint32_t invite(uint64_t groupId, uint64_t uid, const std::string& number, const std::string& name);
    uint32_t cancelInvite(uint64_t groupId, uint64_t uid, const std::string& number);
    uint32_t processInvite(uint64_t groupId, bool accept);
    uint32_t join(uint64_t groupId);
    uint32_t cancelJoin(uint64_t groupId);
    uint32_t processJoin(uint64_t groupId, uint64_t uid, bool accept);
    uint32_t removeMember(uint64_t groupId, uint64_t memberId);
    uint32_t removeGroup(uint64_t groupId);
    uint32_t sendBulkInvites(uint64_t groupId);

    // ---- results of the requests and tasks (UI thread)
    void onGroupsLoaded(const std::vector<GroupsListEntry>& entries);
    void onWatcherReady(uint64_t groupId, uint64_t version, uint32_t aid);
    void applyGroupInfo(const ContactInfo& info, uint64_t version);
    void onGroupCreated(uint32_t number, const ContactInfo& info);
    void onProfileUpdated(uint32_t number, const ContactInfo& info);
    void onGroupRemoved(uint32_t number, uint64_t groupId);
    void onMemberRemoved(uint32_t number, uint64_t groupId, uint64_t memberId);
    void onInviteCreated(uint32_t number, uint64_t groupId, const GroupItem& item);
    void onInviteCanceled(uint32_t number, uint64_t groupId, uint64_t uid, const std::string& digits);
    void onInviteProcessed(uint32_t number, uint64_t groupId, bool accepted);
    void onJoinCreated(uint32_t number, uint64_t groupId, uint64_t joinId, bool joined);
    void onJoinCanceled(uint32_t number, uint64_t groupId);
    void onJoinProcessed(uint32_t number, uint64_t groupId, uint64_t uid, bool accepted);
    void onBulkSent(uint32_t number, uint64_t groupId, const std::set<uint64_t>& ids);
    void onItemsLoaded(uint64_t groupId, std::vector<GroupItem>& items, uint32_t type);
    void onMembersLoaded(uint64_t groupId, std::vector<uint64_t>& ids);

    // ---- state
    uint32_t flags() const noexcept { return m_flags; }
    uint64_t currentWatchId() const noexcept { return m_currentWatchId; }
    const std::vector<Ref>& invitedGroups() const noexcept { return m_invited; }
    const std::vector<Ref>& requestedGroups() const noexcept { return m_requested; }
    const std::vector<Ref>& ownedGroups() const noexcept { return m_owned; }
    const std::vector<Ref>& memberGroups() const noexcept { return m_members; }
    const std::vector<Ref>& pendingGroups() const noexcept { return m_pending; }
    bool onWatchList(const GroupInfo* group) const;
    size_t groupCount() const noexcept { return m_groups.size(); }

    bool isPersonaSynced() const;
    bool canLoad() const;

private:
    // The UI thread of the persona's client; any thread without a persona.
    const ASIO::OwnerThread& uiThread() const noexcept;
    uint64_t account() const;
    std::vector<Ref>& listOf(uint32_t relation);
    bool applyRelation(GroupInfo& group, uint32_t entryKind, uint32_t relation, uint64_t relationId,
                       uint32_t attributes);
    void addWatcher(GroupInfo& group);
    void removeWatcher(GroupInfo& group);
    void startWatcher(GroupInfo& group);
    void stopWatcher(GroupInfo& group);
    void linkWatch(GroupInfo& group);
    void unlinkWatch(GroupInfo& group);
    void loadPendingItems(GroupInfo& group);
    void loadMembersIfNeeded(GroupInfo& group, bool force);
    // Takes the record out of the list (order kept); its reference.
    static Ref takeFrom(std::vector<Ref>& list, const GroupInfo* group);
    // The record found for a result, or null after the missing-group log.
    GroupInfo* findForResult(uint64_t groupId, const char* what) const;

    BasePersona* m_persona;
    uint32_t m_flags = LIST_NEEDED;
    std::map<uint64_t, GroupInfo*> m_groups;
    std::vector<Ref> m_invited;
    std::vector<Ref> m_requested;
    std::vector<Ref> m_owned;
    std::vector<Ref> m_members;
    std::vector<Ref> m_pending;
    GroupInfo* m_watchHead = nullptr;
    GroupInfo* m_watchTail = nullptr;
    uint64_t m_currentWatchId = 0;
};

} // namespace DVL::UI
