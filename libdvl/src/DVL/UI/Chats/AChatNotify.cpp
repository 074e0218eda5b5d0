// Notifications between the members of a chat: the send path shared by
// every writer, the own typing state and its timing, the emoji on a
// message, the reader of received notifications and the chat timer.

#include "DVL/UI/Chats/AChat.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/BaseChat.h"
#include "DVL/Messages.h"
#include "DVL/UI/Chats/AChatTimer.h"
#include "DVL/UI/Chats/AMember.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Calls/ChatCallInfo.h"
#include "DVL/UI/Chats/ChatNotifyText.h"
#include "DVL/UI/Client/NetClient.h"
#include "JSON/Object.h"
#include "Log/Log.h"
#include "Utils/Time.h"

#include <exception>

namespace DVL::UI {

namespace {

// Has static lifetime because results of getString are bound to references: one that refers to its
// default must stay valid after the call.
const std::string kNone;

} // namespace

// Cut to whole seconds, so 1999 ms gives 1. Typing deadlines and upload expiries are compared on
// this clock, so a duration from another client has to be added to now before it is stored.
uint32_t AChat::nowSeconds() const { return static_cast<uint32_t>(Utils::msecSinceStart() / 1000); }

// Uses m_core without a test; the callers in this file check it first.
void AChat::coreSendNotification(const std::string& text, bool silent) { m_core->sendNotification(text, silent, 0); }

// With an open core the text goes out at once, without one it waits as an action while the persona
// is ready. Otherwise it is dropped with a log line and the caller is not told.
void AChat::sendNotification(const std::string& text)
{
    ASSERT_ON(uiThread());
    if (m_core) {
        coreSendNotification(text, false);
    } else if (m_persona->isReady()) {
        execAction(new SendNotificationAction(this, text, false));
    } else {
        LOG(Log::WRN, "DVL::UI::AChat[%p] drop notification [%s]", static_cast<void*>(this), text.c_str());
    }
}

// ---- own typing

void AChat::setTyping(uint32_t seconds)
{
    ASSERT_ON(uiThread());
    // Seconds turn into a deadline: 5 at time 100 gives 105. With 0 the deadline equals now, which
    // the senders treat as already passed, so nothing is announced.
    m_typingDeadline = nowSeconds() + seconds;
    if (!m_core && m_persona->isReady()) {
        // The notice takes its turn among what the chat was asked to do
        // before and after it: a message sent next ends the typing, but
        // only after the notice went. Typing given again before the open
        // updates the notice still waiting last in the queue.
        auto* last = dynamic_cast<TypingAction*>(m_actionsTail);
        // A null tail or another kind of action fails the cast, so a notice with something queued
        // behind it is left alone. One that is already running is not changed either; a new action
        // follows it.
        if (last && !last->isRunning())
            last->setDeadline(m_typingDeadline);
        else
            execAction(new TypingAction(this, m_typingDeadline));
        return;
    }
    // Reached with an open core or a persona that is not ready. Without a core the send below
    // returns false and no timer is started for it.
    tryOpenChat(true);
    if (sendTypingNotification())
        startTimer();
}

// The deadline must lie after now, as the unsigned subtraction would wrap. What is sent is the
// time left (105 at 100 sends 5), because the receiver adds it to a clock of its own.
void AChat::announceTyping(uint32_t deadline, uint32_t now)
{
    const uint32_t seconds = deadline - now;
    coreSendNotification(NotifyText::typing(seconds), false);
    LOG(Log::DBG, "DVL::UI::AChat[%p] sent typing notification (%u sec)", static_cast<void*>(this), seconds);
}

// Works from the deadline the action carries, not from m_typingDeadline, which sendMessage may
// have zeroed meanwhile. The notice then still goes out, but m_typingAnnounced stays untouched, so
// typing that starts after the message is announced without delay.
void AChat::announceQueuedTyping(uint32_t deadline)
{
    ASSERT_ON(uiThread());
    const uint32_t now = nowSeconds();
    // Nothing goes out if the deadline passed while waiting or if an announcement reaching at
    // least as far was already made.
    if (!m_core || deadline <= now || m_typingAnnounced >= deadline)
        return;
    announceTyping(deadline, now);
    // A message sent since ended the typing: nothing of it is owed.
    if (deadline == m_typingDeadline)
        m_typingAnnounced = deadline;
}

// Sends the typing notice when one is due and tells whether a later tick still has to send one.
// setTyping starts the timer on that answer and onTimerTick keeps it running.
bool AChat::sendTypingNotification()
{
    ASSERT_ON(uiThread());
    if (!m_core)
        return false;
    const uint32_t now = nowSeconds();
    // Longer typing is announced again just before the last notice runs out, not at each call.
    // With 105 announced, a deadline of 107 set at 102 waits, since 105 > 103, and true is
    // returned. At 104 the test 105 <= 105 holds, 3 seconds are sent and nothing more is owed.
    if (m_typingDeadline > now && m_typingAnnounced <= now + 1) {
        announceTyping(m_typingDeadline, now);
        m_typingAnnounced = m_typingDeadline;
    }
    // A deadline that passed owes nothing, else the timer would tick on.
    return m_typingDeadline > now && m_typingDeadline > m_typingAnnounced;
}

// The emoji is stored under the own account right away, without waiting for the queued
// notification to go out. Unlike sendNotification, this queues even when the core is open.
void AChat::setMessageEmoji(AMessage* message, uint32_t code)
{
    ASSERT_ON(uiThread());
    if (!message)
        return;
    execAction(new SendNotificationAction(this, NotifyText::emoji(message->id(), code), true));
    message->setEmoji(m_persona->account(), code);
}

// ---- the timer

void AChat::startTimer()
{
    ASSERT_ON(uiThread());
    // Created on first need and kept when ticking ends, so a later start reuses it until stopTimer
    // drops it.
    if (!m_timer)
        m_timer.attach(new Timer(m_client.get(), m_persona->clientNumber(), this));
    // A running timer keeps its phase; restarting it at each call could push the next tick away
    // again and again.
    if (m_timer->isActive())
        return;
    m_timer->start(timerPeriodMs());
    LOG(Log::DBG, "DVL::UI::AChat[%p] timer started", static_cast<void*>(this));
}

// Harmless without a timer. Dropping the pointer makes the next startTimer create a new one.
void AChat::stopTimer()
{
    if (!m_timer)
        return;
    m_timer->detach();
    m_timer->stop();
    m_timer = nullptr;
}

bool AChat::isTimerActive() const { return m_timer && m_timer->isActive(); }

bool AChat::onTimerTick()
{
    ASSERT_ON(uiThread());
    // Both calls run before either result is tested. Joined in one condition, typing still owed
    // would skip the expiry of the members' states.
    const bool owed = sendTypingNotification();
    const bool members = expireMemberStates(nowSeconds());
    if (owed || members)
        return true;
    LOG(Log::DBG, "DVL::UI::AChat[%p] timer stoped", static_cast<void*>(this));
    return false;
}

// Clears the members' typing and uploads that expired; whether any is left.
bool AChat::expireMemberStates(uint32_t now)
{
    bool active = false;
    for (AMember* member = m_membersHead; member;) {
        // The pointer adopts a reference without adding one, hence the addRef. It keeps the member
        // alive until member->next is read at the end of the pass.
        RefObj::Ptr<AMember> keep(member); // a hook may remove the member
        member->addRef();
        if (member->typingDeadline() != 0 && member->typingExpired(now))
            onMemberTyping(member);
        active = active || member->typingDeadline() != 0;
        std::vector<UploadInfo>& uploads = member->uploads();
        // The index moves on only past an entry that stays, since a removal brings the next one to
        // position i. An expiry equal to now counts as passed.
        for (size_t i = 0; i < uploads.size();) {
            if (uploads[i].expiry > now) {
                ++i;
                continue;
            }
            // Copied first, because the hook gets the record after it has left the list and a
            // reference into the vector would no longer denote it.
            UploadInfo expired = uploads[i];
            expired.state = UploadInfo::TimedOut;
            member->removeUpload(i);
            onMemberUpload(member, &expired);
        }
        active = active || !uploads.empty();
        member = member->next;
    }
    return active;
}

// ---- received notifications

void AChat::onNotification(const ChatNotification& notification)
{
    ASSERT_ON(uiThread());
    LOG(Log::DBG, "DVL::UI notification from %lu in chat %s", notification.senderUid, logName().c_str());
    const Utils::SharedString& raw = notification.text;
    // Copied by length, so the raw data need not end in a zero byte. Text that does not parse is
    // logged and dropped below.
    const std::string text = raw.length() > 0 ? std::string(raw.data(), static_cast<size_t>(raw.length())) : std::string();
    JSON::Object json;
    try {
        json.parse(text);
    } catch (const std::exception& e) {
        LOG(Log::PNC, "Fail to parse notification: [%s], error: %s", text.c_str(), e.what());
        return;
    }
    const std::string& type = json.getString("type", kNone);
    if (type == "typing")
        onTypingNotification(notification, json);
    else if (type == "upload")
        onUploadNotification(notification, json);
    else if (type == "call_state")
        onCallStateNotification(notification, json);
    else if (type == "msg_emoji")
        onEmojiNotification(notification, json);
    else if (type == "transfer_call")
        onTransferNotification(notification, json);
    else
        LOG(Log::PNC, "Unknown notification type [%s]", type.c_str());
}

void AChat::onTypingNotification(const ChatNotification& notification, const JSON::Object& json)
{
    if (notification.ownFlag)
        return;
    AMember* member = findMember(notification.senderUid);
    if (!member) {
        LOG(Log::WRN, "DVL::UI::AChat[%p] ignore typing notification from not a memember %lu",
            static_cast<void*>(this), notification.senderUid);
        return;
    }
    // The timeout is a duration: 5 received at 200 gives 205. The hook and the timer follow only
    // if setTyping returns true; the ticks later clear the state through expireMemberStates.
    if (member->setTyping(nowSeconds() + json.getUInt("timeout", 0))) {
        onMemberTyping(member);
        startTimer();
    }
}

void AChat::onUploadNotification(const ChatNotification& notification, const JSON::Object& json)
{
    if (notification.ownFlag)
        return;
    AMember* member = findMember(notification.senderUid);
    if (!member) {
        LOG(Log::WRN, "DVL::UI::AChat[%p] ignore upload notification from not a memember %lu",
            static_cast<void*>(this), notification.senderUid);
        return;
    }
    UploadInfo record;
    record.fromJSON(json);
    // The expiry counts on the chat's clock.
    const uint32_t timeout = json.getUInt("timeout", 0);
    // Set after fromJSON, so it replaces whatever expiry the parsing left in the record.
    record.expiry = timeout != 0 ? nowSeconds() + timeout : 0;
    if (record.state == UploadInfo::None || !member->updateUpload(record))
        return;
    onMemberUpload(member, &record);
    if (record.state == UploadInfo::Pending)
        startTimer();
}

void AChat::onCallStateNotification(const ChatNotification& notification, const JSON::Object& json)
{
    if (!m_call)
        return;
    const uint64_t callId = m_call->invite().callId;
    // A notification without call_id falls back to the current id and so counts for the current
    // call; one naming another call is dropped.
    if (json.getUInt64("call_id", callId) != callId)
        return;
    const uint32_t state = ConfInvite::memberStateFromName(json.getString("state", kNone));
    onMemberCallState(notification.senderUid, state);
    // m_call is tested again because the hook above may have ended the call.
    if (notification.ownFlag && m_call)
        m_call->setMUDValue(*this, state);
}

void AChat::onEmojiNotification(const ChatNotification& notification, const JSON::Object& json)
{
    const uint64_t id = json.getUInt64("msg_ts", 0);
    AMessage* message = m_messages.findMessage(id);
    if (!message) {
        LOG(Log::DBG, "DVL::UI message %lu not found for set emoji", id);
        return;
    }
    // Notifications of the own account are not filtered here, unlike typing and upload. The hook
    // runs only if setEmoji returns true.
    if (message->setEmoji(notification.senderUid, json.getUInt("code", 0)))
        onMessageChanged(message, true);
}

void AChat::onTransferNotification(const ChatNotification& notification, const JSON::Object& json)
{
    const uint64_t callId = json.getUInt64("call", 0);
    // Only another device of the own account hands a call over; a member
    // naming the call must not make this client leave it.
    if (!notification.ownFlag) {
        LOG(Log::WRN, "DVL::UI::AChat[%p] %s ignore transfer call %lu from %lu: not the own account",
            static_cast<void*>(this), logName().c_str(), callId, notification.senderUid);
        return;
    }
    if (!m_call || m_call->invite().callId != callId) {
        LOG(Log::WRN, "DVL::UI::AChat[%p] %s ignore transfer call for call %lu have %lu", static_cast<void*>(this),
            logName().c_str(), callId, m_call ? m_call->invite().callId : 0);
        return;
    }
    const std::string& target = json.getString("target", kNone);
    // The device named as target leaves its call untouched; another device of the account that is
    // in this call goes on to the state change below.
    if (target == m_client->instanceId()) {
        LOG(Log::DBG, "DVL::UI::AChat[%p] %s ignore transfer call %lu for this device", static_cast<void*>(this),
            logName().c_str(), callId);
        return;
    }
    LOG(Log::INF, "DVL::UI::AChat[%p] %s accept transfer call %lu to device [%s]", static_cast<void*>(this),
        logName().c_str(), callId, target.c_str());
    setCallState(3);
    setUserState({});
    // The state changes above may have dropped the call, so it is tested once more.
    if (m_call)
        notifyCallUpdated();
}

} // namespace DVL::UI
