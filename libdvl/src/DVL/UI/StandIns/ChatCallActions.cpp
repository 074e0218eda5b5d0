/*
 * Implements the call steps a chat executes as actions. Starting and syncing only log in doExec
 * and do not complete, while the hand-over sends a notification built at construction and then
 * completes itself. Start and sync hold a counted reference to their call; the hand-over keeps
 * only a text made from the call id.
 */
#include "DVL/UI/StandIns/ChatCallActions.h"

#include "DVL/BaseChat.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/ChatNotifyText.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/StandIns/ChatCallInfo.h"
#include "Log/Log.h"

namespace DVL::UI {

const char StartCallAction::NAME[] = "StartCallAction";
const char SyncCallAction::NAME[] = "SyncCallAction";
const char TransferCallAction::NAME[] = "TransferCallAction";

StartCallAction::StartCallAction(AChat* chat, ACallInfo* call) : ChatAction(chat, NAME), m_call(call)
{
    // m_call takes over a reference without adding one, so it is added here for m_call to release.
    if (call)
        call->addRef();
    setCallRelated();
}

StartCallAction::~StartCallAction() = default;

void StartCallAction::doExec(BaseChat&) { LOG(Log::DBG, "DVL::UI::StartCallAction[%p] exec", static_cast<void*>(this)); }

SyncCallAction::SyncCallAction(AChat* chat, ACallInfo* call) : ChatAction(chat, NAME), m_call(call)
{
    if (call)
        call->addRef();
    setCallRelated();
}

SyncCallAction::~SyncCallAction() = default;

void SyncCallAction::doExec(BaseChat&) { LOG(Log::DBG, "DVL::UI::SyncCallAction[%p] exec", static_cast<void*>(this)); }

bool SyncCallAction::stop()
{
    ChatAction::stop();
    return false;
}

void SyncCallAction::setState(uint32_t state)
{
    m_state = state;
    if (m_call)
        m_call->setUserCallStateValue(state);
}

// Without a call the text is built with call id 0; the chat must not be null, since its client's
// instance id is read here.
TransferCallAction::TransferCallAction(AChat* chat, ACallInfo* call)
    : ChatAction(chat, NAME),
      m_text(NotifyText::transferCall(call ? call->invite().callId : 0, chat->netClient()->instanceId()))
{
}

void TransferCallAction::doExec(BaseChat& core)
{
    // Addressed to the own account: its other devices leave the call.
    if (AChat* owner = chat()) {
        core.sendNotification(m_text, false, owner->id().owner);
        complete();
    }
}

} // namespace DVL::UI
