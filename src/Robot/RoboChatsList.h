#pragma once
// RoboChatsList: the persona's chats list; its chat factory makes RoboChats
// for the persona and the client. A chat the list drops answers its waiting
// history searches first.
//
// Thread: UI. Ownership: reference counted; the persona holds it.

#include "DVL/UI/Chats/AChatsList.h"

class RoboClient;
class RoboPersona;

class RoboChatsList : public DVL::UI::AChatsList
{
public:
    RoboChatsList(DVL::UI::NetClient& netClient, RoboPersona* persona, RoboClient* client);
    ~RoboChatsList() override;

    DVL::UI::AChat* createChat(DVL::UI::AChatInfo* info) override;
    void onChatDropped(DVL::UI::AChat* chat) override;

private:
    RoboPersona* const m_persona;
    RoboClient* const m_client;
};
