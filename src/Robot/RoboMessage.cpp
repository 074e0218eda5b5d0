/*
 * Counts the RoboMessage objects alive, up in the constructor, down in the destructor.
 */
#include "Robot/RoboMessage.h"

#include "App/LiveObjects.h"

RoboMessage::RoboMessage(const DVL::UI::MessageInfo& info) : DVL::UI::AMessage(info)
{
    LiveObjects::roboMessages.fetch_add(1);
}

RoboMessage::~RoboMessage()
{
    LiveObjects::roboMessages.fetch_sub(1);
}
