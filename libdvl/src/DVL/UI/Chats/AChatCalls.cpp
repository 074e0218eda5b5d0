// The chat's call: starting and stopping it, the own state in it and its
// announcement, the hand-over to another device, the conference invites
// of the server, and the call across owner ready, disconnect and upgrade.

#include "DVL/UI/Chats/AChat.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/BaseChat.h"
#include "DVL/ConfInvite.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Calls/ChatCallInfo.h"
#include "DVL/UI/Chats/ChatNotifyText.h"
#include "DVL/UI/Calls/ChatCallActions.h"
#include "DVL/UI/Chats/NCPlugin.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

#include <utility>

namespace DVL::UI {

namespace {

// Runs a chat's single call record, m_call, from the local start through the server's invites to
// its end. Local requests go out as queued actions or through the core chat. The server's answer
// comes back in processConfInvite, which creates, updates, replaces or drops the record and runs
// the started, updated and finished hooks. m_startCall and m_syncCall point at the queued actions,
// so that a second start is refused and a second state joins the first. While the persona is not
// ready, stop and state changes act on the record alone. The public entry points expect the UI
// thread.
constexpr uint32_t kJoined = 2;

char kindLetter(const ZWT::ChatID& chat) { return chat.kind() == 0 ? 'P' : 'G'; }

} // namespace

// The request only reaches the core chat and m_call is left as it is. m_core must be set, which
// stopCall makes sure of first.
void AChat::coreStopCall(uint64_t callId, const char* reason) { m_core->stopCall(callId, reason); }

// Queues the start of a call and returns it as a borrowed pointer, or null while an earlier start
// action still fills m_startCall. m_call is not set here.
ACallInfo* AChat::startCall(ACallInfo* callInfo)
{
    ASSERT_ON(uiThread());
    if (m_startCall) {
        LOG(Log::PNC, "DVL::UI::AChat[%p] already have start call action %p", static_cast<void*>(this),
            static_cast<void*>(m_startCall));
        return nullptr;
    }
    // Calling the chat again speaks for this account anew.
    m_hungUpConference = 0;
    RefObj::Ptr<ACallInfo> call;
    if (callInfo) {
        call = callInfo;
    } else {
        // Without a given call, a fresh invite carries a new UUID in text3 and this chat's id, so
        // the call can be named before the server has given it a callId.
        RefObj::Ptr<ConfInvite> invite(new ConfInvite);
        m_client->makeUUID(invite->text3);
        invite->chat = id();
        LOG(Log::DBG, "DVL::UI::AChat generate call UUID [%s]", invite->text3.c_str());
        call.attach(createCallInfo(invite.get()));
    }
    // The slot is filled before execAction, so a start requested while the action runs is already
    // refused.
    m_startCall = new StartCallAction(this, call.get());
    execAction(m_startCall);
    return call.get(); // the action holds it
}

// Takes the call as the chat's current one in place of any earlier one, without running the finish
// hooks for that one. Null clears the record and does not open the chat.
void AChat::assignCall(ACallInfo* callInfo)
{
    ASSERT_ON(uiThread());
    if (m_call)
        LOG(Log::EVT, "DVL::UI::AChat[%p] replace call %p to %p", static_cast<void*>(this),
            static_cast<void*>(m_call.get()), static_cast<void*>(callInfo));
    else
        LOG(Log::EVT, "DVL::UI::AChat[%p] assign call %p", static_cast<void*>(this), static_cast<void*>(callInfo));
    m_call = callInfo;
    if (callInfo)
        tryOpenChat(true);
}

void AChat::finishCall()
{
    // Emptying m_call first lets the hooks see a chat without a call, and a nested finishCall
    // returns at once. The local reference keeps the call alive until both hooks are done.
    RefObj::Ptr<ACallInfo> call(std::move(m_call));
    if (!call)
        return;
    onCallFinished(call.get());
    if (NCPlugin* plugin = m_client->chatCallPlugin())
        plugin->dvlOnCallFinished(this, call.get());
}

void AChat::notifyCallUpdated()
{
    ASSERT_ON(uiThread());
    onCallUpdated(m_call.get());
    if (NCPlugin* plugin = m_client->chatCallPlugin())
        plugin->dvlOnCallUpdated(this, m_call.get());
}

// Needs m_call to be set, since the log line reads it without a test. baseChat may be null.
void AChat::reportCallStarted(AChat* baseChat)
{
    LOG(Log::EVT, "DVL::UI::AChat[%p] call %lu started", static_cast<void*>(this), m_call->invite().callId);
    RefObj::Ptr<ACallInfo> call(m_call); // the hooks may replace it
    onCallStarted(call.get(), baseChat);
    if (NCPlugin* plugin = m_client->chatCallPlugin())
        plugin->dvlOnCallStarted(this, call.get());
}

// Ends the call through the core chat when the persona is ready, or locally when it is not. On the
// ready path m_call stays set. The record goes when processConfInvite receives an invite with
// stopFlag.
void AChat::stopCall(uint32_t reason)
{
    ASSERT_ON(uiThread());
    if (!m_call) {
        LOG(Log::PNC, "DVL::UI::AChat[%p]::stopCall call not found", static_cast<void*>(this));
        return;
    }
    if (m_persona->isReady()) {
        // A missing core chat is attached on demand. If that fails, the chat is asked to open and
        // this stop request is not kept, so the caller has to ask again.
        if (!m_core && !attachChat()) {
            LOG(Log::PNC, "DVL::UI::AChat[%p] chat not opened", static_cast<void*>(this));
            tryOpenChat(true);
            return;
        }
        coreStopCall(m_call->invite().callId, ConfInvite::reasonName(reason));
        return;
    }
    LOG(Log::FLT, "DVL::UI::AChat[%p] simulate stop call for not connected client", static_cast<void*>(this));
    // No server answer can be waited for here, so the finish hooks run right away.
    finishCall();
}

// Announces the account's own state in the call and then either syncs it through an action or,
// while not ready, just stores it. Without a call nothing is announced.
void AChat::setCallState(uint32_t state)
{
    ASSERT_ON(uiThread());
    if (!m_call) {
        LOG(Log::PNC, "DVL::UI::AChat cant setCallState - call not found");
        return;
    }
    LOG(Log::DBG, "DVL::UI::AChat[%p] set call state to %i (prev: %i)", static_cast<void*>(this),
        static_cast<int>(state), static_cast<int>(m_call->userCallState()));
    // Held locally because the steps below may drop or replace m_call.
    RefObj::Ptr<ACallInfo> call(m_call);
    sendNotification(NotifyText::callState(call->invite().callId, state));
    if (m_persona->isReady()) {
        // A sync action already under way takes the new state, so no second one is queued.
        // Otherwise the state is set on the new action before execAction can run it.
        if (m_syncCall) {
            m_syncCall->setState(state);
        } else {
            m_syncCall = new SyncCallAction(this, call.get());
            m_syncCall->setState(state);
            execAction(m_syncCall);
        }
        call->setUserCallState(*this);
        return;
    }
    call->setUserCallStateValue(state);
    // Not ready, a state other than joined ends the call here. The comparison keeps finishCall
    // from ending a different call that took its place meanwhile.
    if (state != kJoined && m_call == call)
        finishCall();
}

void AChat::transferCall()
{
    ASSERT_ON(uiThread());
    // The own state becomes joined before the transfer is queued. Without a call setCallState only
    // logs, and the test below then skips the transfer.
    setCallState(kJoined);
    if (m_call)
        execAction(new TransferCallAction(this, m_call.get()));
}

void AChat::setUserState(const std::string& text)
{
    ASSERT_ON(uiThread());
    if (text == m_userState)
        return;
    // Stored even without a core chat, so the text is not lost. An unchanged text returned above
    // and is not sent again.
    m_userState = text;
    if (m_core)
        m_core->setSessionAttribute(m_userState);
}

// ---- conference invites

void AChat::processConfInvite(const ConfInvite& invite)
{
    ASSERT_ON(uiThread());
    const ZWT::ChatID& base = invite.confChatId;
    LOG(Log::DBG, "DVL::UI::AChat[%p] process conf invite %lu : %lu, base chat:%c:%lX:%lX", static_cast<void*>(this),
        invite.callId, invite.value44, kindLetter(base), base.first(), base.second());
    // findBaseChat adds a reference for this holder, so the base chat outlives the hooks below.
    RefObj::Ptr<AChat> baseChat(findBaseChat(invite));
    // Once the conference left here has stopped, there is no later update to keep quiet, so the
    // remembered id is cleared.
    if (invite.stopFlag && invite.callId == m_hungUpConference)
        m_hungUpConference = 0;
    if (m_call) {
        // Read before parse takes in the invite, because the branches below depend on whether the
        // call had started before it.
        const bool started = m_call->isStarted();
        const bool belongs = m_call->parse(invite);
        if (belongs && invite.stopFlag) {
            if (started)
                LOG(Log::EVT, "DVL::UI::AChat[%p] call %lu finished", static_cast<void*>(this), invite.callId);
            // Only a call that had started runs the finish hooks. One that never started is
            // dropped silently.
            if (started)
                finishCall();
            else
                m_call = nullptr;
            return;
        }
        if (belongs) {
            if (started) {
                LOG(Log::EVT, "DVL::UI::AChat[%p] call %lu updated", static_cast<void*>(this), invite.callId);
                notifyCallUpdated();
            } else {
                reportCallStarted(baseChat.get());
            }
            // The hooks just run may have ended the call, hence the new test.
            if (m_call)
                m_call->setUserCallState(*this);
            return;
        }
        // A stop for another conference must not end the current call. With current call 5, a stop
        // for 7 is logged and ignored.
        if (invite.stopFlag) {
            LOG(Log::WRN, "DVL::UI::AChat ignore call cancel (%lu vs %lu)", m_call->invite().callId, invite.callId);
            return;
        }
        LOG(Log::WRN, "DVL::UI::AChat replace call %lu to %lu", m_call->invite().callId, invite.callId);
        // The old record is released without finishCall, and the code below builds the new one.
        m_call = nullptr;
    } else if (invite.stopFlag) {
        LOG(Log::WRN, "DVL::UI::AChat receive unknown cancel call %lu", invite.callId);
        return;
    }
    // The invite belongs to the caller and is const, so the new call gets its own copy.
    RefObj::Ptr<ConfInvite> copy(new ConfInvite(invite));
    m_call.attach(createCallInfo(copy.get()));
    if (m_hungUpConference != 0 && m_hungUpConference == invite.callId) {
        // Before the message state: a state read there reports the call.
        LOG(Log::DBG, "DVL::UI::AChat[%p] call %lu was hung up here", static_cast<void*>(this), invite.callId);
        m_call->setHungUp(true);
        m_hungUpConference = 0;
    }
    // The order matters: the message's state comes first, and the state of a base chat with a call
    // then overrides it.
    takeCallMessageState(invite);
    if (baseChat && baseChat->call()) {
        LOG(Log::DBG, "DVL::UI sync user call state with base chat %c:%lX:%lX", kindLetter(base), base.first(),
            base.second());
        m_call->setUserCallStateValue(baseChat->call()->userCallState());
        m_call->setUserCallState(*this);
    } else if (baseChat) {
        LOG(Log::DBG, "DVL::UI base chat %c:%lX:%lX not have a call", kindLetter(base), base.first(), base.second());
    }
    // reportCallStarted reads m_call without a test, so it runs only if the call is still held
    // after the state steps.
    if (m_call)
        reportCallStarted(baseChat.get());
}

// The chat the call was started from, held by the caller.
AChat* AChat::findBaseChat(const ConfInvite& invite) const
{
    const ZWT::ChatID& base = invite.confChatId;
    AClient* client = m_client->client();
    // The lookup is done only for the main client and a non-zero base id. Null simply means that
    // there is no base chat to take a state from.
    if (!isMainClient() || base.isZero() || !client)
        return nullptr;
    // The base chat is looked up under this chat's owner, so it belongs to the same account.
    AChat* chat = client->findChat(UserChatID{base, id().owner});
    if (!chat) {
        LOG(Log::DBG, "DVL::UI base chat %c:%lX:%lX not found for conf invite", kindLetter(base), base.first(),
            base.second());
        return nullptr;
    }
    chat->addRef();
    return chat;
}

// The own state in the call as the call's chat message keeps it.
void AChat::takeCallMessageState(const ConfInvite& invite)
{
    const uint64_t messageId = invite.value48;
    if (messageId == 0)
        return;
    // The upper 32 bits are the time part and the lower 32 the index: 0x0000000A00000003 is logged
    // as 10.3.
    const auto ts = static_cast<unsigned>(messageId >> 32);
    const auto index = static_cast<unsigned>(messageId);
    AMessage* message = m_messages.findMessage(messageId);
    if (!message) {
        LOG(Log::WRN, "DVL::UI Chat message %u.%u NOT found for call", ts, index);
        return;
    }
    const Utils::SharedString& data = message->userData();
    if (data.length() == 0) {
        LOG(Log::DBG, "DVL::UI Chat message %u.%u found for call but user data is empty", ts, index);
        return;
    }
    LOG(Log::DBG, "DVL::UI Chat message %u.%u found for call", ts, index);
    // The text is built from pointer and length, so it need not end in a zero byte.
    m_call->onMUDText(*this, std::string(data.data(), static_cast<size_t>(data.length())));
}

// ---- owner ready, disconnect, upgrade

void AChat::syncCallOnOwnerReady()
{
    if (!m_call)
        return;
    LOG(Log::EVT, "DVL::UI::AChat[%p] sync call [%s] ...", static_cast<void*>(this), m_call->invite().text3.c_str());
    // Opening the chat may change the record, so m_call is tested again before its state is read.
    // A joined call then announces itself anew.
    tryOpenChat(true);
    if (m_call && m_call->userCallState() == kJoined)
        setCallState(kJoined);
}

void AChat::dropCallOnDisconnect()
{
    if (!m_call)
        return;
    // A joined call survives the disconnect, and syncCallOnOwnerReady picks it up again. In other
    // states the record is finished here.
    if (m_call->userCallState() == kJoined) {
        m_call->setReconnect(false);
        return;
    }
    // The record goes, the conference may not: after the reconnect its next
    // update must not ring again for a call this account left.
    if (m_call->isHungUp())
        m_hungUpConference = m_call->invite().callId;
    finishCall();
}

// Hands the call, its queued actions and the own state text to newChat. A null target or this chat
// itself changes nothing.
void AChat::moveCallTo(AChat* newChat)
{
    ASSERT_ON(uiThread());
    if (!newChat || newChat == this)
        return;
    // The record moves before the actions, so that an action run in newChat finds the call there.
    // Without a call here, newChat keeps its own.
    if (m_call)
        newChat->m_call = std::move(m_call);
    for (ChatAction* action = m_actionsHead; action;) {
        // Read before the action is unlinked, because execAction puts it into the other chat and
        // its next pointer no longer leads through this queue.
        ChatAction* next = action->next;
        if (action->isCallRelated()) {
            // The start and sync slots follow their actions.
            if (action == static_cast<ChatAction*>(m_startCall))
                newChat->m_startCall = std::exchange(m_startCall, nullptr);
            if (action == static_cast<ChatAction*>(m_syncCall))
                newChat->m_syncCall = std::exchange(m_syncCall, nullptr);
            unlinkAction(action); // the queue's reference goes with it
            action->attach(newChat);
            LOG(Log::DBG, "Call related chat action %p moved to new group chat %p", static_cast<void*>(action),
                static_cast<void*>(newChat));
            // The action is attached to newChat before it runs, so it works on the new chat.
            // execAction takes over the queue's reference, as it does for a new action.
            newChat->execAction(action);
        }
        action = next;
    }
    if (!m_userState.empty()) {
        // A swap, so the text newChat had ends up here. An empty own text leaves newChat's state
        // untouched.
        std::swap(m_userState, newChat->m_userState);
        if (newChat->m_core)
            newChat->m_core->setSessionAttribute(newChat->m_userState);
    }
}

} // namespace DVL::UI
