#pragma once
// RoboUsersList: the persona's users list; its user factory makes RoboUsers,
// model users that keep the live-user counter of the memory report
// (robo_users).
//
// Thread: UI. Ownership: reference counted; the persona holds the list, the
// list its users.

#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Chats/AUsersList.h"

class RoboUser : public DVL::UI::AUser
{
public:
    RoboUser(DVL::UI::AUserInfo* info, DVL::UI::NetClient* netClient, uint64_t ownerId);
    ~RoboUser() override;
};

class RoboUsersList : public DVL::UI::AUsersList
{
public:
    using AUsersList::AUsersList;

protected:
    DVL::UI::AUser* createUser(DVL::UI::AUserInfo* info, DVL::UI::NetClient* netClient) override;
};
