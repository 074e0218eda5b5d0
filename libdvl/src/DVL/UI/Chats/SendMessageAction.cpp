#include "DVL/UI/Chats/SendMessageAction.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/BaseChat.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/BaseChatsList.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/ScheduledMessages.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Utils/functions.h"

#include <string>

namespace DVL::UI {

const char SendMessageAction::NAME[] = "SendMessageAction";

SendMessageAction::SendMessageAction(AChat* chat, AMessage* message) : ChatMessageAction(chat, NAME, message) {}

void SendMessageAction::doExec(BaseChat& core)
{
    ASSERT_ON(uiThread());
    AMessage& m = *message();
    m_sentText = m.text();
    m_sentMeta = m.meta();
    m_sentAppMeta = m.appMeta();
    RefObj::Ptr<ChatMessage> out(new ChatMessage);
    m.fillCoreMessage(*out, false);
    // Grown on its way (an edit, a session attribute): the service would
    // close the connection on it every time it came.
    if (const std::string why = core.tooLargeToSend(*out); !why.empty()) {
        giveUp(why);
        return;
    }
    const uint32_t number = statusCallback([this](const ProgressStatus& status) { onStatus(status); });
    core.sendMessage(*out, number);
}

void SendMessageAction::onStatus(const ProgressStatus& status)
{
    if (status.status != ProgressStatus::SUCCESS) {
        onFailed(status);
        return;
    }
    AChat* owner = chat();
    AMessage& m = *message();
    if (m.scheduledTime() == 0) {
        if (AClient* client = owner->netClient()->client())
            if (BaseChatsList* list = client->findChatsList(owner->id()))
                list->touchChat(owner, status.time);
        onAcknowledged(status.time);
    } else if (ScheduledMessageManager* scheduled = scheduledMessagesOf(owner->persona())) {
        scheduled->onSent(m, m.isPending() ? status.time : m.id());
    }
    if (!chat())
        return;
    if (m_sentText == m.text() && m_sentMeta == m.meta()) {
        LOG(Log::DBG, "DVL::UI send/edit message completed");
        complete();
        return;
    }
    // Edited while on its way: it goes again, now as an edit of the message.
    LOG(Log::DBG, "DVL::UI send/edit message incomplete, restart action ...");
    restart();
}

void SendMessageAction::onFailed(const ProgressStatus& status)
{
    LOG(Log::FLT, "DVL::UI::SendMessageAction fail, error %u: %s", status.code, status.text.c_str());
    // A request that never had its answer (the connection went) is sent
    // again after the next open, unless the connection closed on it too
    // often; a refusal of the service is final. Both are reported, so that
    // whoever waits for the send hears of it.
    std::string reason;
    if (!isRefusal(status)) {
        if (!closedOnTooOften(status))
            return;
        reason = closedOnReason();
    } else {
        reason = refusalReason(status);
    }
    RefObj::Ptr<ChatAction> keep(this);
    addRef();
    onRefused(status.code, reason);
    complete();
}

bool SendMessageAction::approveByHistory(const MessageInfo& info)
{
    ASSERT_ON(uiThread());
    AMessage& m = *message();
    if (!m.isPending() || !info.message)
        return false;
    const ChatMessage& h = *info.message;
    if (!h.text40.empty()) {
        if (m.uuid() != std::string(h.text40.c_str(), static_cast<size_t>(h.text40.length())))
            return false;
    } else if (!(m_sentText == h.text) || !(m_sentMeta == h.text16)) {
        return false;
    }
    LOG(Log::DBG, "DVL::UI send message %u.%u approved by history", static_cast<unsigned>(info.id >> 32),
        static_cast<unsigned>(info.id));
    onAcknowledged(info.id);
    return true;
}

} // namespace DVL::UI
