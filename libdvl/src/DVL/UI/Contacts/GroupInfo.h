#pragma once
// DVL::UI::GroupInfo: what a persona knows of one group - its profile, the
// persona's relation to it (0 none, 2 join requested, 3 member, 4 owner,
// anything else an invitation), the state of its watcher on the service,
// and for an owned group three lists loaded on demand: the invitations it
// issued (items type 1), the join requests it received (type 2) and its
// member ids (type 3). Each list tells its listeners (the group contact
// sources) of every change.
//
// GroupItem and GroupsListEntry are the plain records of the items lists
// and of the loaded groups list.
//
// Thread: UI. Ownership: counted through CustomRefObj; the count starts at
// 1 when made. The manager's map holds no reference: a record whose count
// drops to 0 is deleted only once the manager has detached it (flag
// DETACHED), otherwise it stays in the map for a later look-up.

#include "DVL/UI/Contacts/ContactInfo.h"
#include "RefObj.h"
#include "Utils/SharedString.h"

#include <cstdint>
#include <set>
#include <vector>

namespace DVL::UI {

struct GroupItem
{
    uint64_t id = 0;  // key 26
    uint64_t uid = 0; // key 65; 0: addressed by number
    Utils::SharedString name;   // key 3
    Utils::SharedString number; // key 71
    uint32_t flags = 0;         // key 56; bit 0: invitation not yet sent
};

struct GroupsListEntry
{
    uint64_t relationId = 0; // key 26
    uint64_t groupId = 0;    // key 76
    uint64_t key = 0;        // key 179
    uint32_t entryKind = 0;  // key 201
    uint32_t relation = 0;   // key 162
    uint32_t attributes = 0; // key 56
};

// A group contact source, told when the list it shows changes.
class GroupListListener
{
public:
    virtual void refresh() = 0;

protected:
    ~GroupListListener() = default;
};

class GroupInfo : public CustomRefObj
{
public:
    enum Flags : uint32_t {
        PROFILE_KNOWN = 0x001,
        DETACHED = 0x002,
        WATCHER_PENDING = 0x004,
        INVITED_NEEDED = 0x008,
        INVITED_LOADING = 0x010,
        JOINS_NEEDED = 0x020,
        JOINS_LOADING = 0x040,
        MEMBERS_NEEDED = 0x080,
        MEMBERS_LOADING = 0x100,
        TEMPORARY_WATCH = 0x200,
    };

    struct ItemsList
    {
        std::vector<GroupItem> items;
        std::set<GroupListListener*> listeners;
        int32_t pending = -1; // not-yet-sent items; -1: count again
    };
    struct MemberList
    {
        std::vector<uint64_t> ids;
        std::set<GroupListListener*> listeners;
    };

    GroupInfo(uint64_t groupId, uint64_t key);
    ~GroupInfo() override;
    GroupInfo(const GroupInfo&) = delete;
    GroupInfo& operator=(const GroupInfo&) = delete;

    static void addItem(ItemsList& list, const GroupItem& item);
    static bool removeItemByUid(ItemsList& list, uint64_t uid);
    static bool removeItemByNumber(ItemsList& list, const char* bytes, int32_t length);
    static void replaceItems(ItemsList& list, std::vector<GroupItem>& items);
    static void markItemsSent(ItemsList& list, const std::set<uint64_t>& ids);
    static int32_t pendingCount(ItemsList& list);
    void replaceMembers(std::vector<uint64_t>& ids);

    bool isOwned() const noexcept { return relation == 4; }

    const uint64_t groupId;
    const uint64_t key;
    ContactInfo profile;
    uint32_t flags = 0;
    uint32_t attributes = 0;
    int32_t watchCount = 0;
    int32_t watcherAid = -1;
    uint32_t entryKind = 0;
    uint32_t relation = 0;
    uint64_t version = 0;
    uint64_t relationId = 0;
    GroupInfo* watchPrev = nullptr;
    GroupInfo* watchNext = nullptr;
    ItemsList invitedItems;
    ItemsList joinRequestItems;
    MemberList members;

    // Live records of the process, for tests.
    static uint32_t liveCount() noexcept;

protected:
    // Deletes the record once it is detached; otherwise it stays for the
    // manager's map.
    void releaseRef() override;
};

} // namespace DVL::UI
