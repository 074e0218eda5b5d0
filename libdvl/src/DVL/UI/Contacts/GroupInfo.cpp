/*
 * Holds a group's item and member lists and tells the listeners of a list after each change to its
 * contents. The number of unsent invitations is cached in each items list: adding and erasing
 * adjust a known count, while replacing or marking items resets it to -1 and pendingCount() counts
 * again when next asked. Listeners are raw pointers and must take themselves out of the set before
 * they die.
 */
#include "DVL/UI/Contacts/GroupInfo.h"

#include "Log/Log.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace DVL::UI {

namespace {

std::atomic<uint32_t> g_liveGroups{0};

// Walks a copy, since a refresh() that changes the set would invalidate its iterators. The check
// against the live set then skips a listener that was removed by an earlier one in the same round.
void tell(const std::set<GroupListListener*>& listeners)
{
    // A listener may leave while it is told.
    const std::vector<GroupListListener*> snapshot(listeners.begin(), listeners.end());
    for (GroupListListener* listener : snapshot)
        if (listeners.count(listener))
            listener->refresh();
}

// Removes the item at it and lowers a known pending count for an unsent one.
void eraseItem(GroupInfo::ItemsList& list, std::vector<GroupItem>::iterator it)
{
    // The flag must be read before the erase. With pending 3, an unsent item leaves 2 and a sent
    // one leaves 3; an unknown count of -1 stays -1.
    if (list.pending >= 0 && (it->flags & 0x1))
        --list.pending;
    list.items.erase(it);
    tell(list.listeners);
}

} // namespace

GroupInfo::GroupInfo(uint64_t id, uint64_t groupKey) : groupId(id), key(groupKey)
{
    ++g_liveGroups;
    profile.value76 = id;
    profile.value179 = groupKey;
    LOG(Log::MA1, "DVL::UI::GroupInfo[%p]::GroupInfo(%lu)", static_cast<void*>(this), id);
}

GroupInfo::~GroupInfo()
{
    --g_liveGroups;
    LOG(Log::MA1, "DVL::UI::GroupInfo[%p]::~GroupInfo(%lu)", static_cast<void*>(this), groupId);
}

uint32_t GroupInfo::liveCount() noexcept { return g_liveGroups.load(); }

// Runs when the count drops to 0. A record without DETACHED is still reachable through the
// manager's map, so deleting it here would leave a dangling entry there.
void GroupInfo::releaseRef()
{
    if (flags & DETACHED)
        delete this;
}

void GroupInfo::addItem(ItemsList& list, const GroupItem& item)
{
    list.items.push_back(item);
    tell(list.listeners);
    if (list.pending >= 0 && (item.flags & 0x1))
        ++list.pending;
}

// Takes out the first match only. Items addressed by number carry uid 0, so those belong to
// removeItemByNumber().
bool GroupInfo::removeItemByUid(ItemsList& list, uint64_t uid)
{
    auto it = std::find_if(list.items.begin(), list.items.end(), [uid](const GroupItem& i) { return i.uid == uid; });
    if (it == list.items.end()) {
        LOG(Log::WRN, "DVL::UI group item with uid %lu not found", uid);
        return false;
    }
    eraseItem(list, it);
    return true;
}

bool GroupInfo::removeItemByNumber(ItemsList& list, const char* bytes, int32_t length)
{
    auto it = std::find_if(list.items.begin(), list.items.end(), [bytes, length](const GroupItem& i) {
        // Equal lengths are required first, which keeps memcmp within both buffers; at length 0 it
        // is not called, so bytes may be null then.
        return i.number.length() == length && (length == 0 || std::memcmp(i.number.data(), bytes, length) == 0);
    });
    if (it == list.items.end()) {
        LOG(Log::WRN, "DVL::UI group item with number [%.*s] not found", length, bytes ? bytes : "");
        return false;
    }
    eraseItem(list, it);
    return true;
}

// Swaps rather than copies: the caller's vector holds the former items afterwards.
void GroupInfo::replaceItems(ItemsList& list, std::vector<GroupItem>& items)
{
    list.items.swap(items);
    list.pending = -1;
    tell(list.listeners);
}

void GroupInfo::markItemsSent(ItemsList& list, const std::set<uint64_t>& ids)
{
    list.pending = -1;
    // Clears bit 0 alone, so flags 0x5 become 0x4. Ids without an item are ignored, and listeners
    // are told even if nothing matched.
    for (GroupItem& item : list.items)
        if (ids.count(item.id))
            item.flags &= ~0x1u;
    tell(list.listeners);
}

int32_t GroupInfo::pendingCount(ItemsList& list)
{
    if (list.pending < 0)
        list.pending = static_cast<int32_t>(
            std::count_if(list.items.begin(), list.items.end(), [](const GroupItem& i) { return i.flags & 0x1; }));
    return list.pending;
}

void GroupInfo::replaceMembers(std::vector<uint64_t>& ids)
{
    members.ids.swap(ids);
    tell(members.listeners);
}

} // namespace DVL::UI
