/*
 * Maps user chat ids to counted chats and routes received room, membership and guest changes to
 * them. A launch may create its group chat, while the other changes are dropped when the chat is
 * not in the table. The table mutex covers just the look-up or the change of the map; the chat's
 * own methods run after it is freed, on a counted reference that keeps the chat alive if another
 * thread removes it meanwhile.
 */
#include "DVL/ChatManagerImpl.h"

#include "ASIO/Post.h"
#include "DVL/ClientImpl.h"
#include "Log/Log.h"
#include "ZWT/PKT/RoomPackets.h"

#include <vector>

namespace DVL {

bool ChatManagerImpl::KeyOrder::operator()(const UserChatID& a, const UserChatID& b) const noexcept
{
    // Two keys are the same chat only if owner and both halves match, so one room seen by two
    // accounts has two entries, and the entries of one owner lie side by side.
    if (a.owner != b.owner)
        return a.owner < b.owner;
    if (a.chat.first() != b.chat.first())
        return a.chat.first() < b.chat.first();
    return a.chat.second() < b.chat.second();
}

ChatManagerImpl::ChatManagerImpl(ClientImpl& client) : m_client(client) {}

ChatManagerImpl::~ChatManagerImpl()
{
    clear();
}

template <class Chat>
RefObj::Ptr<Chat> ChatManagerImpl::find(const UserChatID& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_chats.find(key);
    if (it == m_chats.end())
        return nullptr;
    Chat* chat = dynamic_cast<Chat*>(it->second.get());
    // The reference is added while the table is still locked; after unlocking, a removal on
    // another thread could free the chat first. The Ptr built below takes over this reference, and
    // is null when the chat is of the other kind.
    if (chat)
        chat->addRef();
    return RefObj::Ptr<Chat>(chat);
}

ChatManagerImpl::ChatPtr ChatManagerImpl::getChat(const UserChatID& key) const
{
    return find<BaseChatImpl>(key);
}

ChatManagerImpl::GroupPtr ChatManagerImpl::findGroupChat(const UserChatID& key) const
{
    return find<GroupChatImpl>(key);
}

ChatManagerImpl::PrivatePtr ChatManagerImpl::findPrivateChat(const UserChatID& key) const
{
    return find<PrivateChatImpl>(key);
}

size_t ChatManagerImpl::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chats.size();
}

template <class Chat>
RefObj::Ptr<Chat> ChatManagerImpl::getOrCreate(const UserChatID& key, uint32_t channel, uint32_t tag)
{
    // One look-up: a chat removed between two would pass for one of the
    // other kind.
    if (ChatPtr known = getChat(key)) {
        // For a known chat the channel and tag arguments are ignored; it keeps those it was made
        // with.
        Chat* chat = dynamic_cast<Chat*>(known.get());
        if (chat)
            chat->addRef();
        return RefObj::Ptr<Chat>(chat);
    }
    // Made outside the lock; only this thread inserts, so nobody can have
    // registered the key meanwhile (a removal does not matter).
    RefObj::Ptr<Chat> made(new Chat(m_client, key, channel, tag));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chats.try_emplace(key, made);
    return made;
}

ChatManagerImpl::GroupPtr ChatManagerImpl::getOrCreateGroupChat(const UserChatID& key, uint32_t channel, uint32_t tag)
{
    return getOrCreate<GroupChatImpl>(key, channel, tag);
}

ChatManagerImpl::PrivatePtr ChatManagerImpl::getOrCreatePrivateChat(const UserChatID& key, uint32_t channel,
                                                                    uint32_t tag)
{
    return getOrCreate<PrivateChatImpl>(key, channel, tag);
}

void ChatManagerImpl::removeChat(const UserChatID& key)
{
    // Declared outside the locked scope so that the table's reference, possibly the last, is let
    // go after the mutex is freed and the chat's destructor does not run under it.
    ChatPtr removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_chats.find(key);
        if (it == m_chats.end())
            return;
        removed = std::move(it->second);
        m_chats.erase(it);
    }
    removed->markDropped();
}

void ChatManagerImpl::clear()
{
    std::map<UserChatID, ChatPtr, KeyOrder> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap empties the table in one short step, so other threads find no chats while the
        // old ones are being marked.
        removed.swap(m_chats);
    }
    // Released outside the lock: a chat's last reference may go here.
    for (auto& [key, chat] : removed)
        chat->markDropped();
}

void ChatManagerImpl::onLeaveFromGroupChat(BaseChatImpl& chat)
{
    ChatPtr removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_chats.find(chat.id());
        // The pointer is compared as well as the key: if the chat was dropped and a new one
        // registered under the same id, the new one must stay. Unlike removeChat, this does not
        // call markDropped, so remaining handles go on sending the old tag.
        if (it != m_chats.end() && it->second.get() == &chat) {
            removed = std::move(it->second);
            m_chats.erase(it);
        }
    }
    if (!removed)
        LOG(Log::PNC, "DVL::ChatManagerImpl::onLeaveFromGroupChat(%p) chat %s not found", static_cast<void*>(&chat),
            chat.logName().c_str());
}

bool ChatManagerImpl::applyRoomLaunch(const UserChatID& key, uint32_t channel, const ZWT::PKT::RoomLaunch& packet,
                                      RoomRecord& room)
{
    const GroupPtr chat = getOrCreateGroupChat(key, channel, packet.chatTag());
    if (!chat) {
        LOG(Log::PNC, "DVL:: RoomLaunch for private chat %s ignored", key.toLogString().c_str());
        return false;
    }
    // On both false results room.subject is left as the caller passed it.
    if (!chat->applyLaunch(packet))
        return false;
    room.subject = chat->subject();
    return true;
}

void ChatManagerImpl::applyRoomUpdate(const RoomRecord& room)
{
    if (const GroupPtr chat = findGroupChat(room.chat))
        chat->applyUpdate(room);
}

void ChatManagerImpl::applyJoin(const MembershipRecord& join)
{
    if (const GroupPtr chat = findGroupChat(join.chat))
        chat->applyJoin(join);
}

void ChatManagerImpl::applyKickOrLeave(const MembershipRecord& change)
{
    const GroupPtr chat = findGroupChat(change.chat);
    if (!chat || !chat->applyKickOrLeave(change))
        return;
    // The account that sees the chat is no longer in it.
    if (change.member != change.chat.owner)
        return;
    // The closure is empty on purpose: it carries a counted reference, so the chat lives on until
    // the network thread has run it, even once the table and this method have let go.
    ASIO::postTo(m_client.io(), chat, [](GroupChatImpl&) {});
    onLeaveFromGroupChat(*chat);
}

void ChatManagerImpl::applyGuest(const UserChatID& key, const GuestInfo& guest, bool leave)
{
    const ChatPtr chat = getChat(key);
    if (!chat)
        return;
    if (leave)
        chat->removeGuests(guest.uid);
    else
        chat->addGuest(guest);
}

} // namespace DVL
