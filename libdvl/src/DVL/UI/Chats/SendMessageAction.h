#pragma once
// DVL::UI::SendMessageAction: sends one outgoing message, or sends it again
// as an edit once it has its server time, until the service has
// acknowledged exactly the text and meta the message holds. The answer
// approves the pending message in the chat's store, restarts the action
// when the message was edited meanwhile, or reports the failure.
//
// Thread: UI thread. Ownership: as every chat action (ChatAction.h); it
// holds its message.

#include "DVL/UI/Chats/ChatAction.h"
#include "Utils/SharedString.h"

namespace DVL::UI {

class SendMessageAction : public ChatMessageAction
{
public:
    static const char NAME[];

    SendMessageAction(AChat* chat, AMessage* message);

    void doExec(BaseChat& core) override;
    bool approveByHistory(const MessageInfo& message) override;

private:
    void onStatus(const ProgressStatus& status);
    void onFailed(const ProgressStatus& status);

    // The message's texts as last handed to the core.
    Utils::SharedString m_sentText;
    Utils::SharedString m_sentMeta;
    Utils::SharedString m_sentAppMeta;
};

} // namespace DVL::UI
