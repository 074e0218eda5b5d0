#pragma once
// RoboMessage: the robot's message object, made by its chats' message
// factory; it adds to the model's message the live-message counter of the
// memory report (robo_messages) and whether the failure of its attachment
// upload has been reported (the upload tells of one failure more than once).
//
// Thread: UI. Ownership: reference counted, as every model message.

#include "DVL/UI/Chats/AMessage.h"

class RoboMessage : public DVL::UI::AMessage
{
public:
    explicit RoboMessage(const DVL::UI::MessageInfo& info);
    ~RoboMessage() override;

    bool uploadFailureReported() const noexcept { return m_uploadFailureReported; }
    void setUploadFailureReported() noexcept { m_uploadFailureReported = true; }

private:
    bool m_uploadFailureReported = false;
};
