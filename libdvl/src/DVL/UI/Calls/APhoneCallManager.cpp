// APhoneCallManager: outgoing calls, the service's reports about calls and
// their members, and closing.

#include "DVL/UI/Calls/APhoneCallManager.h"

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Calls/PhoneCallActions.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

#include <exception>
#include <utility>

namespace DVL::UI {

APhoneCallManager::APhoneCallManager(NetClient& client)
{
    // attach takes over a reference without adding one, so the manager's own reference to the
    // client is counted first.
    client.addRef();
    m_client.attach(&client);
    LOG(Log::MA1, "DVL::UI::APhoneCallManager[%p]::APhoneCallManager()", static_cast<void*>(this));
}

// The calls are only detached here: their status stays as it is and onCallClosed does not run for
// them.
APhoneCallManager::~APhoneCallManager()
{
    LOG(Log::MA1, "DVL::UI::APhoneCallManager[%p]::~APhoneCallManager()", static_cast<void*>(this));
    // Calls the application still holds must not reach this manager any more.
    for (auto& [id, call] : m_calls)
        call->m_manager = nullptr;
    for (auto& call : m_pending)
        call->m_manager = nullptr;
}

// Both callers, startOutCall and onCallInfo, put the result straight into a smart pointer that
// takes over its one reference, so an override must hand out a reference as well.
PhoneCall* APhoneCallManager::createCall(PhoneCallInfo* info, uint32_t status, uint32_t localNumber)
{
    return new PhoneCall(*this, info, status, localNumber);
}

void APhoneCallManager::postToUI(std::function<void()> closure)
{
    if (AClient* client = m_client->client())
        client->postToUI(std::move(closure));
}

// Only the operation that finds the inbox empty schedules a flush. With three operations in one
// turn, the first posts io_flush, the other two just append, and the flush carries all three over
// in order.
void APhoneCallManager::io_post(ManagerFn op)
{
    ASSERT_ON(m_client->io());
    m_inbox.push_back(std::move(op));
    if (m_inbox.size() > 1)
        return; // the flush of this turn is on its way
    // This reference passes to the smart pointer in the post and keeps the manager alive until the
    // flush has run.
    addRef();
    ASIO::postTo(m_client->io(), RefObj::Ptr<APhoneCallManager>(this), [](APhoneCallManager& m) { m.io_flush(); });
}

void APhoneCallManager::io_flush()
{
    ASSERT_ON(m_client->io());
    addRef();
    // The exchange leaves the inbox empty, so the next io_post sees a size of 1 and schedules a
    // new flush. Without it, later operations would wait for a flush that never comes.
    postToUI([self = RefObj::Ptr<APhoneCallManager>(this), ops = std::exchange(m_inbox, {})] {
        for (const ManagerFn& op : ops) {
            // Each operation has its own try block, so a std::exception from one report is logged
            // and the reports behind it still run.
            try {
                op(*self);
            } catch (const std::exception& e) {
                LOG(Log::PNC, "DVL::UI::APhoneCallManager[%p] report failed: %s", static_cast<void*>(self.get()),
                    e.what());
            }
        }
    });
}

// Searches only the calls filed under a service id; a pending outgoing call is not found here. The
// pointer is borrowed: a caller that uses the call after a hook must take its own reference, as
// the hook may close the call.
PhoneCall* APhoneCallManager::findCall(uint64_t callId) const
{
    ASSERT_ON(m_client->uiThread());
    auto it = m_calls.find(callId);
    return it != m_calls.end() ? it->second.get() : nullptr;
}

PhoneCall* APhoneCallManager::knownCall(uint64_t callId, const char* what) const
{
    PhoneCall* call = findCall(callId);
    if (!call)
        LOG(Log::PNC, "DVL::UI PhoneCall %016lX not found for %s", callId, what);
    return call;
}

void APhoneCallManager::addCall(RefObj::Ptr<PhoneCall> call)
{
    // The id is read before the move, which empties the pointer. The assignment below would
    // silently replace a call with the same id, so onCallInfo adds one only after findCall found
    // none.
    const uint64_t id = call->callId();
    m_calls[id] = std::move(call);
}

void APhoneCallManager::placeStarted(RefObj::Ptr<PhoneCall> call, uint64_t callId)
{
    auto it = m_calls.find(callId);
    if (it != m_calls.end()) {
        // The service's report came first and made a call of its own: that
        // call ends here, properly, instead of being dropped unseen.
        RefObj::Ptr<PhoneCall> replaced = std::move(it->second);
        // The old call leaves the map before its close hook runs, so the hook no longer finds it
        // under this id. The new call is filed afterwards by key, not through the iterator, which
        // the erase has ended.
        m_calls.erase(it);
        LOG(Log::WRN, "DVL::UI::PhoneCall[%p] #%u %016lX replaced by started call #%u, close it",
            static_cast<void*>(replaced.get()), replaced->localNumber(), callId, call->localNumber());
        finishCall(std::move(replaced));
    }
    m_calls[callId] = std::move(call);
}

void APhoneCallManager::reportIfChanged(PhoneCall& call, bool changed)
{
    if (changed)
        onCallStateChanged(call, false);
}

// Taking the pointer by value keeps the call alive through the hook even if the manager held its
// last reference. The back reference goes first, so the call is already detached when the
// application sees it.
void APhoneCallManager::finishCall(RefObj::Ptr<PhoneCall> call)
{
    call->m_manager = nullptr;
    if (call->m_highestStatus != PhoneCall::STATUS_CLOSED) {
        call->m_highestStatus = PhoneCall::STATUS_CLOSED;
        // The result is dropped on purpose: onCallClosed below is the report of this change, and
        // no onCallStateChanged is sent for it.
        call->updateState();
    }
    onCallClosed(*call);
}

// ---- outgoing calls

PhoneCall* APhoneCallManager::startOutCall(const OutCallRequest& request, uint32_t localNumber,
                                           const std::string& device)
{
    // The call enters the pending list before it is started, because onCallStart looks there for
    // its local number. The returned pointer is borrowed; after the return, the list's reference
    // keeps the call alive.
    ASSERT_ON(m_client->uiThread());
    RefObj::Ptr<PhoneCallInfo> info(new PhoneCallInfo);
    info->LocalUID = request.persona;
    info->LocalNumber = request.LocalNumber;
    info->RemoteUID = request.RemoteUID;
    info->RemoteNumber = request.RemoteNumber;
    info->RemoteName = request.RemoteName;
    info->direction = PhoneCallInfo::OUTGOING;
    info->intent = request.intent;
    info->device = device;
    RefObj::Ptr<PhoneCall> call(createCall(info.get(), 0, localNumber));
    m_pending.push_back(call);
    call->updateState();
    // A persona that is not ready only skips the flush and logs a warning. The call stays pending
    // and startOutCall is still called on it.
    if (m_ready.count(request.persona) != 0)
        call->flushActions();
    else
        LOG(Log::WRN, "DVL::UI try start out call for not ready persona %lu (have %u ready)", request.persona,
            static_cast<uint32_t>(m_ready.size()));
    call->startOutCall(request.pstn);
    return call.get();
}

// Fills the gap with the last call instead of shifting the rest: taking index 0 from [A, B, C]
// leaves [C, B]. The order is not kept and old indexes no longer fit, so callers must stop their
// loop after this. The index must be below the size.
RefObj::Ptr<PhoneCall> APhoneCallManager::takePending(size_t index)
{
    RefObj::Ptr<PhoneCall> call = std::move(m_pending[index]);
    // The last element needs no filling; the test keeps it from being moved onto itself.
    if (index + 1 != m_pending.size())
        m_pending[index] = std::move(m_pending.back());
    m_pending.pop_back();
    return call;
}

// Ties the service's id to a pending call through the local number, then moves the call from the
// pending list to the map of known calls.
void APhoneCallManager::onCallStart(uint64_t callId, uint32_t localNumber)
{
    ASSERT_ON(m_client->uiThread());
    for (size_t i = 0; i < m_pending.size(); ++i) {
        if (m_pending[i]->localNumber() != localNumber)
            continue;
        RefObj::Ptr<PhoneCall> call = takePending(i);
        // The call needs its id before it is filed, since onCallInfo and the other reports find it
        // by that id from then on.
        call->setServiceCallId(callId);
        LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX started", static_cast<void*>(call.get()), localNumber, callId);
        placeStarted(std::move(call), callId);
        return;
    }
    // This happens, for example, when closePendingCall has already finished the call before the
    // service reported its start. The service still holds it open, so it is told to close it.
    LOG(Log::WRN, "DVL::UI #%u not found in pending list, send close now", localNumber);
    postCloseCall(*m_client, callId, "no-pending-found");
}

// ---- call information and status

void APhoneCallManager::onCallInfo(PhoneCallInfo* info, uint32_t status)
{
    // An unknown id makes a new call. For a known one, the first description after the unconfirmed
    // mark was set settles what happened in between, and any later one only updates the call
    // through confirmCall.
    ASSERT_ON(m_client->uiThread());
    PhoneCall* known = findCall(info->callId);
    if (!known) {
        LOG(Log::INF, "New call info %016lX #%lu [%s] %s [%s] #%lu [%s] intent: %u, bridge %016lX", info->callId,
            info->LocalUID, info->LocalNumber.c_str(), info->direction == PhoneCallInfo::INCOMING ? "<=" : "=>",
            info->RemoteNumber.c_str(), info->RemoteUID, info->RemoteName.c_str(), info->intent, info->bridge);
        LOG(Log::EVT, "New call info %016lX sbc [%s] did [%s]", info->callId, info->sbc.c_str(), info->did.c_str());
        RefObj::Ptr<PhoneCall> call(createCall(info, status, 0));
        LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u created for call %016lX", static_cast<void*>(call.get()),
            call->localNumber(), info->callId);
        // The pointer is moved into the map on the next line, so the reference to the call is
        // taken first. Filing comes before the flush and the hook, so code run from them can
        // already find the call by id.
        PhoneCall& created = *call;
        addCall(std::move(call));
        created.flushActions();
        onNewcall(created);
        return;
    }
    // The smart pointer takes over the reference added on the next line. It keeps the call alive
    // through the hooks below, which may close it.
    RefObj::Ptr<PhoneCall> call(known);
    known->addRef();
    if (call->hasLocal(PhoneCall::unconfirmed)) {
        // Clearing the mark first makes this branch run once; a repeated description goes straight
        // to confirmCall.
        call->setLocal(PhoneCall::unconfirmed, false);
        // The user hung up while the call was unconfirmed, so it must not be accepted again. The
        // connected flag is dropped instead, and the hook runs whatever setInfo returns, because
        // the flag itself has changed.
        if (call->has(PhoneCall::connected) && call->hasLocal(PhoneCall::hungUp)) {
            LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u confirmed call %016lX, hungup sent, mark as disconnected",
                static_cast<void*>(known), call->localNumber(), call->callId());
            call->setState(PhoneCall::connected, false);
            call->setInfo(info, status);
            LOG(Log::EVT, "PhoneCallInfo[%p] #%u %016lX info changed", static_cast<void*>(known), call->localNumber(),
                call->callId());
            onCallStateChanged(*call, true);
            return;
        }
        if (call->has(PhoneCall::connected)) {
            // Only a call with a local user id is accepted again; with LocalUID 0 the connection
            // is just logged. Both cases go on to confirmCall.
            if (call->info().LocalUID != 0) {
                LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u reaccept connected call %016lX", static_cast<void*>(known),
                    call->localNumber(), call->callId());
                call->accept(false);
            } else {
                LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u reconnect confirmed to call %016lX",
                    static_cast<void*>(known), call->localNumber(), call->callId());
            }
        } else {
            LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u call %016lX confirmed", static_cast<void*>(known),
                call->localNumber(), call->callId());
        }
    }
    confirmCall(*call, info, status);
}

void APhoneCallManager::confirmCall(PhoneCall& call, PhoneCallInfo* info, uint32_t status)
{
    // setInfo tells whether anything differs, so a repeated identical description causes no hook
    // call.
    if (!call.setInfo(info, status)) {
        LOG(Log::DBG, "PhoneCallInfo[%p] #%u %016lX unchanged", static_cast<void*>(&call), call.localNumber(),
            call.callId());
        return;
    }
    LOG(Log::EVT, "PhoneCallInfo[%p] #%u %016lX info changed", static_cast<void*>(&call), call.localNumber(),
        call.callId());
    onCallStateChanged(call, true);
}

// The connected flag filters out repeated reports, so the hook runs once for each change from
// disconnected to connected.
void APhoneCallManager::onConnected(uint64_t callId)
{
    ASSERT_ON(m_client->uiThread());
    PhoneCall* call = knownCall(callId, "CONNECTED");
    if (!call)
        return;
    if (call->has(PhoneCall::connected)) {
        LOG(Log::DBG, "DVL::UI::PhoneCall[%p] #%u %016lX already connected", static_cast<void*>(call),
            call->localNumber(), callId);
        return;
    }
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX have been connected", static_cast<void*>(call),
        call->localNumber(), callId);
    call->setState(PhoneCall::connected, true);
    // The result is not needed here: the flag has changed, so the hook runs even if updateState
    // finds the status the same.
    call->updateState();
    onCallStateChanged(*call, false);
}

void APhoneCallManager::onDisconnected(uint64_t callId)
{
    ASSERT_ON(m_client->uiThread());
    PhoneCall* call = knownCall(callId, "DISCONNECTED");
    if (!call)
        return;
    // A call accepted here but not yet connected also counts as disconnecting. Both marks are
    // cleared below, so a second report ends at this test.
    if (!call->has(PhoneCall::connected) && !call->hasLocal(PhoneCall::accepted)) {
        LOG(Log::DBG, "DVL::UI::PhoneCall[%p] #%u %016lX already disconnected", static_cast<void*>(call),
            call->localNumber(), callId);
        return;
    }
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX have been disconnected", static_cast<void*>(call),
        call->localNumber(), callId);
    call->setLocal(PhoneCall::accepted, false);
    call->setState(PhoneCall::connected, false);
    call->updateState();
    onCallStateChanged(*call, false);
}

void APhoneCallManager::onCallStatus(uint64_t callId, uint32_t status)
{
    ASSERT_ON(m_client->uiThread());
    PhoneCall* call = knownCall(callId, "STATUS");
    if (!call)
        return;
    // The comparison is with the highest status, not with the last one the service sent. A report
    // equal to it is dropped without being stored.
    if (status == call->highestStatus()) {
        LOG(Log::DBG, "DVL::UI::PhoneCall[%p] #%u %016lX status %u unchanged", static_cast<void*>(call),
            call->localNumber(), callId, status);
        return;
    }
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX status changed from %u to %u", static_cast<void*>(call),
        call->localNumber(), callId, call->highestStatus(), status);
    // The service's value is only an input to updateState, which decides whether the call's state
    // changes and so whether the hook runs.
    call->m_serviceStatus = status;
    reportIfChanged(*call, call->updateState());
}

// Does its own search instead of using knownCall, so a price for a call that is not known is
// logged as a warning and not as a PNC entry.
void APhoneCallManager::onPrice(uint64_t callId, uint32_t price)
{
    ASSERT_ON(m_client->uiThread());
    PhoneCall* call = findCall(callId);
    if (!call) {
        LOG(Log::WRN, "DVL::UI PhoneCall %016lX not found for price", callId);
        return;
    }
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX receive price %u", static_cast<void*>(call), call->localNumber(),
        callId, price);
    if (price == call->price()) {
        LOG(Log::DBG, "DVL::UI call price unchanged");
        return;
    }
    call->m_price = price;
    // A price counts as changed information, hence true. The hook is the last use of the call, so
    // no extra reference is held, unlike in onCallMoved.
    onCallStateChanged(*call, true);
}

void APhoneCallManager::onCallMoved(const PhoneCallMoveInfo& move)
{
    ASSERT_ON(m_client->uiThread());
    PhoneCall* call = knownCall(move.callId, "MOVED");
    if (!call)
        return;
    // The bridge is copied before applyMove, so that the old and new values can still be compared
    // after the move and the hook.
    const uint64_t oldBridge = call->info().bridge;
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX moved %016lX => %016lX", static_cast<void*>(call),
        call->localNumber(), move.callId, oldBridge, move.bridge);
    RefObj::Ptr<PhoneCall> held(call);
    call->addRef();
    call->applyMove(move);
    onCallStateChanged(*call, true);
    // With the same bridge the members stay; only the rest of the move information was applied.
    if (move.bridge == oldBridge)
        return;
    // A new bridge: its members are all new.
    std::map<uint64_t, RefObj::Ptr<PCMember>> gone = std::exchange(call->m_members, {});
    // The members are already out of the call, so the loop walks a map of its own and a hook may
    // change the call's members meanwhile.
    for (auto& [id, member] : gone)
        onMemberRemoved(*call, *member);
}

void APhoneCallManager::onChatId(uint64_t callId, const ZWT::ChatID& chat, uint32_t room)
{
    ASSERT_ON(m_client->uiThread());
    PhoneCall* call = knownCall(callId, "CHAT INFO");
    // setChatId tells whether the chat or room differs, so a repeated report does not reach the
    // application.
    if (call && call->setChatId(chat, room))
        onCallStateChanged(*call, false);
}

void APhoneCallManager::onDTMFReceived(uint64_t callId, const std::string& text)
{
    ASSERT_ON(m_client->uiThread());
    if (PhoneCall* call = knownCall(callId, "DTMF"))
        onDTMFString(*call, text);
}

// ---- members

void APhoneCallManager::onMemberInfo(uint64_t callId, PCMemberInfo* info, uint32_t status, const std::string& reason)
{
    // The member id decides between adding and updating. Either path runs hooks that may close the
    // call, so a reference is held until the reason has been handled.
    ASSERT_ON(m_client->uiThread());
    PhoneCall* call = knownCall(callId, "MEMBER INFO");
    if (!call)
        return;
    RefObj::Ptr<PhoneCall> held(call);
    call->addRef();
    if (PCMember* member = call->findMember(info->memberId))
        updateMember(*call, *member, info, status, reason);
    else
        newMember(*call, info, status, reason);
    // The reason comes after the member hooks, so one report can lead to two state changes: one
    // from updateState and one from an adopted reason.
    if (call->adoptReason(reason))
        onCallStateChanged(*call, false);
}

void APhoneCallManager::newMember(PhoneCall& call, PCMemberInfo* info, uint32_t status, const std::string& reason)
{
    LOG(Log::EVT, "DVL::UI::PhoneCall[%p] #%u %016lX add member %016lX %lu [%s] [%s] with status %u [%s], intent %u",
        static_cast<void*>(&call), call.localNumber(), call.callId(), info->memberId, info->userId,
        info->number.c_str(), info->name.c_str(), status, reason.c_str(), info->intent);
    RefObj::Ptr<PCMember> member(new PCMember(info, status));
    // The reference is taken before the move empties the pointer. The member is filed before
    // onMemberAdded, so the hook finds it in the call.
    PCMember& added = *member;
    call.m_members[info->memberId] = std::move(member);
    onMemberAdded(call, added);
    // The call's state is worked out again with the new member in place. Here the member hook
    // comes first; in updateMember the state hook does.
    reportIfChanged(call, call.updateState());
}

void APhoneCallManager::updateMember(PhoneCall& call, PCMember& member, PCMemberInfo* info, uint32_t status,
                                     const std::string& reason)
{
    LOG(Log::EVT, "DVL::UI::PhoneCall[%p] #%u %016lX set member %016lX status %u [%s], intent %u",
        static_cast<void*>(&call), call.localNumber(), call.callId(), info->memberId, status, reason.c_str(),
        info->intent);
    // The state hook below may remove this member from the call. The extra reference keeps it
    // alive for onMemberChanged.
    RefObj::Ptr<PCMember> held(&member);
    member.addRef();
    const PCMemberInfo& old = member.info();
    // The description is replaced only when the party differs. The old values have to be logged
    // before setInfo, because old refers to the member's current description.
    if (!old.sameParty(*info)) {
        LOG(Log::EVT, "DVL::UI::PhoneCall[%p] #%u %016lX member %016lX info updated %lu [%s] [%s] => %lu [%s] [%s]",
            static_cast<void*>(&call), call.localNumber(), call.callId(), info->memberId, old.userId,
            old.number.c_str(), old.name.c_str(), info->userId, info->number.c_str(), info->name.c_str());
        member.setInfo(info);
    }
    // onFlushMembers removes members that are still stale, so a member reported again before the
    // flush survives it.
    member.stale = false;
    member.status = status;
    // An intent of 0 does not overwrite the one held. The description is fetched again here
    // because setInfo may have replaced it.
    if (info->intent != 0)
        member.info().intent = info->intent;
    reportIfChanged(call, call.updateState());
    // Runs for every report of a known member, even when status and party are the same as before.
    onMemberChanged(call, member);
}

// Ends a round of member reports: those that updateMember has seen are no longer stale and stay,
// the remaining stale ones are removed.
void APhoneCallManager::onFlushMembers(uint64_t callId)
{
    ASSERT_ON(m_client->uiThread());
    PhoneCall* call = knownCall(callId, "FLUSH MEMBERS");
    if (!call)
        return;
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX flush members", static_cast<void*>(call), call->localNumber(),
        callId);
    RefObj::Ptr<PhoneCall> held(call);
    call->addRef();
    for (auto it = call->m_members.begin(); it != call->m_members.end();) {
        if (!it->second->stale) {
            ++it;
            continue;
        }
        // The pointer is moved out before the erase destroys the map's node, so the member still
        // exists for the log line and the hook. The erase returns the next position for the loop.
        RefObj::Ptr<PCMember> member = std::move(it->second);
        it = call->m_members.erase(it);
        LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX member %016lX removed by flush", static_cast<void*>(call),
            call->localNumber(), callId, member->info().memberId);
        onMemberRemoved(*call, *member);
    }
}

void APhoneCallManager::onMemberClosed(uint64_t callId, uint64_t memberId, const std::string& reason)
{
    ASSERT_ON(m_client->uiThread());
    PhoneCall* call = knownCall(callId, "MEMBER CLOSED");
    if (!call)
        return;
    auto it = call->m_members.find(memberId);
    if (it == call->m_members.end()) {
        LOG(Log::WRN, "DVL::UI Member %016lX not found in call PhoneCall[%p] %016lX", memberId,
            static_cast<void*>(call), callId);
        return;
    }
    LOG(Log::EVT, "DVL::UI PhoneCall %016lX member %016lX closed with reason [%s]", callId, memberId, reason.c_str());
    RefObj::Ptr<PhoneCall> held(call);
    call->addRef();
    // The reason is adopted before the member goes, so the application hears of the state change
    // while the member is still in the call.
    if (call->adoptReason(reason))
        onCallStateChanged(*call, false);
    it = call->m_members.find(memberId); // the hook may have changed the map
    if (it == call->m_members.end())
        return;
    RefObj::Ptr<PCMember> member = std::move(it->second);
    call->m_members.erase(it);
    onMemberRemoved(*call, *member);
}

// ---- closing

void APhoneCallManager::closeCall(uint64_t callId, bool logMissing, const Utils::SharedString& reason)
{
    // The call leaves the map before anything else, so a second close for the same id finds
    // nothing and onCallClosed cannot run twice through here.
    ASSERT_ON(m_client->uiThread());
    auto it = m_calls.find(callId);
    if (it == m_calls.end()) {
        if (logMissing)
            LOG(Log::PNC, "DVL::UI PhoneCall %016lX not found for close", callId);
        return;
    }
    RefObj::Ptr<PhoneCall> call = std::move(it->second);
    m_calls.erase(it);
    call->m_manager = nullptr;
    if (!reason.empty()) {
        // The first reason wins: with "busy" stored, a close with "timeout" keeps "busy" and logs
        // the other one. An empty reason changes nothing.
        if (call->m_reason.empty())
            call->m_reason.assign(reason.data(), static_cast<size_t>(reason.length()));
        else
            LOG(Log::WRN, "DVL::UI PhoneCall #%u %016lX keep old error reason [%s], [%s] ignored", call->localNumber(),
                callId, call->m_reason.c_str(), reason.c_str());
    }
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX close received with reason [%s]", static_cast<void*>(call.get()),
        call->localNumber(), callId, reason.c_str());
    finishCall(std::move(call));
}

// Finishes a pending call locally, without telling the service. If the start arrives later,
// onCallStart finds no match for the local number and sends the close then.
void APhoneCallManager::closePendingCall(PhoneCall& call, const std::string& reason, bool dropConference)
{
    ASSERT_ON(m_client->uiThread());
    for (size_t i = 0; i < m_pending.size(); ++i) {
        if (m_pending[i].get() != &call)
            continue;
        // The hang-up mark was withdrawn in the meantime, so the call stays pending and can still
        // be started.
        if (!call.hasLocal(PhoneCall::hungUp)) {
            LOG(Log::DBG, "DVL::UI PhoneCall[%p] hungup canceled", static_cast<void*>(&call));
            return;
        }
        // The reference taken from the list may be the last one. finishCall holds it until the
        // hook returns, and the parameter call must not be used after that.
        finishCall(takePending(i));
        return;
    }
    // The service's start came first: the call has its id now and the
    // service holds it open, so the hang-up goes there the usual way.
    if (call.m_manager == this && call.callId() != 0 && call.hasLocal(PhoneCall::hungUp)) {
        LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX started before its hungup was done, hang up now",
            static_cast<void*>(&call), call.localNumber(), call.callId());
        call.hungup(reason, dropConference);
        return;
    }
    LOG(Log::WRN, "DVL::UI PhoneCall[%p] not found in pending list", static_cast<void*>(&call));
}

} // namespace DVL::UI
