#pragma once
// RoboMessage: the robot's message object, made by its chats' message
// factory; it adds nothing to the model's message but the live-message
// counter of the memory report (robo_messages).
//
// Thread: UI. Ownership: reference counted, as every model message.

#include "DVL/UI/Chats/AMessage.h"

class RoboMessage : public DVL::UI::AMessage
{
public:
    explicit RoboMessage(const DVL::UI::MessageInfo& info);
    ~RoboMessage() override;
};
