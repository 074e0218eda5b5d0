#pragma once
// RoboMessage: the robot's message object, made by its chats' message
// factory. Besides the live-message counter of the memory report
// (robo_messages) it keeps, for a message the robot sent, the context id of
// the SEND-MESSAGE that sent it and whether that command asked to wait, so
// that the message's own confirmation reaches that command's channel
// whatever other commands named the chat in between, and whether the
// message has had its one final answer (ChatMessageSent or
// ChatMessageFailed): the first report of it is that answer, whichever
// comes first (the service's confirmation or refusal, the failure of its
// attachment upload, which the upload may tell more than once, or the
// session's end while its confirmation was out); every later report would
// be a second answer, and goes nowhere.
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
    // Whether the report being made is the message's final answer: true
    // for the first report only, which makes the message answered.
    bool takeAnswer() noexcept
    {
        if (m_answer != Answer::Owed)
            return false;
        m_answer = Answer::Given;
        return true;
    }
    // The session's end answered it (its report took the answer first).
    bool answeredAtSessionEnd() const noexcept { return m_answer == Answer::AtSessionEnd; }
    void setAnsweredAtSessionEnd() noexcept { m_answer = Answer::AtSessionEnd; }

private:
    enum class Answer : uint8_t { Owed, Given, AtSessionEnd };

    uint32_t m_contextId = 0;
    bool m_wait = false;
    Answer m_answer = Answer::Owed;
};
