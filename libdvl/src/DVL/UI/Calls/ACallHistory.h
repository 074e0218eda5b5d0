#pragma once
// DVL::UI::ACallHistory: the call history of one persona: one group per
// peer and kind, each with its calls, newest first. It loads page by page,
// follows pushed records and the service's events, synchronises itself
// after a reconnection from the last flush time, and deletes groups or
// everything here and on the service. Requests that cannot go out while
// the persona is not connected are kept and sent at its next ready.
//
// Groups removed by deleteAll or by the service's events stay alive for
// releaseDelayMs (2500) after their removal hook, so the application can
// still read them while it reacts.
//
// Thread: UI (ASSERT_ON at the entry points). Ownership: reference counted;
// the persona holds it; it holds its NetClient, its groups and the user
// priority table once attached.

#include "DVL/UI/Calls/CallHistoryObjects.h"
#include "RefObj.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <vector>

namespace DVL::UI {

class CntUserPriorityManager;
class NetClient;

class ACallHistory : public RefObj
{
public:
    // flags bits.
    static constexpr uint32_t READY = 0x1, ALL_LOADED = 0x2, SYNC_PENDING = 0x4;
    static constexpr uint32_t kGroupFirstLoad = 20;
    // Runs fn after ms on the UI thread (UITimer::singleShot by default).
    using Scheduler = std::function<void(uint32_t ms, std::function<void()> fn)>;

    ACallHistory(NetClient* netClient, uint64_t account, uint32_t clientNumber);
    ~ACallHistory() override;
    ACallHistory(const ACallHistory&) = delete;
    ACallHistory& operator=(const ACallHistory&) = delete;

    // ---- the application
    void load(uint32_t count);
    void deleteGroup(const CHRecentKey& key);
    void deleteAll();
    void clearAlerts(ACallHistoryGroup* group);
    ACallHistoryGroup* findGroup(const CHRecentKey& key) const;
    void attachPriorityManager(CntUserPriorityManager* manager);

    // ---- the persona
    void setAccount(uint64_t account) noexcept { m_account = account; }
    void loadFlushTime();
    void setFlushTime(uint64_t ts);
    void onPersonaDisconnected();
    void onPersonaReady(int32_t channel);

    // ---- the service's events (105, 112, 113)
    virtual void onItemRemovedEvent(const CHRecentKey& key, uint64_t ts);
    virtual void onGroupRemovedEvent(const CHRecentKey& key, uint64_t ts);
    virtual void onClearEvent(uint64_t ts);

    // ---- records and confirmations
    void addRecent(const CallPeerInfo& info, bool sync, bool pushed);
    void addGroupItem(ACallHistoryGroup* group, const CallPeerInfo& info);
    void onLoadCompleted(uint32_t count, uint64_t lastTs);
    void onGroupLoadCompleted(ACallHistoryGroup* group, uint32_t count, uint64_t lastTs);
    void onSyncResponse();
    void onRemoveGroupConfirmed(ACallHistoryGroup* group);
    void onClearConfirmed(uint64_t ts);

    void setReleaseScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }
    void setReleaseDelayMs(uint32_t ms) noexcept { m_releaseDelayMs = ms; }

    uint64_t account() const noexcept { return m_account; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    uint32_t flags() const noexcept { return m_flags; }
    uint32_t pendingLoad() const noexcept { return m_pendingLoad; }
    uint64_t lastTimestamp() const noexcept { return m_lastTimestamp; }
    uint64_t flushTime() const noexcept { return m_flushTime; }
    uint64_t pendingClear() const noexcept { return m_pendingClear; }
    int32_t syncWaitCount() const noexcept { return m_syncWaitCount; }
    const std::vector<RefObj::Ptr<ACallHistoryGroup>>& groups() const noexcept { return m_groups; }
    const std::map<CHRecentKey, RefObj::Ptr<ACallHistoryGroup>>& groupsByKey() const noexcept { return m_byKey; }

protected:
    virtual ACallHistoryGroup* createGroup(const CallPeerInfo& info);
    virtual ACallHistoryItem* createItem(const CallPeerInfo& info);
    virtual void onGroupAdded(ACallHistoryGroup* group, ACallHistoryItem* item) {}
    virtual void onGroupChanged(ACallHistoryGroup* group, ACallHistoryItem* item, bool reordered) {}
    virtual void onLoaded(uint32_t count, uint64_t lastTs) {}
    virtual void onGroupLoaded(ACallHistoryGroup* group, uint32_t count, uint64_t lastTs) {}
    virtual void onGroupRemoved(ACallHistoryGroup* group) {}
    virtual void onAlert(ACallHistoryGroup* group, ACallHistoryItem* item) {}

private:
    using Groups = std::vector<RefObj::Ptr<ACallHistoryGroup>>;

    bool isReady() const noexcept { return (m_flags & READY) != 0; }
    void sendPendingLoads();
    void sendRecent(uint64_t ts, uint32_t count);
    void sendGroupHistory(const CHRecentKey& key, uint64_t ts, uint32_t count);
    void sendClearAlert(ACallHistoryGroup* group, uint64_t ts);
    void sendRemoveGroup(ACallHistoryGroup* group);
    void sendClear(uint64_t ts);
    // Adds the item to the group; when added: priority report, summary and
    // place, onGroupChanged; answers whether it was added.
    bool addToExistingGroup(ACallHistoryGroup* group, ACallHistoryItem* item, const CallPeerInfo& info);
    void reportPriority(const ACallHistoryItem* item);
    // Moves a group whose summary took a newer record; answers whether its
    // place changed.
    bool moveGroup(ACallHistoryGroup* group, uint64_t ts);
    // Takes the group out of the map and the vector.
    void unlinkGroup(ACallHistoryGroup* group);
    // Keeps the groups alive for the release delay.
    void releaseLater(Groups groups);

    RefObj::Ptr<NetClient> m_netClient;
    const uint32_t m_clientNumber;
    uint32_t m_pendingLoad = 0;
    std::map<CHRecentKey, RefObj::Ptr<ACallHistoryGroup>> m_byKey;
    Groups m_groups;
    uint64_t m_lastTimestamp = 0;
    uint64_t m_flushTime = 0;
    uint32_t m_flags = 0;
    int32_t m_syncWaitCount = 0;
    int32_t m_channel = -1;
    RefObj::Ptr<CntUserPriorityManager> m_priority;
    uint64_t m_account;
    std::map<uint64_t, RefObj::Ptr<ACallHistoryGroup>> m_pendingAlertClears;
    std::list<RefObj::Ptr<ACallHistoryGroup>> m_pendingRemovals;
    uint64_t m_pendingClear = 0;
    uint32_t m_releaseDelayMs = 2500;
    Scheduler m_schedule;
};

} // namespace DVL::UI
