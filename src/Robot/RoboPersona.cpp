/*
 * Supplies the robot's own parts of one account: factories that return newly made lists and
 * managers, and the account's phone number. Constructor and destructor move the live-object
 * counter by one each way, so it follows the personas in existence. The factories and ownNumber
 * must run on the UI thread that the net client names for this persona's client number.
 */
#include "Robot/RoboPersona.h"

#include "ASIO/ThreadCheck.h"
#include "App/LiveObjects.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/PersonaProfile.h"
#include "Log/Log.h"
#include "Robot/RoboChatsList.h"
#include "Robot/RoboContactsList.h"
#include "Robot/RoboMeetingsManager.h"
#include "Robot/RoboUsersList.h"

RoboPersona::RoboPersona(DVL::UI::NetClient& netClient, uint64_t account, RoboClient* client)
    : DVL::UI::APersona(netClient, account), m_client(client)
{
    LiveObjects::roboPersonas.fetch_add(1);
    LOG(Log::MA1, "RoboPersona[%p]::RoboPersona(%lu)", static_cast<void*>(this), account);
}

RoboPersona::~RoboPersona()
{
    LiveObjects::roboPersonas.fetch_sub(1);
    LOG(Log::MA1, "RoboPersona[%p]::~RoboPersona()", static_cast<void*>(this));
}

std::string RoboPersona::ownNumber() const
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    // Without a profile the result is an empty string, so callers must be ready for no number.
    const DVL::UI::PersonaProfile* p = profile();
    if (!p)
        return {};
    const DVL::UI::PersonaProfileInfo& info = p->info();
    // With two numbers, index 1 gives the second one, while -1 or 2 falls through to
    // defaultNumber.
    if (info.defaultIndex >= 0 && static_cast<size_t>(info.defaultIndex) < info.numbers.size())
        return info.numbers[static_cast<size_t>(info.defaultIndex)].number;
    return info.defaultNumber;
}

DVL::UI::AUsersList* RoboPersona::createUsersList()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    return new RoboUsersList(netClient(), clientNumber());
}

DVL::UI::BaseChatsList* RoboPersona::createChatsList()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    return new RoboChatsList(netClient(), this, m_client);
}

DVL::UI::AContactsList* RoboPersona::createContactsList()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    return new RoboContactsList(netClient(), this);
}

DVL::UI::AMeetingsManager* RoboPersona::createMeetingsManager()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    return new RoboMeetingsManager(this);
}
