// The bridge's chat operations on the network thread: the drop and close
// of a chat, and the active chats of the main and the second client.

#include "DVL/Client.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"

namespace DVL::UI {

// The mark on the info and the history request are independent: a chat the resolver does not know
// still has its history requested, as long as the core client exists.
void NetClient::io_chatDropped(const UserChatID& chat)
{
    ASSERT_ON(m_io);
    if (AChatInfo* info = getResolver(chat.owner)->findChatInfo(chat))
        info->markDropped();
    else
        LOG(Log::DBG, "DVL:: ChatInfo not found for drop chat %s", chat.toLogString().c_str());
    if (m_core)
        m_core->requestChatHistory(chat, 0, true);
}

void NetClient::io_chatClosed(const UserChatID& chat)
{
    ASSERT_ON(m_io);
    if (AChatInfo* info = getResolver(chat.owner)->findChatInfo(chat))
        info->markClosed();
    else
        LOG(Log::DBG, "DVL:: ChatInfo not found for drop chat %s", chat.toLogString().c_str());
}

void NetClient::io_confirmChatRemoved(const UserChatID& chat)
{
    ASSERT_ON(m_io);
    if (!m_core)
        return;
    if (AChatInfo* info = getResolver(chat.owner)->findChatInfo(chat))
        info->onRemoveConfirmed(*this);
    else
        LOG(Log::DBG, "DVL:: ChatInfo not found for drop chat %s", chat.toLogString().c_str());
}

void NetClient::io_refreshChat(const UserChatID& chat)
{
    ASSERT_ON(m_io);
    if (!m_core)
        return;
    Resolver& resolver = *getResolver(chat.owner);
    if (AChatInfo* info = resolver.findChatInfo(chat)) {
        // The flag is cleared before syncUI, so the sync starts from an info that no longer counts
        // as in step with its UI copy.
        info->clearFlagBits(AObjectInfo::UI_IN_STEP);
        info->syncUI(&resolver);
    } else {
        LOG(Log::DBG, "DVL:: ChatInfo not found for drop chat %s", chat.toLogString().c_str());
    }
    m_core->requestChatHistory(chat, 0, false);
}

void NetClient::updateChatInfo(const UserChatID& chat)
{
    ASSERT_ON(m_io);
    if (!m_client.load())
        return;
    // Stored even while offline: io_connectionChanged looks this chat up again when state 5
    // arrives, provided its owner is not 0.
    m_activeChat = chat;
    // The result is ignored; the look-up is made for its effect in the resolver.
    if (m_connected.load())
        getResolver(chat.owner)->findChatInfo(chat);
}


void NetClient::touchChat(const UserChatID& chat)
{
    ASSERT_ON(m_io);
    if (!m_client.load())
        return;
    Resolver& resolver = *getResolver(chat.owner);
    AChatInfo* info = resolver.getChatInfo(chat, 0, false);
    // Only a chat that was on demand until now is synced, so touching it again posts nothing more.
    if (info && info->removeOnDemand())
        info->syncUI(&resolver);
}

void NetClient::syncC2ActiveChat(const UserChatID& chat)
{
    ASSERT_ON(m_io);
    if (!m_client.load())
        return;
    // Remembered before the look-up, so the chat counts as active even if no info can be had for
    // it.
    m_c2ActiveChat = chat;
    Resolver& resolver = *getResolver(chat.owner);
    AChatInfo* info = resolver.getChatInfo(chat, 0, true);
    if (!info)
        return;
    // An info that is neither resolved nor in step gets no sync here.
    if (info->isResolved()) {
        info->syncUI2(&resolver);
    } else if (info->isInStep()) {
        LOG(Log::DBG, "DVL::UI not resolved but have UI, force sync C2 UI for chat %s", chat.toLogString().c_str());
        info->forceSyncUI2(&resolver);
    }
}

void NetClient::clearC2ActiveChat(const UserChatID& chat)
{
    ASSERT_ON(m_io);
    // The comparison protects a newer choice: if chat B became active after A, a late clear for A
    // leaves B in place.
    if (m_c2ActiveChat == chat)
        m_c2ActiveChat = UserChatID{};
}

} // namespace DVL::UI
