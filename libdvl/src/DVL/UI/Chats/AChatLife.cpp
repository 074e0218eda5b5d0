// The chat between its persona, its chats list and the network side:
// owner ready and disconnect, drop, info update, the list position.

#include "DVL/UI/Chats/AChat.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/BaseChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Chats/AGuest.h"
#include "DVL/UI/Chats/AMember.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Calls/ChatCallActions.h"
#include "DVL/UI/Calls/ChatCallInfo.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

// The cases are tried in order: a removed chat only repeats its drop, a chat with a zero id is
// started, and opening or call syncing is left for chats the owner belongs to.
void AChat::onOwnerReady()
{
    ASSERT_ON(uiThread());
    // Unread messages ask for a resolve even when the info is already resolved.
    const bool resolve = !m_info->isResolved() || m_messages.hasUnread();
    if (resolve)
        m_client->resolveChat(id(), m_info->isOnDemand());
    if (m_flags & REMOVED)
        requestDrop();
    else if (id().chat.isZero())
        doStart();
    else if (isMember()) {
        openIfPending();
        syncCallOnOwnerReady();
    }
    m_messages.onOwnerReady();
    if (!id().chat.isZero() && !m_info->isResolved())
        m_client->resolveChat(id(), m_info->isOnDemand());
}

// Drops what depends on the connection: the core chat, the ACTIVE flag, a pending open, the call
// and the running actions. Info, members and guests are kept.
void AChat::onClientDisconnected()
{
    ASSERT_ON(uiThread());
    m_messages.onClientDisconnected();
    m_core.reset();
    m_flags &= ~ACTIVE;
    if (m_flags & OPEN_PENDING) {
        LOG(Log::WRN, "DVL::UI::AChat[%p] %s client disconected with pending open request", static_cast<void*>(this),
            logName().c_str());
        m_flags &= ~OPEN_PENDING;
    }
    dropCallOnDisconnect();
    if (m_syncCall) {
        // The member is cleared before stop, so code reached from there finds no sync action.
        // Unlinking it here also keeps the loop below from stopping it a second time.
        ChatAction* sync = m_syncCall;
        m_syncCall = nullptr;
        sync->stop();
        sync->detach();
        unlinkAction(sync);
        sync->release();
    }
    for (ChatAction* action = m_actionsHead; action;) {
        // The successor is read first, because stop or the release below may take the action off
        // the list or free it.
        ChatAction* next = action->next;
        if (!action->stop()) {
            // A late answer or deferred removal still holding it finds no chat.
            unlinkAction(action);
            action->detach();
            action->release();
        }
        action = next;
    }
}

void AChat::postDrop()
{
    // The task runs later on the network thread, when this chat may be gone, so it carries a
    // client reference and a copy of the id instead of the chat.
    RefObj::Ptr<NetClient> client(m_client);
    const UserChatID chat = id();
    client->postIO([client, chat] { client->io_chatDropped(chat); });
}

void AChat::requestInfoUpdate()
{
    ASSERT_ON(uiThread());
    if (!isMainClient())
        return;
    RefObj::Ptr<NetClient> client(m_client);
    const UserChatID chat = id();
    client->postIO([client, chat] { client->updateChatInfo(chat); });
}

void AChat::updatePosition()
{
    ASSERT_ON(uiThread());
    if (!isMainClient())
        return;
    if (BaseChatsList* list = chatsListFor())
        list->updateChatPosition(this);
}

void AChat::fileStartedChat()
{
    if (BaseChatsList* list = chatsListFor())
        list->registerChat(this);
}

void AChat::placeInList()
{
    if (BaseChatsList* list = chatsListFor())
        list->insertOrdered(this, true);
}

void AChat::resortList()
{
    // The sort key is refreshed before the list is looked up, so it is current even if no resort
    // gets posted.
    BaseChatsList::readSortKey(this);
    BaseChatsList* list = chatsListFor();
    if (!list || !m_client->client())
        return;
    RefObj::Ptr<BaseChatsList> keep(list);
    list->addRef();
    m_client->client()->safePostToUI([keep] { keep->resort(false); });
}

} // namespace DVL::UI
