#pragma once
// DVL::UI::ChatAction and its family: the queued work of a chat that needs
// the chat open on the service (send, wipe, publish, rename, join, ...).
// The chat queues an action (AChat::execAction) and runs it on its core
// chat handle when open (doExec); a finished action calls
// AChat::removeAction.
//
// Most are the least bodies the chat needs until the chat-actions work
// completes them: each action keeps what it was asked (args) and how often
// it ran (execCount) and sends nothing. The notification action sends its
// text and finishes. The call actions are in DVL/UI/Calls/ChatCallActions.h.
//
// Thread: UI thread. Ownership: reference counted; the chat's action queue
// holds one reference (links prev/next belong to the queue).

#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <cstdint>
#include <string>

namespace DVL {
class BaseChat;
}

namespace DVL::UI {

class AChat;
class AMessage;
class ACallInfo;
class ChatProfile;
class NetClient;
class VoiceStreamSender;

class ChatAction : public RefObj
{
public:
    ChatAction(AChat* chat, const char* name, std::string args, bool callRelated = false);
    ~ChatAction() override;

    const char* name() const noexcept { return m_name; }
    const std::string& args() const noexcept { return m_args; }
    bool isStarted() const noexcept { return m_started; }
    void setStarted() noexcept { m_started = true; }
    void clearStarted() noexcept { m_started = false; }
    bool isCallRelated() const noexcept { return m_callRelated; }
    AChat* chat() const noexcept { return m_chat; }
    uint32_t execCount() const noexcept { return m_execs; }

    virtual void doExec(BaseChat& core);
    virtual void detach() { m_chat = nullptr; }
    // Whether the action survives a disconnect (it stays queued).
    virtual bool stop() { return true; }
    virtual void attach(AChat* chat) { m_chat = chat; }
    virtual void approveByHistory(AMessage* message) {}

    // The chat's queue.
    ChatAction* prev = nullptr;
    ChatAction* next = nullptr;

protected:
    void setArgs(std::string args) { m_args = std::move(args); }

private:
    AChat* m_chat;
    const char* const m_name;
    std::string m_args;
    uint32_t m_execs = 0;
    bool m_started = false;
    const bool m_callRelated;
};

// Sends its text on the open chat and finishes.
class SendNotificationAction : public ChatAction
{
public:
    static const char NAME[];
    SendNotificationAction(AChat* chat, const std::string& text, bool silent);
    void doExec(BaseChat& core) override;
    bool stop() override { return false; }

private:
    std::string m_text;
    bool m_silent;
};

class ConfigChatAction : public ChatAction
{
public:
    static const char NAME[];
    explicit ConfigChatAction(AChat* chat);
    void setMute(bool mute);
    bool mute() const noexcept { return m_mute; }

private:
    bool m_mute = false;
};

class MUDAction : public ChatAction
{
public:
    static const char NAME[];
    MUDAction(AChat* chat, uint64_t id, const std::string& text);
};

class PublishMessageAction : public ChatAction
{
public:
    static const char NAME[];
    PublishMessageAction(AChat* chat, uint64_t id);
};

class WipeMessageAction : public ChatAction
{
public:
    static const char NAME[];
    WipeMessageAction(AChat* chat, uint64_t id, bool scheduled);
};

class RenameChatAction : public ChatAction
{
public:
    static const char NAME[];
    RenameChatAction(AChat* chat, const std::string& title);
};

class UpdateChatAction : public ChatAction
{
public:
    static const char NAME[];
    UpdateChatAction(AChat* chat, const ChatProfile& profile);
};

class JoinChatAction : public ChatAction
{
public:
    static const char NAME[];
    JoinChatAction(AChat* chat, uint64_t uid);
};

class KickChatMemberAction : public ChatAction
{
public:
    static const char NAME[];
    KickChatMemberAction(AChat* chat, uint64_t uid);
};

class LeaveChatAction : public ChatAction
{
public:
    static const char NAME[];
    explicit LeaveChatAction(AChat* chat);
};

class ShareHistoryAction : public ChatAction
{
public:
    static const char NAME[];
    ShareHistoryAction(AChat* chat, uint64_t uid);
};

class MarkAsUnread : public ChatAction
{
public:
    static const char NAME[];
    MarkAsUnread(AChat* chat, uint64_t mark);
};

class TransactionAction : public ChatAction
{
public:
    static const char NAME[];
    TransactionAction(AChat* chat, AMessage* message, uint32_t mode);
};

class VoiceMessageStartAction : public ChatAction
{
public:
    static const char NAME[];
    VoiceMessageStartAction(AChat* chat, VoiceStreamSender* sender, uint32_t mode);
};

class SendMessageAction : public ChatAction
{
public:
    static const char NAME[];
    SendMessageAction(AChat* chat, AMessage* message);
};

// The voice-message sender a chat's voice-message start creates.
class VoiceStreamSender : public RefObj
{
public:
    VoiceStreamSender(NetClient* netClient, const UserChatID& chat, uint32_t mode) : m_chat(chat), m_mode(mode) {}
    const UserChatID& chat() const noexcept { return m_chat; }
    uint32_t mode() const noexcept { return m_mode; }

private:
    UserChatID m_chat;
    uint32_t m_mode;
};

} // namespace DVL::UI
