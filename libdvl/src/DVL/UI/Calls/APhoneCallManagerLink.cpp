// APhoneCallManager: the connection of the client and of its accounts, and
// the calls carried by chats.

#include "DVL/UI/Calls/APhoneCallManager.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

#include <utility>

namespace DVL::UI {

// ---- the connection

void APhoneCallManager::onChannelReady(uint64_t account)
{
    ASSERT_ON(m_client->uiThread());
    m_ready.insert(account);
    std::vector<uint64_t> unconfirmedIds;
    for (auto& [id, call] : m_calls) {
        if (call->info().LocalUID != account)
            continue;
        // Calls of this account split three ways here. A confirmed one flushes its actions, an
        // unconfirmed one of account 0 (a guest) tries to reconnect, and an unconfirmed one of any
        // other account is noted for closing.
        if (!call->hasLocal(PhoneCall::unconfirmed)) {
            call->flushActions();
        } else if (account != 0) {
            unconfirmedIds.push_back(id);
        } else {
            LOG(Log::EVT, "DVL::UI try reconnect to unconfirmed guest call %016lX ...", id);
            call->reconnectGuest();
        }
    }
    for (auto& call : m_pending)
        if (call->info().LocalUID == account)
            call->flushActions();
    // Closing waits until the walk over m_calls has ended, so that closeCall is free to change the
    // map without upsetting the iteration.
    for (uint64_t id : unconfirmedIds) {
        LOG(Log::WRN, "DVL::UI close unconfirmed phone call %016lX", id);
        closeCall(id, true, {});
    }
}

// Closes the calls whose LocalUID is the removed account. It works in two passes, ids first and
// closing second, for the same reason as onChannelReady.
void APhoneCallManager::onPersonaRemoved(uint64_t account)
{
    ASSERT_ON(m_client->uiThread());
    std::vector<uint64_t> ids;
    for (auto& [id, call] : m_calls)
        if (call->info().LocalUID == account)
            ids.push_back(id);
    for (uint64_t id : ids) {
        LOG(Log::WRN, "DVL::UI close phone call %016lX for removed persona %lu", id, account);
        closeCall(id, true, {});
    }
}

// Placed calls survive the disconnection but are marked unconfirmed, and onChannelReady later
// decides their fate per account. Pending calls are not kept: each one is finished here.
void APhoneCallManager::onClientDisconnected()
{
    ASSERT_ON(m_client->uiThread());
    for (auto& [id, call] : m_calls)
        call->markUnconfirmed();
    m_ready.clear();
    while (!m_pending.empty()) {
        // The call leaves m_pending before finishCall runs, so the list no longer shows it, and
        // the loop tests the list afresh each time round.
        RefObj::Ptr<PhoneCall> call = std::move(m_pending.back());
        m_pending.pop_back();
        finishCall(std::move(call));
    }
}

// ---- chat calls

void APhoneCallManager::onChatCallStarted(PhoneCallInfo* info, uint32_t status, bool joined, bool flag)
{
    ASSERT_ON(m_client->uiThread());
    // A pending call is matched by remote number, because the service's call id only becomes known
    // with this event. The first match takes the id and the search ends.
    for (size_t i = 0; i < m_pending.size(); ++i) {
        if (m_pending[i]->info().RemoteNumber != info->RemoteNumber)
            continue;
        RefObj::Ptr<PhoneCall> call = takePending(i);
        LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u chat call started with id %016lX", static_cast<void*>(call.get()),
            call->localNumber(), info->callId);
        // The reference is taken before the pointer is moved into placeStarted, since the local
        // pointer can't be used to reach the call afterwards.
        PhoneCall& started = *call;
        placeStarted(std::move(call), info->callId);
        updateChatCall(started, info, status, joined, flag);
        return;
    }
    // The id is tried first, then the remote number, so a call already held for the same chat
    // under another id is updated instead of being created twice.
    PhoneCall* known = findCall(info->callId);
    if (!known)
        for (auto& [id, call] : m_calls)
            if (call->info().RemoteNumber == info->RemoteNumber) {
                known = call.get();
                break;
            }
    if (known) {
        // The pointer takes over the reference added here. It keeps the call alive through
        // updateChatCall even if a state callback drops it from the manager.
        known->addRef();
        RefObj::Ptr<PhoneCall> held(known);
        updateChatCall(*known, info, status, joined, flag);
        return;
    }
    RefObj::Ptr<PhoneCall> call(createCall(info, status, 0));
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u created for chat call %016lX %s", static_cast<void*>(call.get()),
        call->localNumber(), info->callId, info->RemoteNumber.c_str());
    PhoneCall& created = *call;
    addCall(std::move(call));
    // The chat state is applied before onNewcall, so the hook sees the new call with its connected
    // and chatInactive flags already set.
    created.flushActions();
    applyChatState(created, joined, flag);
    onNewcall(created);
}

void APhoneCallManager::updateChatCall(PhoneCall& call, PhoneCallInfo* info, uint32_t status, bool joined, bool flag)
{
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u update chat call %016lX %s", static_cast<void*>(&call),
        call.localNumber(), info->callId, info->RemoteNumber.c_str());
    // The result covers the info and status only. Flag changes made by applyChatState are not
    // counted in it, and onCallStateChanged is called whether or not it is true.
    const bool changed = call.setInfo(info, status);
    applyChatState(call, joined, flag);
    onCallStateChanged(call, changed);
}

// Maps the two booleans of a chat event onto the call's flags, then recomputes the state once all
// are in place. With joined false and flag true, connected, accepted and chatInactive all end up
// off. With joined true, accepted is left as it was.
void APhoneCallManager::applyChatState(PhoneCall& call, bool joined, bool flag)
{
    call.setState(PhoneCall::connected, joined);
    if (!joined)
        call.setLocal(PhoneCall::accepted, false);
    call.setLocal(PhoneCall::chatInactive, !flag);
    call.updateState();
}

// Finishes the first pending call of the given chat. The chatCall bit is tested first, so the chat
// id is compared only for calls that belong to a chat.
void APhoneCallManager::onChatCallFailed(const UserChatID& chat)
{
    ASSERT_ON(m_client->uiThread());
    for (size_t i = 0; i < m_pending.size(); ++i) {
        PhoneCall& call = *m_pending[i];
        if (!call.has(PhoneCall::chatCall) || call.chatId() != chat)
            continue;
        LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u start chat call failed", static_cast<void*>(&call),
            call.localNumber());
        // takePending shifts the list, so the index must not be used again and the method returns
        // at once.
        finishCall(takePending(i));
        return;
    }
    LOG(Log::WRN, "DVL::UI pendign call for chat %s not found", chat.toLogString().c_str());
}

// Does the same as onChatCallFailed, but finds the call by its local number, which a call has
// before the service gives it an id.
void APhoneCallManager::onStartChatCallFailed(uint32_t localNumber)
{
    ASSERT_ON(m_client->uiThread());
    for (size_t i = 0; i < m_pending.size(); ++i) {
        PhoneCall& call = *m_pending[i];
        if (call.localNumber() != localNumber)
            continue;
        LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u start chat call failed", static_cast<void*>(&call),
            call.localNumber());
        finishCall(takePending(i));
        return;
    }
    LOG(Log::WRN, "DVL::UI pendign call %u not found", localNumber);
}

// Passes false as the second argument of closeCall, where the closings decided in onChannelReady
// and onPersonaRemoved pass true.
void APhoneCallManager::onChatCallFinished(uint64_t callId)
{
    ASSERT_ON(m_client->uiThread());
    closeCall(callId, false, {});
}

} // namespace DVL::UI
