#include "DVL/UI/ChatModel.h"

#include "DVL/ConfInvite.h"
#include "DVL/UI/AClient.h"
#include "DVL/UI/ObjectInfos.h"
#include "Log/Log.h"

namespace DVL::UI {

void ACallInfo::onMUDText(AChat& chat, const std::string& text)
{
    LOG(Log::DBG, "DVL::UI call of chat %s user data [%s]", chat.id().toLogString().c_str(), text.c_str());
}

void ChatMessagesManager::receiveMessage(const MessageInfo& info, bool fromHistory, bool sync)
{
    LOG(Log::DBG, "DVL::UI receive message kind %u time %u.%u (history %i, sync %i)", info.kind,
        static_cast<uint32_t>(info.time >> 32), static_cast<uint32_t>(info.time), fromHistory, sync);
}

void ChatMessagesManager::onMDS(uint64_t messageTime, uint64_t statusTime, const std::string& first,
                                const std::string& second)
{
    LOG(Log::DBG, "DVL::UI delivery status of message %lu at %lu", messageTime, statusTime);
}

void ChatMessagesManager::syncChannelHistory() { LOG(Log::DBG, "DVL::UI sync channel history"); }

AMessage* ChatMessagesManager::findMessage(uint64_t id) const
{
    auto it = m_messages.find(id);
    return it == m_messages.end() ? nullptr : it->second.get();
}

void ChatMessagesManager::addMessage(AMessage& message)
{
    message.addRef();
    m_messages[message.id()] = RefObj::Ptr<AMessage>(&message);
}

AChat::AChat(const UserChatID& id, ChatMessagesManager* messages)
    : m_id(id), m_messages(messages ? messages : new ChatMessagesManager())
{
}

AChat::~AChat() = default;

void AChat::updateMemberJoined(uint64_t uid, uint64_t joined)
{
    LOG(Log::DBG, "DVL::UI joined value for member %lu updated to %lu in chat %s", uid, joined,
        m_id.toLogString().c_str());
}

void AChat::removeGuest(AGuestInfo& guest)
{
    LOG(Log::DBG, "DVL::UI guest %lu left chat %s", guest.id(), m_id.toLogString().c_str());
}

void AChat::setActive(bool active)
{
    LOG(Log::DBG, "DVL::UI chat %s active: %i", m_id.toLogString().c_str(), active);
}

void AChat::onNotification(const ChatNotification& notification)
{
    LOG(Log::DBG, "DVL::UI notification from %lu in chat %s", notification.senderUid, m_id.toLogString().c_str());
}

void AChat::processConfInvite(const ConfInvite& invite)
{
    LOG(Log::DBG, "DVL::UI conference invite %lu in chat %s", invite.callId, m_id.toLogString().c_str());
}

BaseChatsList::BaseChatsList() = default;
BaseChatsList::~BaseChatsList() = default;

AChat* BaseChatsList::findChat(const UserChatID& chat) const
{
    auto it = m_chats.find(chat);
    return it == m_chats.end() ? nullptr : it->second.get();
}

void BaseChatsList::addChat(AChat& chat)
{
    chat.addRef();
    m_chats[chat.id()] = RefObj::Ptr<AChat>(&chat);
}

void BaseChatsList::touchChat(AChat& chat, uint64_t time)
{
    LOG(Log::DBG, "DVL::UI touch chat %s at %u.%u", chat.id().toLogString().c_str(), static_cast<uint32_t>(time >> 32),
        static_cast<uint32_t>(time));
}

void BaseChatsList::onChatRemoveEvent(const ZWT::ChatID& chat, uint64_t version)
{
    LOG(Log::DBG, "DVL::UI chat %s removed, version %lu", toHexString(chat).c_str(), version);
}

AChat* AClient::findChat(const UserChatID& chat) const
{
    BaseChatsList* list = findChatsList(chat);
    return list ? list->findChat(chat) : nullptr;
}

} // namespace DVL::UI
