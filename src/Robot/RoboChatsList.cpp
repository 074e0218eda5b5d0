/*
 * Builds the persona's chats as RoboChat objects and settles a chat's queued history searches when
 * the list drops it.
 */
#include "Robot/RoboChatsList.h"

#include "ASIO/ThreadCheck.h"
#include "Robot/RoboChat.h"
#include "Robot/RoboPersona.h"

RoboChatsList::RoboChatsList(DVL::UI::NetClient& netClient, RoboPersona* persona, RoboClient* client)
    : DVL::UI::AChatsList(netClient), m_persona(persona), m_client(client)
{
}

RoboChatsList::~RoboChatsList() = default;

DVL::UI::AChat* RoboChatsList::createChat(DVL::UI::AChatInfo* info)
{
    ASSERT_ON(uiThread());
    return new RoboChat(info, m_persona, m_client);
}

void RoboChatsList::onChatDropped(DVL::UI::AChat* chat)
{
    ASSERT_ON(uiThread());
    // The cast is unchecked and relies on createChat returning nothing but RoboChat.
    static_cast<RoboChat*>(chat)->letGo(RoboChat::kChatLetGo);
}
