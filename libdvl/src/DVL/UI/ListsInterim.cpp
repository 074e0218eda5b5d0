// Interim bodies of the users and chats lists: they link and keep what the
// client model core relied on until the real ones land.
#include "DVL/UI/AChat.h"
#include "DVL/UI/AChatInfo.h"
#include "DVL/UI/AChatsList.h"
#include "DVL/UI/AGuestInfo.h"
#include "DVL/UI/AMember.h"
#include "DVL/UI/AUser.h"
#include "DVL/UI/AUserInfo.h"
#include "DVL/UI/AUsersList.h"
#include "DVL/UI/NetClient.h"
#include "DVL/ContactStatus.h"
#include "DVL/UI/ModelStandIns.h"

namespace DVL::UI {


BaseChatsList::BaseChatsList(NetClient& netClient)
    : m_netClient(&netClient), m_after(&BaseChatsList::isAfterDefault), m_before(&BaseChatsList::isBeforeDefault)
{
    // Setting m_netClient from a plain address adds no reference, so the count is raised by hand
    // here.
    netClient.addRef();
}
BaseChatsList::~BaseChatsList() = default;
AChat* BaseChatsList::findChat(const ZWT::ChatID& id) const
{
    // The pointer handed out is plain and carries no reference, so a caller who keeps it beyond
    // the life of the map entry must take one.
    auto it = m_chats.find(id);
    return it == m_chats.end() ? nullptr : it->second.get();
}
// Finds a chat the list holds; making one waits for the chat factory.
AChat* BaseChatsList::findOrCreateChat(const ZWT::ChatID& id, bool) { return findChat(id); }
AChat* BaseChatsList::findOrCreateChat(const std::string&, bool) { return nullptr; }
AChat* BaseChatsList::syncChatInfo(AChatInfo* info)
{
    // A later sync of the same chat replaces the held info, while m_infoSyncs still goes up. The
    // null result means that the caller gets no chat from a sync.
    m_infos[info->chat()] = info;
    ++m_infoSyncs;
    return nullptr;
}
AChatInfo* BaseChatsList::chatInfo(const UserChatID& chat) const
{
    auto it = m_infos.find(chat);
    return it == m_infos.end() ? nullptr : it->second.get();
}
bool BaseChatsList::touchChat(const UserChatID& chat, uint64_t time)
{
    // A chat without a held info is refused before anything is noted. A touch at time 1700 adds
    // "touch 1700" to chatEvents.
    AChatInfo* info = chatInfo(chat);
    if (!info)
        return false;
    info->touch(time, false, nullptr);
    chatEvents.push_back("touch " + std::to_string(time));
    return true;
}
bool BaseChatsList::dropChat(const UserChatID& chat)
{
    // Just the info goes. An entry in m_chats stays, so findChat can still return the chat after a
    // drop.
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
    // The old entry of this guest id goes first, so that an update replaces it instead of listing
    // the guest twice.
    info->dropGuest(guest.guestId());
    info->addGuestEntry(guest);
    chatEvents.push_back("guest " + std::to_string(guest.guestId()) + " " + guest.firstText());
    return true;
}
bool BaseChatsList::setMemberMRS(const UserChatID& chat, uint64_t uid, uint64_t value, uint64_t time)
{
    if (!chatInfo(chat))
        return false;
    // The value is kept only in this text: uid 5, value 2 and time 100 give "mrs 5 2 100".
    chatEvents.push_back("mrs " + std::to_string(uid) + " " + std::to_string(value) + " " + std::to_string(time));
    return true;
}
void BaseChatsList::registerChat(AChat* chat)
{
    // A Ptr made from a plain pointer takes over a reference instead of adding one. The addRef
    // below makes up for it, so the caller's own reference survives when held goes out of scope.
    RefObj::Ptr<AChat> held(chat);
    chat->addRef();
    m_chats[chat->info()->chat().chat] = held;
    m_notStarted.erase(chat->info()->record().uuid);
}
// The removal itself waits for the list's drop of a chat.
void BaseChatsList::onChatRemoveEvent(const ZWT::ChatID&, ZWT::Timestamp) {}
void BaseChatsList::onOwnerReady() {}
void BaseChatsList::onOwnerDisconnected() {}
void BaseChatsList::placeChat(AChat*) {}
AChatInfo* BaseChatsList::createChatInfo(const ZWT::ChatID&, uint32_t) { return nullptr; }
void BaseChatsList::onRecentLoaded(uint32_t) {}
void BaseChatsList::onRecentLoadFailed(uint32_t, const std::string&) {}

AChatsList::AChatsList(NetClient& netClient) : BaseChatsList(netClient) {}
AChatsList::~AChatsList() = default;
AChat* AChatsList::findOrCreatePrivateChat(uint64_t, bool) { return nullptr; }
AChat* AChatsList::createGroupChat(const std::set<uint64_t>&, const std::string&, AChat*) { return nullptr; }
void AChatsList::placeChat(AChat* chat) { BaseChatsList::placeChat(chat); }
void AChatsList::updateChatPosition(AChat* chat) { BaseChatsList::updateChatPosition(chat); }

} // namespace DVL::UI
