/*
 * Keeps one account's conference chats in a map that is touched only on the thread of the
 * persona's client. Lookups by id come in through getConfChat and findConfChat, while infos from
 * the network side enter through onConfChatInfo, which updates the chat it finds or makes one.
 * Both ways of making a chat end in createConfChat, which yields null unless a subclass overrides
 * it.
 */
#include "DVL/UI/Client/C2Persona.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Client/AccountInfo.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

C2Persona::C2Persona(NetClient& netClient, uint64_t account, uint32_t clientNumber)
    : BasePersona(netClient, account, clientNumber)
{
}

C2Persona::~C2Persona() { m_confChats.clear(); }

AccountInfo* C2Persona::createAccountInfo()
{
    AClient2* client2 = netClient().client2Of(clientNumber());
    return client2 ? client2->createAccountInfo(account(), clientNumber()) : nullptr;
}

AChat* C2Persona::getConfChat(const ZWT::ChatID& chat)
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    auto it = m_confChats.find(chat);
    // A null entry is returned as it stands, so the factory is not asked again here; only
    // onConfChatInfo retries it.
    if (it != m_confChats.end())
        return it->second.get();
    RefObj::Ptr<AChatInfo> info(new AChatInfo(UserChatID{chat, account()}, chat.kind() + 1));
    AChat* made = createConfChat(info.get());
    m_confChats[chat].attach(made);
    return made;
}

AChat* C2Persona::findConfChat(const ZWT::ChatID& chat) const
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    auto it = m_confChats.find(chat);
    return it != m_confChats.end() ? it->second.get() : nullptr;
}

void C2Persona::onConfChatInfo(AChatInfo* info)
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    const ZWT::ChatID& chat = info->chat().chat;
    auto it = m_confChats.find(chat);
    if (it != m_confChats.end() && it->second) {
        it->second->syncChatInfo(info);
        return;
    }
    // An entry without a chat (its factory made none) gets another try.
    AChat* made = createConfChat(info);
    // Leaving before the map is written means a failed attempt adds no entry, and the next info
    // for this chat asks the factory again.
    if (!made) {
        LOG(Log::PNC, "DVL::UI unable create conference chat %s", info->chat().toLogString().c_str());
        return;
    }
    made->initMembers();
    m_confChats[chat].attach(made);
}

} // namespace DVL::UI
