#pragma once
// The chat actions (ChatAction.h): the small operations through which a
// chat changes itself or one of its messages at the service - rename and
// profile update, adding, removing and leaving members, sharing history,
// queued notifications, message user data, the read status, the unread
// mark, muting, wiping and publishing a message - and, through the headers
// included below, sending a message, the upload transaction and the call
// actions.
//
// Group operations (rename, update, join, kick, leave, share history) log
// a failure and end; message operations (user data, unread mark, wipe,
// publish) stay queued after a failure and go again after the next open.
//
// Thread: UI thread. Ownership: as every chat action.

#include "DVL/UI/Chats/ChatAction.h"
#include "DVL/UI/Chats/SendMessageAction.h"
#include "DVL/UI/Chats/TransactionAction.h"
#include "DVL/UI/Attachments/VoiceMessageStartAction.h"
#include "DVL/UI/Attachments/VoiceStreamSender.h"
#include "DVL/UI/Calls/ChatCallActions.h"
#include "Utils/SharedString.h"

#include <cstdint>
#include <string>

namespace DVL {
class GroupChat;
}

namespace DVL::UI {

class ChatProfile;

// Base of the group operations: one request on the group core chat; the
// action ends with its answer, a failure logged with the action's text.
class GroupChatAction : public ChatAction
{
public:
    void doExec(BaseChat& core) override;

protected:
    // failure: what the failure log line says failed ("set subject").
    GroupChatAction(AChat* chat, const char* name, const char* failure);
    // The request on the group chat with the request number.
    virtual void send(GroupChat& core, uint32_t number) = 0;
    virtual void onFailed(const ProgressStatus& status);

private:
    const char* const m_failure;
};

class RenameChatAction : public GroupChatAction
{
public:
    static const char NAME[];
    RenameChatAction(AChat* chat, const std::string& subject);
    const std::string& subject() const noexcept { return m_subject; }

private:
    void send(GroupChat& core, uint32_t number) override;
    std::string m_subject;
};

class UpdateChatAction : public GroupChatAction
{
public:
    static const char NAME[];
    // The subject is the profile's title, the info its app meta (with the
    // description written into it).
    UpdateChatAction(AChat* chat, const ChatProfile& profile);
    const std::string& subject() const noexcept { return m_subject; }
    const std::string& info() const noexcept { return m_info; }

private:
    void send(GroupChat& core, uint32_t number) override;
    std::string m_subject;
    std::string m_info;
};

class JoinChatAction : public GroupChatAction
{
public:
    static const char NAME[];
    JoinChatAction(AChat* chat, uint64_t uid);
    uint64_t uid() const noexcept { return m_uid; }

private:
    void send(GroupChat& core, uint32_t number) override;
    void onFailed(const ProgressStatus& status) override;
    uint64_t m_uid;
};

class KickChatMemberAction : public GroupChatAction
{
public:
    static const char NAME[];
    KickChatMemberAction(AChat* chat, uint64_t uid);
    uint64_t uid() const noexcept { return m_uid; }

private:
    void send(GroupChat& core, uint32_t number) override;
    uint64_t m_uid;
};

class LeaveChatAction : public GroupChatAction
{
public:
    static const char NAME[];
    explicit LeaveChatAction(AChat* chat);

private:
    void send(GroupChat& core, uint32_t number) override;
};

class ShareHistoryAction : public GroupChatAction
{
public:
    static const char NAME[];
    ShareHistoryAction(AChat* chat, uint64_t uid);
    uint64_t uid() const noexcept { return m_uid; }

private:
    void send(GroupChat& core, uint32_t number) override;
    uint64_t m_uid;
};

// Sends its notification on the open chat and leaves the queue; dropped at
// a disconnect, so a stale notification is not sent after a reconnect.
class SendNotificationAction : public ChatAction
{
public:
    static const char NAME[];
    SendNotificationAction(AChat* chat, const std::string& text, bool silent);
    void doExec(BaseChat& core) override;
    bool stop() override { return false; }
    const std::string& text() const noexcept { return m_text; }
    bool isSilent() const noexcept { return m_silent; }

private:
    std::string m_text;
    bool m_silent;
};

// The persona's typing notice on a chat that is not open: it waits among the
// chat's actions, so that it goes out before what was queued after it (a
// message, which ends the typing, among them). It announces the time left
// until its deadline as it runs, nothing once that has passed or was
// announced; dropped at a disconnect like a notification (the chat
// announces a typing still due when it opens again).
class TypingAction : public ChatAction
{
public:
    static const char NAME[];
    TypingAction(AChat* chat, uint32_t deadline);
    void doExec(BaseChat& core) override;
    bool stop() override { return false; }
    uint32_t deadline() const noexcept { return m_deadline; }
    // A later typing given before the action ran: one notice covers both.
    void setDeadline(uint32_t deadline) noexcept { m_deadline = deadline; }

private:
    uint32_t m_deadline;
};

// The user data of a message; the local message shows it at once.
class MUDAction : public ChatAction
{
public:
    static const char NAME[];
    MUDAction(AChat* chat, uint64_t messageTime, const std::string& text);
    void doExec(BaseChat& core) override;
    uint64_t messageTime() const noexcept { return m_messageTime; }
    const Utils::SharedString& text() const noexcept { return m_text; }

private:
    uint64_t m_messageTime;
    Utils::SharedString m_text;
};

// The persona's read position in the chat, kept by the chat's store until
// the service echoes a position at least as new.
class MRSAction : public ChatAction
{
public:
    static const char NAME[];
    MRSAction(AChat* chat, uint64_t time);
    void doExec(BaseChat& core) override;
    // A newer position; nothing is sent at once.
    void setMRS(uint64_t time) noexcept { m_time = time; }
    // Sends the position again while the chat is open.
    void resend();
    uint64_t time() const noexcept { return m_time; }

private:
    uint64_t m_time;
};

class MarkAsUnread : public ChatAction
{
public:
    static const char NAME[];
    // A message time of 0 clears the mark.
    MarkAsUnread(AChat* chat, uint64_t messageTime);
    void doExec(BaseChat& core) override;
    uint64_t messageTime() const noexcept { return m_messageTime; }

private:
    uint64_t m_messageTime;
};

// Mutes or unmutes the chat (ChatConfig, no answer awaited).
class ConfigChatAction : public ChatAction
{
public:
    static const char NAME[];
    explicit ConfigChatAction(AChat* chat);
    void doExec(BaseChat& core) override;
    void setMute(bool mute) noexcept { m_mute = mute; }
    bool mute() const noexcept { return m_mute; }

private:
    bool m_mute = false;
};

class WipeMessageAction : public ChatAction
{
public:
    static const char NAME[];
    WipeMessageAction(AChat* chat, uint64_t messageTime, bool scheduled);
    void doExec(BaseChat& core) override;
    uint64_t messageTime() const noexcept { return m_messageTime; }
    bool isScheduled() const noexcept { return m_scheduled; }

private:
    uint64_t m_messageTime;
    bool m_scheduled;
};

class PublishMessageAction : public ChatAction
{
public:
    static const char NAME[];
    PublishMessageAction(AChat* chat, uint64_t messageTime);
    void doExec(BaseChat& core) override;
    uint64_t messageTime() const noexcept { return m_messageTime; }

private:
    uint64_t m_messageTime;
};

} // namespace DVL::UI
