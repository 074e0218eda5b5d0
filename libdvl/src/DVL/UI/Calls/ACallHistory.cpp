/*
 * Keeps a persona's call groups in a vector ordered by timestamp and in a map by key, and turns
 * application calls, service records and service events into changes of both. Work meant for the
 * service is first noted in a pending field or container and sent at once if the persona is ready;
 * onPersonaReady sends what is still noted, and the confirmations take it out. After a
 * disconnection a sync runs from the flush time, counted by m_syncWaitCount, and page loads noted
 * meanwhile follow when the count reaches zero. Derived classes see changes through the virtual
 * hooks, which run after the group has been updated or unlinked.
 */
#include "DVL/UI/Calls/ACallHistory.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/UI/Calls/CallHistoryRequests.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/UITimer.h"
#include "DVL/UI/Contacts/CntUserPriorityManager.h"
#include "Log/Log.h"

#include <algorithm>

namespace DVL::UI {

ACallHistory::ACallHistory(NetClient* netClient, uint64_t account, uint32_t clientNumber)
    : m_netClient(retain(netClient)), m_clientNumber(clientNumber), m_account(account)
{
    // The default scheduler is a one-shot UI timer; setReleaseScheduler replaces it. The task it
    // carries owns the groups itself, so it needs nothing from this object.
    m_schedule = [nc = netClient, clientNumber](uint32_t ms, std::function<void()> fn) {
        UITimer::singleShot(nc, clientNumber, ms, [fn = std::move(fn)] { fn(); });
    };
}

ACallHistory::~ACallHistory() = default;

ACallHistoryGroup* ACallHistory::createGroup(const CallPeerInfo& info) { return new ACallHistoryGroup(info); }

ACallHistoryItem* ACallHistory::createItem(const CallPeerInfo& info) { return new ACallHistoryItem(info); }

ACallHistoryGroup* ACallHistory::findGroup(const CHRecentKey& key) const
{
    // The pointer is borrowed: callers that go on to unlink the group retain it first.
    auto found = m_byKey.find(key);
    return found == m_byKey.end() ? nullptr : found->second.get();
}

void ACallHistory::attachPriorityManager(CntUserPriorityManager* manager)
{
    // The first manager attached stays; later ones and null are ignored.
    if (!m_priority && manager)
        m_priority = retain(manager);
}

// ---- requests

void ACallHistory::sendRecent(uint64_t ts, uint32_t count)
{
    (new DVLCallRecentRequest(*m_netClient, static_cast<uint32_t>(m_channel), ts, count))->send();
}

void ACallHistory::sendGroupHistory(const CHRecentKey& key, uint64_t ts, uint32_t count)
{
    (new DVLCallRecentRequest(*m_netClient, static_cast<uint32_t>(m_channel), key, ts, count))->send();
}

void ACallHistory::sendClearAlert(ACallHistoryGroup* group, uint64_t ts)
{
    // The persona is looked up anew at each send. When it is not found nothing goes out, but the
    // caller's pending entry remains and is tried again at the next ready.
    if (BasePersona* persona = m_netClient->findPersona(m_clientNumber, m_account))
        (new DVLCallRecentClearAlerts(*persona, group, ts))->send();
}

void ACallHistory::sendRemoveGroup(ACallHistoryGroup* group)
{
    if (BasePersona* persona = m_netClient->findPersona(m_clientNumber, m_account))
        (new DVLCallRecentRemoveGroup(*persona, group))->send();
}

void ACallHistory::sendClear(uint64_t ts)
{
    if (BasePersona* persona = m_netClient->findPersona(m_clientNumber, m_account))
        (new DVLCallRecentClear(*persona, ts))->send();
}

void ACallHistory::sendPendingLoads()
{
    // While a sync is pending the loads stay noted in pendingLoad; onSyncResponse calls here again
    // once the last response is in.
    if (!isReady() || (m_flags & SYNC_PENDING)) {
        LOG(Log::DBG, "DVL::UI call history flags is %02X", m_flags);
        return;
    }
    // m_lastTimestamp is where the last non-empty page ended, and 0 before the first one, so the
    // request continues from there.
    if (m_pendingLoad)
        sendRecent(m_lastTimestamp, m_pendingLoad);
    for (const auto& group : m_groups)
        if (group->pendingLoad)
            sendGroupHistory(group->key, group->lastTimestamp, group->pendingLoad);
}

// ---- the application

void ACallHistory::load(uint32_t count)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (count == 0) {
        LOG(Log::PNC, "DVL::UI::ACallHistory[%p] request zero load", static_cast<void*>(this));
        return;
    }
    // One page at a time: a second load would overwrite the count that onLoadCompleted compares
    // with the number received.
    if (m_pendingLoad) {
        LOG(Log::PNC, "DVL::UI::ACallHistory[%p] already have pending load", static_cast<void*>(this));
        return;
    }
    // Noted before the ready test, so that a load asked for while disconnected goes out from
    // sendPendingLoads.
    m_pendingLoad = count;
    if (isReady())
        sendRecent(m_lastTimestamp, count);
}

void ACallHistory::unlinkGroup(ACallHistoryGroup* group)
{
    // Both containers must lose the group together. They may hold its last references, so the
    // caller keeps its own for as long as it uses the group.
    m_byKey.erase(group->key);
    auto found = std::find_if(m_groups.begin(), m_groups.end(), [&](const auto& g) { return g.get() == group; });
    if (found != m_groups.end())
        m_groups.erase(found);
}

void ACallHistory::deleteGroup(const CHRecentKey& key)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    RefObj::Ptr<ACallHistoryGroup> group = retain(findGroup(key));
    if (!group) {
        LOG(Log::PNC, "DVL::UI phone history group %lu : %i not found for delete", key.peer, key.flag);
        return;
    }
    unlinkGroup(group.get());
    LOG(Log::INF, "DVL:UI remove phone history group %lu : %i", key.peer, key.flag);
    // Kept until onRemoveGroupConfirmed: the list holds the group alive for the request and lets
    // onPersonaReady repeat it after a lost connection.
    m_pendingRemovals.push_back(group);
    RefObj::Ptr<ACallHistory> self = retain(this);
    // The hook runs from a posted task, which holds both the history and the group until then.
    m_netClient->uix_safePost2UI(m_clientNumber, [self, group](NetClient&, uint32_t) {
        self->onGroupRemoved(group.get());
    });
    if (isReady())
        sendRemoveGroup(group.get());
}

void ACallHistory::releaseLater(Groups groups)
{
    if (groups.empty())
        return;
    // Copies of the scheduled function share this one vector, so a single clear() drops the
    // references however often the function was copied.
    auto held = std::make_shared<Groups>(std::move(groups));
    m_schedule(m_releaseDelayMs, [held] { held->clear(); });
}

void ACallHistory::deleteAll()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (m_groups.empty()) {
        LOG(Log::FLT, "DVL::UI unable clear empty call history");
        return;
    }
    // The newest group is at the front, so its timestamp covers all the others. The empty check
    // above is what makes front() valid.
    const uint64_t upTo = m_groups.front()->timestamp;
    LOG(Log::INF, "DVL:UI clear phone history up to %lu (have %lu)", upTo, m_pendingClear);
    // An unconfirmed clear is never narrowed: with 500 pending and a newest group of 300, the
    // request still goes up to 500.
    m_pendingClear = std::max(m_pendingClear, upTo);
    Groups removed = std::move(m_groups);
    m_groups.clear();
    m_byKey.clear();
    m_flags |= ALL_LOADED;
    if (isReady())
        sendClear(m_pendingClear);
    RefObj::Ptr<ACallHistory> self = retain(this);
    auto held = std::make_shared<Groups>(std::move(removed));
    // The release delay starts only after the hooks have run, so the application has the full time
    // to read the groups.
    m_netClient->uix_safePost2UI(m_clientNumber, [self, held](NetClient&, uint32_t) {
        for (const auto& group : *held)
            self->onGroupRemoved(group.get());
        self->releaseLater(std::move(*held));
    });
}

void ACallHistory::clearAlerts(ACallHistoryGroup* group)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Comparing the pointer, not just the key, refuses a group that was deleted and since replaced
    // by another with the same key.
    if (!group || findGroup(group->key) != group) {
        LOG(Log::PNC, "DVL::UI call history group %p not found for clear alret", static_cast<void*>(group));
        return;
    }
    for (const auto& item : group->items) {
        if (!item->hasAlert())
            continue;
        // A timestamp already waiting is not requested twice. The item keeps its alert here;
        // onItemRemovedEvent drops the entry and clears the alert when the service reports it.
        if (!m_pendingAlertClears.try_emplace(item->timestamp, retain(group)).second)
            continue;
        if (isReady())
            sendClearAlert(group, item->timestamp);
    }
}

// ---- the persona

void ACallHistory::loadFlushTime()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Zero means not set. A time already present is kept, and without a core it stays zero, which
    // leaves the next disconnection without a sync.
    if (m_flushTime == 0)
        if (DVL::Client* core = m_netClient->core())
            m_flushTime = core->getServerTime().value();
}

void ACallHistory::setFlushTime(uint64_t ts)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // During a sync the flush time is the point the sync requests start from. Moving it forward
    // would skip calls missed while disconnected.
    if (!(m_flags & SYNC_PENDING))
        m_flushTime = ts;
}

void ACallHistory::onPersonaDisconnected()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_channel = -1;
    m_flags &= ~READY;
    // Without a flush time there is no point to synchronise from, so the next ready goes straight
    // to the pending loads.
    if (m_flushTime)
        m_flags |= SYNC_PENDING;
}

void ACallHistory::onPersonaReady(int32_t channel)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // The channel and READY come first: the requests below carry the channel, and sendPendingLoads
    // tests the flag.
    m_channel = channel;
    m_flags |= READY;
    if (m_flags & SYNC_PENDING) {
        // One response is awaited for the request below; addRecent adds one for each group it asks
        // about. Assigning, not adding, drops what an interrupted sync was still waiting for.
        m_syncWaitCount = 1;
        sendRecent(m_flushTime, 0);
    }
    // With a sync just started this sends nothing; the loads then go out from onSyncResponse.
    sendPendingLoads();
    // Alert clears, removals and the full clear do not wait for the sync. They are repeated at
    // each ready until confirmed.
    for (const auto& [ts, group] : m_pendingAlertClears)
        sendClearAlert(group.get(), ts);
    for (const auto& group : m_pendingRemovals)
        sendRemoveGroup(group.get());
    if (m_pendingClear)
        sendClear(m_pendingClear);
}

// ---- records

void ACallHistory::reportPriority(const ACallHistoryItem* item)
{
    // Called only for items the group accepted, so a refused record is not reported.
    if (m_priority && item->value122 == 2)
        m_priority->postCallEvent(item->key.peer, static_cast<uint32_t>(item->timeValue));
}

bool ACallHistory::moveGroup(ACallHistoryGroup* group, uint64_t ts)
{
    auto found = std::find_if(m_groups.begin(), m_groups.end(), [&](const auto& g) { return g.get() == group; });
    if (found == m_groups.end()) {
        LOG(Log::PNC, "DVL::UI call history object %p with TS %lu not found", static_cast<void*>(group),
            group->timestamp);
        group->timestamp = ts;
        return false;
    }
    // Groups are newest first: the group moves towards the front, before
    // the first group older than its new timestamp.
    auto to = std::find_if(m_groups.begin(), found, [&](const auto& g) { return g->timestamp < ts; });
    // With groups at 90, 70, 50, 30 and the 50 rising to 80, the target is the 70 and the rotation
    // gives 90, 80, 70, 30; the others keep their order. If no group before it is older, the
    // target is its own place and nothing moves.
    std::rotate(to, found, found + 1);
    group->timestamp = ts;
    return to != found;
}

bool ACallHistory::addToExistingGroup(ACallHistoryGroup* group, ACallHistoryItem* item, const CallPeerInfo& info)
{
    // A refused item changes nothing and calls no hook; addRecent then raises no alert either.
    if (!group->addItem(item))
        return false;
    reportPriority(item);
    bool moved = false;
    // Older calls, such as those of a history page, join the group without touching its summary or
    // place.
    if (group->timestamp < info.timestamp) {
        group->takeSummary(info);
        moved = moveGroup(group, info.timestamp);
    }
    onGroupChanged(group, item, moved);
    return true;
}

void ACallHistory::addRecent(const CallPeerInfo& info, bool sync, bool pushed)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    RefObj::Ptr<ACallHistoryItem> item(createItem(info));
    // Only pushed and synchronised records raise alerts; paging through old history does not.
    const bool alertWanted = item->hasAlert() && (sync || pushed);
    RefObj::Ptr<ACallHistoryGroup> group = retain(findGroup(info.key));
    if (!group) {
        group.attach(createGroup(info));
        // The map entry is made only after the vector accepted the group, so the two stay in step.
        if (!insertByTimestamp(m_groups, group.get())) {
            LOG(Log::PNC, "DVL::UI:: fail add call history group %lu : %i with ts %lu", info.key.peer,
                info.key.flag, info.timestamp);
            return;
        }
        m_byKey[info.key] = group;
        // A new group has just one call, so its first page is noted here and, if not ready, sent
        // later by sendPendingLoads.
        group->pendingLoad = kGroupFirstLoad;
        if (isReady())
            sendGroupHistory(info.key, 0, kGroupFirstLoad);
        const bool added = group->addItem(item.get());
        if (added)
            reportPriority(item.get());
        onGroupAdded(group.get(), item.get());
        if (added && alertWanted)
            onAlert(group.get(), item.get());
        // The sync request below is for known groups; a new one gets its history through the first
        // load.
        return;
    }
    if (addToExistingGroup(group.get(), item.get(), info) && alertWanted)
        onAlert(group.get(), item.get());
    if (sync) {
        LOG(Log::DBG, "DVL::UI::ACallHistory[%p] need sync group %lu:%i", static_cast<void*>(this), info.key.peer,
            info.key.flag);
        // The count must rise before the response that brought this record is reported to
        // onSyncResponse. With two known groups it goes from 1 to 3, and three responses end the
        // sync; reported earlier, it would reach zero too soon.
        ++m_syncWaitCount;
        sendGroupHistory(info.key, m_flushTime, 0);
    }
}

void ACallHistory::addGroupItem(ACallHistoryGroup* group, const CallPeerInfo& info)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    RefObj::Ptr<ACallHistoryItem> item(createItem(info));
    addToExistingGroup(group, item.get(), info);
}

void ACallHistory::onLoadCompleted(uint32_t count, uint64_t lastTs)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::EVT, "DVL::UI::ACallHistory[%p] load completed (loaded %u of %u, last ts: %lu)",
        static_cast<void*>(this), count, m_pendingLoad, lastTs);
    // A short page means nothing older is left: 13 of 20 sets the flag, 20 of 20 does not. The
    // test needs m_pendingLoad before it is reset.
    if (count < m_pendingLoad)
        m_flags |= ALL_LOADED;
    m_pendingLoad = 0;
    // An empty page brings no position, so the previous one is kept.
    if (count)
        m_lastTimestamp = lastTs;
    // Called after the reset, so the hook can ask for the next page with load().
    onLoaded(count, lastTs);
}

void ACallHistory::onGroupLoadCompleted(ACallHistoryGroup* group, uint32_t count, uint64_t lastTs)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::EVT, "DVL::UI::ACallHistoryGroup[%p] load completed (loaded %u of %u, last ts: %lu)",
        static_cast<void*>(group), count, group->pendingLoad, lastTs);
    // Same rule as for the whole list, kept per group; the pending count must still be intact
    // here.
    if (count < group->pendingLoad)
        group->allLoaded = true;
    group->pendingLoad = 0;
    if (count)
        group->lastTimestamp = lastTs;
    onGroupLoaded(group, count, lastTs);
}

void ACallHistory::onSyncResponse()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (--m_syncWaitCount == 0) {
        // Cleared before sendPendingLoads, which would otherwise hold the loads back. From here
        // setFlushTime takes effect again.
        m_flags &= ~SYNC_PENDING;
        LOG(Log::EVT, "DVL::UI::ACallHistory[%p] sync completed", static_cast<void*>(this));
        sendPendingLoads();
    } else {
        LOG(Log::DBG, "DVL::UI::ACallHistory[%p] sync wait for %i responses", static_cast<void*>(this),
            m_syncWaitCount);
    }
}

void ACallHistory::onRemoveGroupConfirmed(ACallHistoryGroup* group)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    auto found = std::find_if(m_pendingRemovals.begin(), m_pendingRemovals.end(),
                              [&](const auto& g) { return g.get() == group; });
    if (found == m_pendingRemovals.end()) {
        LOG(Log::PNC, "DVL::UI confirmed removed phone history group %p not found", static_cast<void*>(group));
        return;
    }
    LOG(Log::EVT, "DVL::UI remove phone history group %p confirmed", static_cast<void*>(group));
    // Drops the reference held since deleteGroup; the removal is no longer repeated at ready.
    m_pendingRemovals.erase(found);
}

void ACallHistory::onClearConfirmed(uint64_t ts)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Only the latest clear counts. If 300 and then 500 were sent, the answer for 300 leaves 500
    // pending, to be repeated at the next ready if its own answer does not come.
    if (ts == m_pendingClear) {
        LOG(Log::INF, "DVL::UI phone call history clear %lu confirmed", ts);
        m_pendingClear = 0;
    } else {
        LOG(Log::FLT, "DVL::UI phone call history clear %lu confirmed, but current ts is %lu", ts, m_pendingClear);
    }
}

// ---- the service's events

void ACallHistory::onItemRemovedEvent(const CHRecentKey& key, uint64_t ts)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Done before the lookup, because the group may already be gone while its alert clear is still
    // waiting.
    m_pendingAlertClears.erase(ts);
    ACallHistoryGroup* group = findGroup(key);
    if (!group)
        return;
    if (ACallHistoryItem* item = group->clearAlert(ts))
        onGroupChanged(group, item, false);
}

void ACallHistory::onGroupRemovedEvent(const CHRecentKey& key, uint64_t ts)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    RefObj::Ptr<ACallHistoryGroup> group = retain(findGroup(key));
    if (!group) {
        LOG(Log::DBG, "DVL::UI phone history group %lu : %i not found for remove event", key.peer, key.flag);
        return;
    }
    // A group with a call newer than the event survives: at 900, an event for 700 only drains it,
    // while one for 900 removes it.
    if (ts < group->timestamp) {
        LOG(Log::EVT, "DVL::UI phone history group %lu : %i drain to %lu by event", key.peer, key.flag, ts);
        group->drainTo(ts);
        onGroupChanged(group.get(), nullptr, false);
        return;
    }
    LOG(Log::EVT, "DVL::UI phone history group %lu : %i removed by event", key.peer, key.flag);
    unlinkGroup(group.get());
    onGroupRemoved(group.get());
    releaseLater({group});
}

void ACallHistory::onClearEvent(uint64_t ts)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::INF, "DVL::UI receive phone call history clear event with ts %lu", ts);
    Groups kept, removed;
    for (auto& group : m_groups) {
        // Same boundary as in onGroupRemovedEvent: a group exactly at ts goes. The kept ones are
        // collected in their present order, so no sorting is needed.
        if (group->timestamp > ts) {
            group->drainTo(ts);
            onGroupChanged(group.get(), nullptr, false);
            kept.push_back(std::move(group));
        } else {
            m_byKey.erase(group->key);
            onGroupRemoved(group.get());
            removed.push_back(std::move(group));
        }
    }
    m_groups = std::move(kept);
    releaseLater(std::move(removed));
}

} // namespace DVL::UI
