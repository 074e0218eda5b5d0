/*
 * Makes the users of the robot's users list and keeps a count of those alive.
 */
#include "Robot/RoboUsersList.h"

#include "ASIO/ThreadCheck.h"
#include "App/LiveObjects.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"

RoboUser::RoboUser(DVL::UI::AUserInfo* info, DVL::UI::NetClient* netClient, uint64_t ownerId)
    : DVL::UI::AUser(info, netClient, ownerId)
{
    LiveObjects::roboUsers.fetch_add(1);
}

RoboUser::~RoboUser()
{
    LiveObjects::roboUsers.fetch_sub(1);
}

DVL::UI::AUser* RoboUsersList::createUser(DVL::UI::AUserInfo* info, DVL::UI::NetClient* netClient)
{
    ASSERT_ON(this->netClient().uiThread(clientNumber()));
    // A list without an owner gives its users owner id 0, the number the main account has too.
    return new RoboUser(info, netClient, owner() ? owner()->account() : 0);
}
