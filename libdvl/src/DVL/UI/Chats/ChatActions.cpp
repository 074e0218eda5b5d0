/*
 * Carries out small chat operations as queued actions: an action keeps its arguments as fields,
 * and doExec turns them into a request on the UI thread, using the core chat it is handed. Group
 * operations share one doExec, which checks the chat type, lets the subclass issue its request
 * through send, and ends the action on success and failure alike. User data, unread mark, wipe and
 * publish complete only on success, so doExec can run again and must leave the fields intact.
 * Notification, typing and mute wait for no answer and call postCompleted themselves.
 */
#include "DVL/UI/Chats/ChatActions.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/BaseChat.h"
#include "DVL/ClientImpl.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/ChatProfile.h"
#include "DVL/UI/Chats/ScheduledMessages.h"
#include "Log/Log.h"
#include "ZWT/PKT/RoomPackets.h"

namespace DVL::UI {

const char RenameChatAction::NAME[] = "RenameChatAction";
const char UpdateChatAction::NAME[] = "UpdateChatAction";
const char JoinChatAction::NAME[] = "JoinChatAction";
const char KickChatMemberAction::NAME[] = "KickChatMemberAction";
const char LeaveChatAction::NAME[] = "LeaveChatAction";
const char ShareHistoryAction::NAME[] = "ShareHistoryAction";
const char SendNotificationAction::NAME[] = "SendNotificationAction";
const char TypingAction::NAME[] = "TypingAction";
const char MUDAction::NAME[] = "MUDAction";
const char MRSAction::NAME[] = "MRSAction";
const char MarkAsUnread::NAME[] = "MarkAsUnread";
const char ConfigChatAction::NAME[] = "ConfigChatAction";
// Unlike its neighbours, this text differs from the class name; the failure log in doExec spells
// out the class name instead.
const char WipeMessageAction::NAME[] = "WipeMessage";
const char PublishMessageAction::NAME[] = "PublishMessageAction";

namespace {

// Server error 8: the service refuses the new member.
constexpr uint32_t kRefused = ProgressStatus::kServerCodeMark | 8;

} // namespace

// ---- group operations

GroupChatAction::GroupChatAction(AChat* chat, const char* name, const char* failure)
    : ChatAction(chat, name), m_failure(failure)
{
}

// Template for the group operations: statusCallback supplies the request number that send passes
// on, and the answer comes back to the lambda.
void GroupChatAction::doExec(BaseChat& core)
{
    ASSERT_ON(uiThread());
    auto* group = dynamic_cast<GroupChat*>(&core);
    // A chat of another type can never serve this request, so the action completes here instead of
    // staying queued.
    if (!group) {
        LOG(Log::PNC, "DVL::UI::%s[%p] chat is not a group chat", name(), static_cast<void*>(this));
        complete();
        return;
    }
    send(*group, statusCallback([this](const ProgressStatus& status) {
             // onFailed runs before complete(), so an override can still use the action's chat and
             // fields. Any status other than SUCCESS counts as a failure, and the action ends
             // either way.
             if (status.status != ProgressStatus::SUCCESS)
                 onFailed(status);
             complete();
         }));
}

// Default failure handling only logs. m_failure is a stored pointer, not a copy, so constructors
// must pass text that outlives the action, as the string literals here do.
void GroupChatAction::onFailed(const ProgressStatus& status)
{
    LOG(Log::PNC, "DVL::UI::%s %s fail, error %u: %s", name(), m_failure, status.code, status.text.c_str());
}

RenameChatAction::RenameChatAction(AChat* chat, const std::string& subject)
    : GroupChatAction(chat, NAME, "set subject"), m_subject(subject)
{
}

// nullopt marks the info as not given, which differs from passing an empty string;
// UpdateChatAction uses the same call with both values.
void RenameChatAction::send(GroupChat& core, uint32_t number) { core.setSubject(m_subject, std::nullopt, number); }

UpdateChatAction::UpdateChatAction(AChat* chat, const ChatProfile& profile)
    : GroupChatAction(chat, NAME, "set subject and info"),
      m_subject(profile.title)
{
    // buildAppMeta runs on a copy because the caller's profile is const; the info is taken
    // afterwards so that it holds the rebuilt meta.
    ChatProfile sent = profile;
    sent.buildAppMeta();
    m_info = sent.appMeta;
}

void UpdateChatAction::send(GroupChat& core, uint32_t number) { core.setSubject(m_subject, m_info, number); }

JoinChatAction::JoinChatAction(AChat* chat, uint64_t uid)
    : GroupChatAction(chat, NAME, "join new member"), m_uid(uid)
{
}

void JoinChatAction::send(GroupChat& core, uint32_t number) { core.join(m_uid, number); }

// Replaces the base handler, so it writes its own log line. Only the refusal code, compared with
// the server mark included, is reported to the chat along with the uid; other errors are just
// logged.
void JoinChatAction::onFailed(const ProgressStatus& status)
{
    LOG(Log::FLT, "DVL::UI::JoinChatAction join new member fail, error %u: %s", status.code, status.text.c_str());
    if (status.code == kRefused)
        chat()->onInviteFailed(m_uid);
}

KickChatMemberAction::KickChatMemberAction(AChat* chat, uint64_t uid)
    : GroupChatAction(chat, NAME, "kick member"), m_uid(uid)
{
}

void KickChatMemberAction::send(GroupChat& core, uint32_t number) { core.kick(m_uid, number); }

LeaveChatAction::LeaveChatAction(AChat* chat)
    : GroupChatAction(chat, NAME, "leave chat")
{
}

void LeaveChatAction::send(GroupChat& core, uint32_t number) { core.leave(number); }

ShareHistoryAction::ShareHistoryAction(AChat* chat, uint64_t uid)
    : GroupChatAction(chat, NAME, "history share"), m_uid(uid)
{
}

void ShareHistoryAction::send(GroupChat& core, uint32_t number) { core.shareHistory(m_uid, number); }

// ---- notifications

SendNotificationAction::SendNotificationAction(AChat* chat, const std::string& text, bool silent)
    : ChatAction(chat, NAME), m_text(text), m_silent(silent)
{
}

void SendNotificationAction::doExec(BaseChat& core)
{
    ASSERT_ON(uiThread());
    core.sendNotification(m_text, m_silent, 0);
    // No status callback was given to the core, so nothing later would end the action.
    postCompleted();
}

TypingAction::TypingAction(AChat* chat, uint32_t deadline)
    : ChatAction(chat, NAME), m_deadline(deadline)
{
}

void TypingAction::doExec(BaseChat&)
{
    ASSERT_ON(uiThread());
    // The deadline is read when the action runs, so a value set by setDeadline while it waited is
    // the one announced.
    chat()->announceQueuedTyping(m_deadline);
    postCompleted();
}

// ---- message user data

MUDAction::MUDAction(AChat* chat, uint64_t messageTime, const std::string& text)
    : ChatAction(chat, NAME), m_messageTime(messageTime)
{
    if (!text.empty())
        m_text.assign(text.data(), static_cast<int32_t>(text.size()));
    // The local message shows the new user data before the service confirms.
    ChatMessagesManager& store = chat->messages();
    // m_text is already set at this point, so when the message is not held locally the early
    // return skips only the display update; doExec still sends the data.
    AMessage* message = store.findMessage(messageTime);
    if (!message)
        return;
    message->setUserData(m_text);
    message->syncCallMessageState();
    chat->onMessageChanged(message, true);
    if (chat->flags() & AChat::VISIBLE)
        store.updateMRS(0);
}

void MUDAction::doExec(BaseChat& core)
{
    ASSERT_ON(uiThread());
    core.sendMessageUserData(m_messageTime, m_text.str(), statusCallback([this](const ProgressStatus& status) {
                                 // A failure leaves the action uncompleted, and the local message
                                 // keeps the text set in the constructor.
                                 if (status.status == ProgressStatus::SUCCESS)
                                     complete();
                                 else
                                     LOG(Log::PNC, "DVL::UI::MUDAction fail, error %u: %s", status.code,
                                         status.text.c_str());
                             }));
}

// ---- read status and the unread mark

MRSAction::MRSAction(AChat* chat, uint64_t time) : ChatAction(chat, NAME), m_time(time) {}

// Does not complete on its own: the action stays to hold the position, and a value given by setMRS
// goes out with the next run.
void MRSAction::doExec(BaseChat& core)
{
    ASSERT_ON(uiThread());
    core.sendReadStatus(m_time);
}

void MRSAction::resend()
{
    ASSERT_ON(uiThread());
    // Without a chat or an open core nothing is sent; m_time is kept for a later doExec.
    if (AChat* owner = chat(); owner && owner->core())
        doExec(*owner->core());
}

MarkAsUnread::MarkAsUnread(AChat* chat, uint64_t messageTime) : ChatAction(chat, NAME), m_messageTime(messageTime) {}

void MarkAsUnread::doExec(BaseChat& core)
{
    ASSERT_ON(uiThread());
    core.markAsUnread(m_messageTime, statusCallback([this](const ProgressStatus& status) {
                          // A failure is passed over without a log line, and the mark remains
                          // pending.
                          if (status.status == ProgressStatus::SUCCESS)
                              complete();
                      }));
}

// ---- mute

ConfigChatAction::ConfigChatAction(AChat* chat) : ChatAction(chat, NAME) {}

// m_mute is read at run time: true sends mode 1, false sends mode 2. As it starts out false, an
// action whose setMute was never called sends an unmute.
void ConfigChatAction::doExec(BaseChat& core)
{
    ASSERT_ON(uiThread());
    // Mode bits 1 mute, 2 unmute; subtype 1.
    auto* packet = new ZWT::PKT::ChatConfig(core.getChatID(), core.getTag(), 1, 0, m_mute ? 1 : 2, 0, 0, 0);
    // The channel must be set before sendPacket, since the packet is handed over there and not
    // touched again here.
    packet->setChannel(core.getChannel());
    core.impl().client().sendPacket(packet, 0);
    postCompleted();
}

// ---- wipe and publish

WipeMessageAction::WipeMessageAction(AChat* chat, uint64_t messageTime, bool scheduled)
    : ChatAction(chat, NAME), m_messageTime(messageTime), m_scheduled(scheduled)
{
}

void WipeMessageAction::doExec(BaseChat& core)
{
    ASSERT_ON(uiThread());
    core.wipeMessage(m_messageTime,
                     statusCallback([this](const ProgressStatus& status) {
                         if (status.status != ProgressStatus::SUCCESS) {
                             LOG(Log::PNC, "DVL::UI::WipeMessageAction fail, error %u: %s", status.code,
                                 status.text.c_str());
                             // Returning before complete() keeps the action, and a scheduled
                             // message stays in the local list until a wipe succeeds.
                             return;
                         }
                         // Only a scheduled message has an entry to remove here. A missing manager
                         // skips the removal, but the action still completes because the service
                         // has already confirmed the wipe.
                         if (m_scheduled)
                             if (ScheduledMessageManager* scheduled = scheduledMessagesOf(chat()->persona()))
                                 scheduled->remove(chat()->id().chat, m_messageTime);
                         complete();
                     }),
                     m_scheduled);
}

PublishMessageAction::PublishMessageAction(AChat* chat, uint64_t messageTime)
    : ChatAction(chat, NAME), m_messageTime(messageTime)
{
}

void PublishMessageAction::doExec(BaseChat& core)
{
    ASSERT_ON(uiThread());
    core.publishMessage(m_messageTime, statusCallback([this](const ProgressStatus& status) {
                            // Only the action's own state changes here; nothing is updated in the
                            // local chat on success.
                            if (status.status == ProgressStatus::SUCCESS)
                                complete();
                            else
                                LOG(Log::PNC, "DVL::UI::PublishMessageAction fail, error %u: %s", status.code,
                                    status.text.c_str());
                        }));
}

} // namespace DVL::UI
