#pragma once
// RoboPersona: one account of the robot client (0 is the main account).
// Its factories make the robot's users list, chats list, contacts list and
// meetings manager; it counts itself in robo_personas of the memory report.
//
// Thread: UI. Ownership: reference counted, held by its client; the client
// pointer is plain (the client outlives its personas).

#include "DVL/UI/Client/APersona.h"

#include <cstdint>
#include <string>

class RoboClient;

class RoboPersona : public DVL::UI::APersona
{
public:
    RoboPersona(DVL::UI::NetClient& netClient, uint64_t account, RoboClient* client);
    ~RoboPersona() override;

    RoboClient* client() const noexcept { return m_client; }
    // The number at the profile's selected index when that index is valid,
    // else the profile's default number.
    std::string ownNumber() const;

protected:
    DVL::UI::AUsersList* createUsersList() override;
    DVL::UI::BaseChatsList* createChatsList() override;
    DVL::UI::AContactsList* createContactsList() override;
    DVL::UI::AMeetingsManager* createMeetingsManager() override;

private:
    RoboClient* const m_client;
};
