// AChatsList: private chats, phone chats, new group chats and the
// assistant chat, which stays out of the recent order.
#include "DVL/UI/Chats/AChatsList.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/PhoneUID.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

AChatsList::AChatsList(NetClient& netClient) : BaseChatsList(netClient) {}

AChatsList::~AChatsList() = default;

// The id is built from the owner and the peer, so repeated calls for one peer look up the same
// chat. An existing on-demand chat loses that flag because it is now asked for explicitly; touch
// affects only a chat created here.
AChat* AChatsList::findOrCreatePrivateChat(uint64_t peer, bool touch)
{
    ASSERT_ON(uiThread());
    const ZWT::ChatID id = ZWT::ChatID::privateChat(ownerAccount(), peer);
    if (AChat* found = findChat(id)) {
        if (found->info()->isOnDemand())
            removeOnDemandFlag(found);
        return found;
    }
    RefObj::Ptr<AChatInfo> info(createChatInfo(id, 0));
    if (touch)
        info->touch(newestActivity().value() + kNewChatLead, false, nullptr);
    info->uiListWord = 16;
    return syncChatInfo(info.get());
}

AChat* AChatsList::findOrCreatePhoneChat(const std::string& number)
{
    ASSERT_ON(uiThread());
    return findOrCreatePrivateChat(DVL::phoneToUID(Utils::EString(number)), true);
}

AChat* AChatsList::createGroupChat(const std::set<uint64_t>& members, const std::string& title, AChat* sourceChat)
{
    ASSERT_ON(uiThread());
    NewChatInfo description;
    description.members = members;
    description.title = title;
    description.sourceChat = sourceChat;
    description.kind = 2;
    return newChat(description);
}

// Sole place that sets m_assistant. Returning before the base call is what keeps this chat out of
// the recent order.
void AChatsList::placeChat(AChat* chat)
{
    ASSERT_ON(uiThread());
    if (isSystemChat(chat)) {
        LOG(Log::DBG, "DVL::UI::AChatsList[%p] assign assistant chat to %p", static_cast<void*>(this),
            static_cast<void*>(chat));
        m_assistant = chat;
        return;
    }
    BaseChatsList::placeChat(chat);
}

// The assistant chat was never placed by the base list, so it must not be moved there either.
void AChatsList::updateChatPosition(AChat* chat)
{
    ASSERT_ON(uiThread());
    if (!isSystemChat(chat))
        BaseChatsList::updateChatPosition(chat);
}

AChat* AChatsList::getAssistantChat()
{
    ASSERT_ON(uiThread());
    if (m_assistant)
        return m_assistant;
    if ((netClient().flags() & 0x2) == 0) {
        LOG(Log::PNC, "DVL::UI:: try get assistant chat without assistant chat flag");
        return nullptr;
    }
    // The result is dropped on purpose: m_assistant is filled by placeChat() when the chat gets
    // placed, and the return below is still null if that didn't happen.
    findOrCreatePrivateChat(0, true);
    return m_assistant;
}

void AChatsList::reloadAssistantChat()
{
    ASSERT_ON(uiThread());
    // May create the chat first. The posted work gets the chat's id, not its pointer, so it
    // doesn't rely on the chat object.
    if (AChat* chat = getAssistantChat())
        postToNet(chat, [](NetClient& bridge, const UserChatID& id) { bridge.io_refreshChat(id); });
}

} // namespace DVL::UI
