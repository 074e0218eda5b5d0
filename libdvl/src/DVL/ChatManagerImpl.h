#pragma once
// DVL::ChatManagerImpl: the registry of the private and group chats the
// session knows, keyed by user chat id (owner uid, then the chat id's two
// halves). Received chat packets are applied here to their chats before the
// listener hears of them; DVL::Client::getChat and dropChat read and shrink
// the table from the application's threads.
//
// Look-ups hand out counted references, never bare pointers: a chat that
// another thread drops meanwhile stays alive until its user lets go.
//
// Thread: the network thread applies packets and creates chats (the only
// inserter); look-ups and removals may come from any thread. The table
// mutex guards the map only and is never held together with a chat's mutex.
// Ownership: owned by DVL::ClientImpl; the table holds one reference of
// each chat.

#include "DVL/GroupChatImpl.h"
#include "DVL/GuestInfo.h"
#include "DVL/ListenerRecords.h"
#include "DVL/PrivateChatImpl.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace ZWT::PKT {
class RoomLaunch;
} // namespace ZWT::PKT

namespace DVL {

class ClientImpl;

class ChatManagerImpl
{
public:
    using ChatPtr = RefObj::Ptr<BaseChatImpl>;
    using GroupPtr = RefObj::Ptr<GroupChatImpl>;
    using PrivatePtr = RefObj::Ptr<PrivateChatImpl>;

    // Owner uid first, then the chat id halves, each as unsigned 64 bits.
    struct KeyOrder
    {
        bool operator()(const UserChatID& a, const UserChatID& b) const noexcept;
    };

    explicit ChatManagerImpl(ClientImpl& client);
    ~ChatManagerImpl();
    ChatManagerImpl(const ChatManagerImpl&) = delete;
    ChatManagerImpl& operator=(const ChatManagerImpl&) = delete;

    // Any thread: the chat (of that kind), or null.
    ChatPtr getChat(const UserChatID& key) const;
    GroupPtr findGroupChat(const UserChatID& key) const;
    PrivatePtr findPrivateChat(const UserChatID& key) const;
    size_t size() const;

    // Network thread: the chat of that kind under the key, made and
    // registered when the key is new; null when the key holds the other kind.
    GroupPtr getOrCreateGroupChat(const UserChatID& key, uint32_t channel, uint32_t tag);
    PrivatePtr getOrCreatePrivateChat(const UserChatID& key, uint32_t channel, uint32_t tag);

    // Any thread: forgets one chat, whose handles now send the unknown tag;
    // an unknown key changes nothing.
    void removeChat(const UserChatID& key);
    // Forgets every chat the same way (the session ended).
    void clear();
    // The own account left the room: forgets it (tag kept).
    void onLeaveFromGroupChat(BaseChatImpl& chat);

    // Network thread, from the packet processors and history replies.
    // A live RoomLaunch applied to its group chat (made when new); whether
    // it changed the chat. room.subject is filled with the chat's subject.
    bool applyRoomLaunch(const UserChatID& key, uint32_t channel, const ZWT::PKT::RoomLaunch& packet,
                         RoomRecord& room);
    void applyRoomUpdate(const RoomRecord& room);
    void applyJoin(const MembershipRecord& join);
    // Removing the own account ends the chat for this client.
    void applyKickOrLeave(const MembershipRecord& change);
    void applyGuest(const UserChatID& key, const GuestInfo& guest, bool leave);

private:
    template <class Chat>
    RefObj::Ptr<Chat> find(const UserChatID& key) const;
    template <class Chat>
    RefObj::Ptr<Chat> getOrCreate(const UserChatID& key, uint32_t channel, uint32_t tag);

    ClientImpl& m_client;
    mutable std::mutex m_mutex;
    std::map<UserChatID, ChatPtr, KeyOrder> m_chats;
};

} // namespace DVL
