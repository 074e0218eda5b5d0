/*
 * Runs a chat's call operations against the core chat, with the call info as the state shared
 * between runs. Starting posts one request and ends in its status callback. Syncing is a loop: a
 * run sends at most one subscribe or unsubscribe, then a posted check either completes the action
 * or restarts it. If the call is not placed yet, the run starts it instead, and the callback
 * restarts the action so that the next run can join. A transfer only sends a notification and
 * completes.
 */
#include "DVL/UI/Calls/ChatCallActions.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/BaseChat.h"
#include "DVL/ConfInvite.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Calls/ChatCallInfo.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/ChatNotifyText.h"
#include "DVL/UI/Chats/NCPlugin.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

#include <string>
#include <utility>

namespace DVL::UI {

namespace {

// Only joined or not joined matters for the subscription: 0, 1, 3 and 4 count as the same, so a
// change from declined (1) to left (3) sends nothing.
bool isJoined(uint32_t state) { return state == ACallInfo::JOINED; }

// Runs step(action) later on the UI thread, while the bridge still has its
// UI client and the action its chat; the closure holds both.
template <class A, class Step>
void postLater(A& action, Step step)
{
    AChat* chat = action.chat();
    AClient* client = chat ? chat->netClient()->client() : nullptr;
    if (!client)
        return;
    client->safePostToUI(
        [self = retain(&action), owner = retain(chat), bridge = retain(chat->netClient()), step = std::move(step)] {
            // The references keep the objects alive but not attached to each other, so both links
            // are tested again before the step runs.
            if (bridge->client() && self->chat())
                step(*self);
        });
}

} // namespace

const char StartCallAction::NAME[] = "StartCallAction";
const char SyncCallAction::NAME[] = "SyncCallAction";
const char TransferCallAction::NAME[] = "TransferCallAction";

// ---- start

StartCallAction::StartCallAction(AChat* chat, ACallInfo* call) : ChatAction(chat, NAME)
{
    m_call = call;
    setCallRelated();
}

StartCallAction::~StartCallAction() = default;

void StartCallAction::doExec(BaseChat& core)
{
    AChat* owner = chat();
    if (!owner)
        return;
    ASSERT_ON(owner->uiThread());
    // The callback is registered first because its number goes out with the request and brings the
    // answer back to onStatus.
    const uint32_t number = statusCallback([this](const ProgressStatus& status) { onStatus(status); });
    core.startCall(m_call->invite(), number);
    LOG(Log::DBG, "DVL::UI::AChat[%p] start call request %u posted", static_cast<void*>(owner), number);
}

void StartCallAction::onStatus(const ProgressStatus& status)
{
    AChat* owner = chat();
    ASSERT_ON(owner->uiThread());
    if (status.status == ProgressStatus::SUCCESS) {
        // The service's id for the new call arrives in the status. It is stored, together with the
        // joined state, before assignCall, so the chat receives a call info that is already
        // complete.
        const uint64_t callId = status.objectId.first();
        LOG(Log::DBG, "DVL::UI::AChat[%p] start call accepted (%lu)", static_cast<void*>(owner), callId);
        m_call->invite().callId = callId;
        m_call->setUserCallStateValue(ACallInfo::JOINED);
        owner->assignCall(m_call.get());
    } else {
        owner->onStartCallFailed(status.code, status.text);
        if (NCPlugin* plugin = owner->netClient()->chatCallPlugin())
            plugin->dvlOnStartCallFail(owner, m_call.get());
    }
    // Both outcomes end the action: a refused start is reported to the chat and the plug-in, not
    // tried again here.
    complete();
}

// ---- sync

SyncCallAction::SyncCallAction(AChat* chat, ACallInfo* call)
    : ChatAction(chat, NAME), m_syncedState(call ? call->userCallState() : 0)
{
    // The call's state at construction counts as already synced, so only later changes are sent.
    // Built at 0 and then set to 2, the action subscribes; built when the state is already 2, a
    // run on a placed call sends nothing.
    m_call = call;
    setCallRelated();
}

SyncCallAction::~SyncCallAction() = default;

void SyncCallAction::setState(uint32_t state)
{
    m_state = state;
    m_call->setUserCallStateValue(state);
}

bool SyncCallAction::stop()
{
    // The base's stop runs for its effect only; whether the action is kept is decided by the
    // joined state alone.
    ChatAction::stop();
    return isJoined(m_call->userCallState());
}

void SyncCallAction::doExec(BaseChat& core)
{
    AChat* owner = chat();
    if (!owner)
        return;
    ASSERT_ON(owner->uiThread());
    const uint64_t callId = m_call->invite().callId;
    // A start made here fills in the call id but does not mark the call info as placed; that
    // happens when a newer invite is parsed. Without m_startedHere, the restarted run could start
    // the same call a second time.
    if (m_call->isPlaced() || m_startedHere) {
        const uint32_t state = m_call->userCallState();
        if (isJoined(m_syncedState) != isJoined(state)) {
            if (isJoined(state)) {
                LOG(Log::EVT, "DVL::UI join to call %lu", callId);
                core.subscribeConference(callId);
            } else {
                LOG(Log::EVT, "DVL::UI leave call %lu", callId);
                core.unsubscribeConference(callId);
            }
            // Recorded as soon as the request is posted, without waiting for an answer. If the
            // state goes from 2 to 3 before the posted check runs, resync compares 2 with 3,
            // restarts, and the next run unsubscribes.
            m_syncedState = state;
        }
        postLater(*this, [](SyncCallAction& self) { self.resync(); });
        return;
    }
    // The service does not know the call yet: start it.
    const ConfInvite invite(m_call->invite());
    const uint32_t number = statusCallback([this](const ProgressStatus& status) { onStartStatus(status); });
    core.startCall(invite, number);
    LOG(Log::DBG, "DVL::UI::AChat[%p] start call request %u posted (sync mode)", static_cast<void*>(owner), number);
}

void SyncCallAction::resync()
{
    AChat* owner = chat();
    if (!owner)
        return;
    ASSERT_ON(owner->uiThread());
    if (isJoined(m_syncedState) == isJoined(m_call->userCallState())) {
        complete();
        return;
    }
    // Runs again now on an open chat, else on the next open.
    restart();
}

void SyncCallAction::onStartStatus(const ProgressStatus& status)
{
    AChat* owner = chat();
    ASSERT_ON(owner->uiThread());
    if (status.status == ProgressStatus::SUCCESS) {
        const uint64_t callId = status.objectId.first();
        LOG(Log::DBG, "DVL::UI::AChat[%p] start call accepted (%lu) (restart mode)", static_cast<void*>(owner),
            callId);
        m_call->invite().callId = callId;
        // m_syncedState is left alone on purpose: when it was not joined, the restarted run sees
        // the difference and subscribes to the new conference.
        m_call->setUserCallStateValue(ACallInfo::JOINED);
        // Started once: the next run joins it instead of starting another.
        m_startedHere = true;
        restart();
        return;
    }
    if (!m_call->isPlaced()) {
        LOG(Log::PNC, "DVL::UI::AChat[%p] start call fail %u: %s", static_cast<void*>(owner), status.code,
            status.text.c_str());
        return;
    }
    LOG(Log::DBG, "DVL::UI::AChat[%p] call [%s] was started by someone else", static_cast<void*>(owner),
        m_call->invite().text3.c_str());
    // The call was not placed when the start was posted, so a newer invite was parsed in the
    // meantime. The next run takes the subscribe branch with that invite's id.
    restart();
}

// ---- transfer

TransferCallAction::TransferCallAction(AChat* chat, ACallInfo* call)
    : ChatAction(chat, NAME), m_callId(call ? call->invite().callId : 0)
{
}

void TransferCallAction::doExec(BaseChat& core)
{
    AChat* owner = chat();
    if (!owner)
        return;
    ASSERT_ON(owner->uiThread());
    // The id was copied at construction (0 without a call), so the text names that call even if
    // the chat has moved on to another.
    const std::string text = NotifyText::transferCall(m_callId, owner->netClient()->instanceId());
    // Addressed to the own account: its other devices leave the call.
    core.sendNotification(text, false, owner->id().owner);
    // No status callback was registered, so the action ends without waiting for an answer.
    postCompleted();
}

} // namespace DVL::UI
