// The users and chats lists' reception of object info copies, as the
// stand-in lists keep them until the chats subsystem replaces them.
#include "DVL/UI/AChatInfo.h"
#include "DVL/UI/AGuestInfo.h"
#include "DVL/UI/AUserInfo.h"
#include "DVL/UI/AChat.h"
#include "DVL/UI/ModelStandIns.h"

#include <string>

namespace DVL::UI {

AUsersList::AUsersList(NetClient&, uint32_t clientNumber) : m_clientNumber(clientNumber) {}

AUsersList::~AUsersList() = default;

BaseChatsList::BaseChatsList() = default;

BaseChatsList::~BaseChatsList() = default;

// Keeps the newest copy per uid: a second sync for the same uid replaces the first but still
// raises the counter.
void AUsersList::syncUserInfo(AUserInfo& info)
{
    // This reference is the one the map's pointer takes over through attach.
    info.addRef();
    m_infos[info.uid()].attach(&info);
    ++m_infoSyncs;
}

// Null until an info for uid was synced. The pointer is borrowed, so a caller that keeps it past
// the next sync needs its own reference.
AUserInfo* AUsersList::userInfo(uint64_t uid) const
{
    auto it = m_infos.find(uid);
    return it == m_infos.end() ? nullptr : it->second.get();
}

void BaseChatsList::syncChatInfo(AChatInfo& info)
{
    info.addRef();
    m_infos[info.chat()].attach(&info);
    ++m_infoSyncs;
}

AChatInfo* BaseChatsList::chatInfo(const UserChatID& chat) const
{
    auto it = m_infos.find(chat);
    return it == m_infos.end() ? nullptr : it->second.get();
}

// Needs a synced info, unlike the overload taking an AChat. With time 5 it records "touch 5",
// without the chat id.
bool BaseChatsList::touchChat(const UserChatID& chat, uint64_t time)
{
    AChatInfo* info = chatInfo(chat);
    if (!info)
        return false;
    info->touch(time, false, nullptr);
    chatEvents.push_back("touch " + std::to_string(time));
    return true;
}

AChat* BaseChatsList::findChat(const UserChatID& chat) const
{
    auto it = m_chats.find(chat);
    return it == m_chats.end() ? nullptr : it->second.get();
}

void BaseChatsList::registerChat(AChat* chat) { m_chats[chat->id()] = chat; }

// Records the event alone, with the chat id before the time; neither m_infos nor m_chats is
// consulted.
void BaseChatsList::touchChat(AChat& chat, uint64_t time)
{
    chatEvents.push_back("touch " + chat.id().toLogString() + " " + std::to_string(time));
}

bool BaseChatsList::dropChat(const UserChatID& chat)
{
    // erase returns how many entries went, so 0 means an unknown chat and no event. An entry in
    // m_chats stays.
    if (m_infos.erase(chat) == 0)
        return false;
    chatEvents.push_back("drop");
    return true;
}

bool BaseChatsList::updateGuest(const UserChatID& chat, AGuestInfo& guest)
{
    AChatInfo* info = chatInfo(chat);
    if (!info)
        return false;
    // The entry with this guest id is dropped before the new one is added, so the update replaces
    // it.
    info->dropGuest(guest.guestId());
    info->addGuestEntry(guest);
    chatEvents.push_back("guest " + std::to_string(guest.guestId()) + " " + guest.firstText());
    return true;
}

// The info is only checked for presence; the values go to chatEvents alone, so uid 7, value 3 and
// time 9 give "mrs 7 3 9".
bool BaseChatsList::setMemberMRS(const UserChatID& chat, uint64_t uid, uint64_t value, uint64_t time)
{
    if (!chatInfo(chat))
        return false;
    chatEvents.push_back("mrs " + std::to_string(uid) + " " + std::to_string(value) + " " + std::to_string(time));
    return true;
}

} // namespace DVL::UI
