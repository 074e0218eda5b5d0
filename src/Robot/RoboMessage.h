#pragma once
// RoboMessage: the robot's message object, made by its chats' message
// factory. Besides the live-message counter of the memory report
// (robo_messages) it keeps, for a message the robot sent, the context id of
// the SEND-MESSAGE that sent it and whether that command asked to wait, so
// that the message's own confirmation reaches that command's channel
// whatever other commands named the chat in between, whether the failure
// of its attachment upload has been reported (the upload tells of one
// failure more than once), and whether the session's end has answered it
// (reported it failed while its confirmation was out: a later report of the
// message would be a second answer, and goes nowhere).
//
// Thread: UI. Ownership: reference counted, as every model message.

#include "DVL/UI/Chats/AMessage.h"

#include <cstdint>

class RoboMessage : public DVL::UI::AMessage
{
public:
    explicit RoboMessage(const DVL::UI::MessageInfo& info);
    ~RoboMessage() override;

    // The sending command's context id (0: none, or not sent by a command).
    uint32_t contextId() const noexcept { return m_contextId; }
    void setSender(uint32_t contextId, bool wait) noexcept
    {
        m_contextId = contextId;
        m_wait = wait;
    }
    // Whether the confirmation goes to the sender's channel: true once, for
    // the first confirmation after a send that asked to wait.
    bool takeWait() noexcept
    {
        const bool wait = m_wait;
        m_wait = false;
        return wait;
    }
    bool answeredAtSessionEnd() const noexcept { return m_answeredAtSessionEnd; }
    void setAnsweredAtSessionEnd() noexcept { m_answeredAtSessionEnd = true; }
    bool uploadFailureReported() const noexcept { return m_uploadFailureReported; }
    void setUploadFailureReported() noexcept { m_uploadFailureReported = true; }

private:
    uint32_t m_contextId = 0;
    bool m_wait = false;
    bool m_uploadFailureReported = false;
    bool m_answeredAtSessionEnd = false;
};
