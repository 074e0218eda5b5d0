#include "DVL/UI/Chats/ChatActions.h"

#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/BaseChat.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Chats/ChatProfile.h"
#include "Log/Log.h"

#include <string>

namespace DVL::UI {

namespace {

std::string hexId(uint64_t id)
{
    char text[40];
    std::snprintf(text, sizeof text, "%u.%u", static_cast<unsigned>(id >> 32), static_cast<unsigned>(id));
    return text;
}

} // namespace

const char SendNotificationAction::NAME[] = "SendNotificationAction";
const char ConfigChatAction::NAME[] = "ConfigChatAction";
const char MUDAction::NAME[] = "MUDAction";
const char PublishMessageAction::NAME[] = "PublishMessageAction";
const char WipeMessageAction::NAME[] = "WipeMessageAction";
const char RenameChatAction::NAME[] = "RenameChatAction";
const char UpdateChatAction::NAME[] = "UpdateChatAction";
const char JoinChatAction::NAME[] = "JoinChatAction";
const char KickChatMemberAction::NAME[] = "KickChatMemberAction";
const char LeaveChatAction::NAME[] = "LeaveChatAction";
const char ShareHistoryAction::NAME[] = "ShareHistoryAction";
const char MarkAsUnread::NAME[] = "MarkAsUnread";
const char TransactionAction::NAME[] = "TransactionAction";
const char VoiceMessageStartAction::NAME[] = "VoiceMessageStartAction";
const char SendMessageAction::NAME[] = "SendMessageAction";

ChatAction::ChatAction(AChat* chat, const char* name, std::string args, bool callRelated)
    : m_chat(chat), m_name(name), m_args(std::move(args)), m_callRelated(callRelated)
{
}

ChatAction::~ChatAction() = default;

void ChatAction::doExec(BaseChat&)
{
    ++m_execs;
    LOG(Log::DBG, "DVL::UI::ChatAction[%p] %s(%s) exec", static_cast<void*>(this), m_name, m_args.c_str());
}

SendNotificationAction::SendNotificationAction(AChat* chat, const std::string& text, bool silent)
    : ChatAction(chat, NAME, text + (silent ? " silent" : "")), m_text(text), m_silent(silent)
{
}

void SendNotificationAction::doExec(BaseChat& core)
{
    ChatAction::doExec(core);
    core.sendNotification(m_text, m_silent, 0);
    if (AChat* owner = chat())
        owner->removeAction(this);
}

ConfigChatAction::ConfigChatAction(AChat* chat) : ChatAction(chat, NAME, "mute=0") {}

void ConfigChatAction::setMute(bool mute)
{
    m_mute = mute;
    setArgs(mute ? "mute=1" : "mute=0");
}

MUDAction::MUDAction(AChat* chat, uint64_t id, const std::string& text) : ChatAction(chat, NAME, hexId(id) + " " + text) {}

PublishMessageAction::PublishMessageAction(AChat* chat, uint64_t id) : ChatAction(chat, NAME, hexId(id)) {}

WipeMessageAction::WipeMessageAction(AChat* chat, uint64_t id, bool scheduled)
    : ChatAction(chat, NAME, hexId(id) + (scheduled ? " scheduled" : ""))
{
}

RenameChatAction::RenameChatAction(AChat* chat, const std::string& title) : ChatAction(chat, NAME, title) {}

UpdateChatAction::UpdateChatAction(AChat* chat, const ChatProfile& profile)
    : ChatAction(chat, NAME, profile.title + "|" + profile.description + "|" + profile.appMeta)
{
}

JoinChatAction::JoinChatAction(AChat* chat, uint64_t uid) : ChatAction(chat, NAME, std::to_string(uid)) {}

KickChatMemberAction::KickChatMemberAction(AChat* chat, uint64_t uid) : ChatAction(chat, NAME, std::to_string(uid)) {}

LeaveChatAction::LeaveChatAction(AChat* chat) : ChatAction(chat, NAME, {}) {}

ShareHistoryAction::ShareHistoryAction(AChat* chat, uint64_t uid) : ChatAction(chat, NAME, std::to_string(uid)) {}

MarkAsUnread::MarkAsUnread(AChat* chat, uint64_t mark) : ChatAction(chat, NAME, hexId(mark)) {}

TransactionAction::TransactionAction(AChat* chat, AMessage* message, uint32_t mode)
    : ChatAction(chat, NAME, hexId(message ? message->id() : 0) + " mode=" + std::to_string(mode))
{
}

VoiceMessageStartAction::VoiceMessageStartAction(AChat* chat, VoiceStreamSender* sender, uint32_t mode)
    : ChatAction(chat, NAME, "mode=" + std::to_string(mode))
{
}

SendMessageAction::SendMessageAction(AChat* chat, AMessage* message)
    : ChatAction(chat, NAME, hexId(message ? message->id() : 0))
{
}

} // namespace DVL::UI
