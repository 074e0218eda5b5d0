// PhoneCall: the operations of the application. Each turns into one queued
// action (PhoneCallActions.h) or, for the start, accept and hang-up of a
// chat call, into a call of the chat-call plug-in.

#include "DVL/UI/Calls/PhoneCall.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Calls/APhoneCallManager.h"
#include "DVL/UI/Calls/PhoneCallActions.h"
#include "DVL/UI/Calls/PhoneCallPlugin.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Utils/EString.h"

namespace DVL::UI {

namespace {

Utils::EString view(const std::string& text) { return Utils::EString(text.data(), static_cast<int32_t>(text.size())); }

// The own meeting: the same number on both sides, or the own account
// calling its own meeting target.
bool startsOwnMeeting(const PhoneCallInfo& d)
{
    // The numbers are compared by value, not as text, so formatting around the digits does not
    // tell two equal numbers apart.
    if (view(d.LocalNumber).digitsToUInt64() == view(d.RemoteNumber).digitsToUInt64())
        return true;
    // rfind with position 0 can match only at the very start, so this is a prefix test: "ac:12"
    // passes, "x-ac:12" does not.
    return d.LocalUID == d.RemoteUID && (d.RemoteNumber.rfind("ac:", 0) == 0 || d.RemoteNumber.rfind("meeting:", 0) == 0);
}

} // namespace

// Puts the call on its way out. A chat call goes to the plug-in and queues no action; its local
// number goes along so that a refusal can be reported against this call. Any other call queues a
// start action.
void PhoneCall::startOutCall(bool pstn)
{
    ASSERT_ON(m_client->uiThread());
    const PhoneCallInfo& d = *m_info;
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u start out call %lu [%s] => %lu [%s], device: [%s] ...",
        static_cast<void*>(this), m_localNumber, d.LocalUID, d.LocalNumber.c_str(), d.RemoteUID, d.RemoteNumber.c_str(),
        d.device.c_str());
    if (has(chatCall)) {
        if (m_manager)
            PhoneCallPlugin::any_StartChatCall(*m_client, m_localNumber, m_chatId);
        return;
    }
    // The account must be non-zero, or an unset LocalUID would equal an unset RemoteUID and pass
    // for the own account. The mark is set before the start action is queued.
    if (has(meeting) && d.LocalUID != 0 && startsOwnMeeting(d))
        setLocal(ownMeeting, true);
    addAction(new StartPhoneCallAction(pstn));
    updateState();
}

// Answers this call on its own. For a chat call the flag is the plug-in's takeOver: true moves the
// call to this client, false joins it.
void PhoneCall::accept(bool flag)
{
    ASSERT_ON(m_client->uiThread());
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX accept(%i) ...", static_cast<void*>(this), m_localNumber,
        m_info->callId, flag ? 1 : 0);
    // The hungUp and accepted marks exclude each other: accept() and acceptTo() clear the first
    // and set the second, hungup() does the reverse.
    setLocal(hungUp, false);
    setLocal(accepted, true);
    // Set at once, without waiting for an answer from the service; merge() reads it to decide
    // whether its target still needs an accept.
    setState(connected, true);
    if (has(chatCall)) {
        if (m_manager)
            PhoneCallPlugin::any_AcceptChatCall(*m_client, m_chatId, flag);
        return;
    }
    // Id 0 means that no other call takes this one in; acceptTo() passes the id of its target
    // here.
    addAction(new AcceptPhoneCallAction(flag, 0));
    updateState();
}

// Answers this call straight into target, which goes on as the joint call. Unlike accept(), it
// leaves the connected state alone and queues its action even when this call is a chat call.
void PhoneCall::acceptTo(PhoneCall& target)
{
    ASSERT_ON(m_client->uiThread());
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX accept to %016lX ...", static_cast<void*>(this), m_localNumber,
        m_info->callId, target.callId());
    setLocal(hungUp, false);
    setLocal(accepted, true);
    auto* action = new AcceptPhoneCallAction(false, target.callId());
    // A target carried by a chat is described by its chat, the chat's owner and its access code as
    // well as by the call id.
    if (target.has(chatCall))
        action->setChat(target.chatId().chat, target.chatId().owner, target.info().ac);
    addAction(action);
    updateState();
}

// Ends the call in one of three ways: a queued action for a call with an id, the plug-in for a
// chat call with an id, and a local close while the id is still 0.
void PhoneCall::hungup(const std::string& reason, bool dropConference)
{
    ASSERT_ON(m_client->uiThread());
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX hungup [%s] (drop conf: %i) ...", static_cast<void*>(this),
        m_localNumber, m_info->callId, reason.c_str(), dropConference ? 1 : 0);
    setLocal(accepted, false);
    setLocal(hungUp, true);
    // The id is tested before the kind of call, so a chat call that has no id yet also takes the
    // local close below.
    if (m_info->callId != 0) {
        if (!has(chatCall)) {
            addAction(new HungupPhoneCallAction(reason, dropConference));
            updateState();
        } else if (m_manager) {
            // Only the chat is named here: the reason and the conference flag have no part in a
            // chat hang-up.
            PhoneCallPlugin::any_HunhupChatCall(*m_client, m_chatId);
        }
        return;
    }
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX hungup not started call, close it now", static_cast<void*>(this),
        m_localNumber, m_info->callId);
    closeNotStarted(reason, dropConference);
}

// The service never heard of the call: it leaves the pending list on the
// UI thread, unless an accept comes first. The reason and the conference
// flag go along for a start that is confirmed before the close runs.
void PhoneCall::closeNotStarted(const std::string& reason, bool dropConference)
{
    if (!m_manager)
        return;
    // The smart pointer takes over a reference rather than adding one, hence the addRef() first,
    // here and for the call. The closure then keeps both objects alive until it has run on the UI
    // thread.
    m_manager->addRef();
    RefObj::Ptr<APhoneCallManager> manager(m_manager);
    addRef();
    RefObj::Ptr<PhoneCall> self(this);
    manager->postToUI([manager, self, reason, dropConference] {
        manager->closePendingCall(*self, reason, dropConference);
    });
}

bool PhoneCall::upgradeToGroup(uint64_t meetingId, uint64_t value)
{
    ASSERT_ON(m_client->uiThread());
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX upgrade to group (meeting %016lX : %lu) ...",
        static_cast<void*>(this), m_localNumber, m_info->callId, meetingId, value);
    setLocal(groupRequested, true);
    // Either value being non-zero marks the meeting as pending, and merge() then parks calls
    // instead of accepting them at once. The plain upgrade (0, 0) used by merge() and
    // addMemberCall() sets no such mark.
    if (meetingId != 0 || value != 0)
        setLocal(meetingPending, true);
    addAction(new UpgradePhoneCallAction(meetingId, value));
    return updateState();
}

void PhoneCall::addMemberCall(const OutCallRequest& request)
{
    ASSERT_ON(m_client->uiThread());
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX add member call [%s] => [%s], pstn: %i ...",
        static_cast<void*>(this), m_localNumber, m_info->callId, request.LocalNumber.c_str(),
        request.RemoteNumber.c_str(), request.pstn ? 1 : 0);
    // The upgrade is queued ahead of the new member, since a call that is not yet a group has to
    // become one first.
    if (!has(groupMode))
        upgradeToGroup(0, 0);
    // A request without an own number calls from the number of this call.
    const std::string& from = request.LocalNumber.empty() ? m_info->LocalNumber : request.LocalNumber;
    auto* action = new AddPhoneCallAction(from, request.RemoteNumber, request.intent, request.pstn);
    if (has(chatCall))
        action->setAccessCode(m_info->ac);
    addAction(action);
    updateState();
}

void PhoneCall::transferToCall(PhoneCall& other)
{
    ASSERT_ON(m_client->uiThread());
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX transfer to call %016lX ...", static_cast<void*>(this),
        m_localNumber, m_info->callId, other.callId());
    // The action takes a call id or a number: here the number stays empty, in transferToNumber()
    // the id is 0.
    addAction(new TransferPhoneCallAction(other.callId(), {}));
    updateState();
}

void PhoneCall::transferToNumber(const std::string& number)
{
    ASSERT_ON(m_client->uiThread());
    LOG(Log::INF, "DVL::UI::PhoneCall[%p] #%u %016lX transfer to number [%s] ...", static_cast<void*>(this),
        m_localNumber, m_info->callId, number.c_str());
    addAction(new TransferPhoneCallAction(0, number));
    updateState();
}

void PhoneCall::setMeetingFlags(uint32_t flags, uint32_t mask)
{
    ASSERT_ON(m_client->uiThread());
    LOG(Log::EVT, "DVL::UI::PhoneCall[%p] #%u %016lX set meeting flags to %02x with mask %02x",
        static_cast<void*>(this), m_localNumber, m_info->callId, flags, mask);
    // The own copy changes at once, and only in the bits of the mask. With flags 0x05, mask 0x03
    // and a current value of 0x0C, the result is 0x01 | 0x0C = 0x0D.
    m_info->meetingFlags = (flags & mask) | (m_info->meetingFlags & ~mask);
    addAction(new SetMeetingFlagsAction(flags, mask));
}

void PhoneCall::setMuteFlag(bool on)
{
    ASSERT_ON(m_client->uiThread());
    LOG(Log::EVT, "DVL::UI::PhoneCall[%p] #%u %016lX set mute flags to %s", static_cast<void*>(this), m_localNumber,
        m_info->callId, on ? "ON" : "OFF");
    // Unlike the meeting flags, the new mute state is not written to the call's description here;
    // only the action carries it.
    addAction(new SetMuteFlagAction(on));
}

void PhoneCall::setMemberVideoOverride(uint64_t memberId, uint32_t value)
{
    ASSERT_ON(m_client->uiThread());
    LOG(Log::EVT, "DVL::UI::PhoneCall[%p] #%u %016lX set member %016lX video override to %u",
        static_cast<void*>(this), m_localNumber, m_info->callId, memberId, value);
    // The value maps to a pair: 0 gives (4, 0), 1 gives (2, 1), any other value gives (2, 0).
    addAction(new SetMemberOverridePhoneCallAction(memberId, value != 0 ? 2 : 4, value == 1 ? 1 : 0));
}

void PhoneCall::setMemberScreenShareOverride(uint64_t memberId, uint32_t value)
{
    ASSERT_ON(m_client->uiThread());
    LOG(Log::EVT, "DVL::UI::PhoneCall[%p] #%u %016lX set member %016lX ss override to %u", static_cast<void*>(this),
        m_localNumber, m_info->callId, memberId, value);
    // Same scheme as for video but with separate bits: 0 gives (16, 0), 1 gives (8, 2), any other
    // value gives (8, 0).
    addAction(new SetMemberOverridePhoneCallAction(memberId, value != 0 ? 8 : 16, value == 1 ? 2 : 0));
}

void PhoneCall::setMemberRole(uint64_t memberId, uint32_t role)
{
    ASSERT_ON(m_client->uiThread());
    LOG(Log::EVT, "DVL::UI::PhoneCall[%p] #%u %016lX set member %016lX role to %u", static_cast<void*>(this),
        m_localNumber, m_info->callId, memberId, role);
    addAction(new SetMemberRolePhoneCallAction(memberId, role));
}

void PhoneCall::dropMember(uint64_t memberId)
{
    ASSERT_ON(m_client->uiThread());
    addAction(new DropMemberPhoneCallAction(memberId));
}

// Joins two calls into one group. The target survives and takes in the source; this call is the
// target unless the rules below swap the two. Merging a call with itself merely accepts it.
void PhoneCall::merge(PhoneCall& other)
{
    ASSERT_ON(m_client->uiThread());
    if (&other == this) {
        if (hasLocal(accepted))
            return;
        // Only a ringing call, or an established one not yet connected here, is accepted; in any
        // other status the request does nothing.
        if (m_highestStatus == STATUS_RINGING || (m_highestStatus == STATUS_ESTABLISHED && !has(connected)))
            accept(false);
        return;
    }
    PhoneCall* target = this;
    PhoneCall* source = &other;
    // A group call can take in a single call but not another group. If only the other call is a
    // group, it becomes the target.
    if (other.has(groupMode)) {
        if (has(groupMode)) {
            LOG(Log::PNC, "DVL::UI try merge two group calls %p %016lX and %p %016lX", static_cast<void*>(this),
                callId(), static_cast<void*>(&other), other.callId());
            return;
        }
        LOG(Log::WRN, "DVL::UI swap merge calls %016lX and %016lX (group)", callId(), other.callId());
        // With no group on either side, an established call is preferred as the target over one
        // that is not.
        std::swap(target, source);
    } else if (!has(groupMode) && other.m_highestStatus == STATUS_ESTABLISHED &&
               m_highestStatus != STATUS_ESTABLISHED) {
        LOG(Log::WRN, "DVL::UI swap merge calls %016lX and %016lX (established)", callId(), other.callId());
        std::swap(target, source);
    }
    // The target is accepted before anything joins it, so that this client takes part in the call
    // that remains.
    if (target->has(ringingHere) || !target->has(connected))
        target->accept(false);
    if (!target->has(groupMode))
        target->upgradeToGroup(0, 0);
    target->updateState();
    // While the target's meeting is pending, the source is not accepted. Only its call id is
    // stored, so the list does not keep the source alive.
    if (target->hasLocal(meetingPending)) {
        LOG(Log::DBG, "DVL::UI add pending merge call %016lX to %016lX", source->callId(), target->callId());
        target->m_pendingMerges.push_back(source->callId());
        return;
    }
    source->acceptTo(*target);
    source->updateState();
}

} // namespace DVL::UI
