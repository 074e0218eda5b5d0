/*
 * Makes and removes the placeholder for a voice message from two events that may come in either
 * order: the chat becoming known and the first frame being queued. Each event sets its part of the
 * state and calls createPendingMessage, which does nothing until all parts are there. The
 * network-thread entry points only post, so this state is touched on the UI thread alone.
 */
#include "DVL/UI/Attachments/VoiceMessageObserver.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/MessageInfo.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Utils/SharedString.h"

namespace DVL::UI {

VoiceMessageObserver::VoiceMessageObserver(NetClient& netClient, uint32_t mode)
    : m_netClient(retain(&netClient)), m_mode(mode)
{
}

VoiceMessageObserver::~VoiceMessageObserver() = default;

void VoiceMessageObserver::setChat(AChat& chat, bool pendingWanted)
{
    ASSERT_ON(m_netClient->uiThread());
    // Made before createPendingMessage, which puts it into the message; the start request later
    // sends the same UUID.
    m_uuid = m_netClient->makeUUIDBuffer();
    m_wanted = pendingWanted;
    m_chat = retain(&chat);
    createPendingMessage();
}

void VoiceMessageObserver::io_onPCMStarted()
{
    RefObj::Ptr<VoiceMessageObserver> self = retain(this);
    m_netClient->io_safePost2UI1([self](NetClient&, uint32_t) { self->onPCMStarted(); });
}

void VoiceMessageObserver::io_cancel()
{
    RefObj::Ptr<VoiceMessageObserver> self = retain(this);
    m_netClient->io_safePost2UI1([self](NetClient&, uint32_t) { self->onCancel(); });
}

void VoiceMessageObserver::onPCMStarted()
{
    m_started = true;
    createPendingMessage();
}

void VoiceMessageObserver::createPendingMessage()
{
    ASSERT_ON(m_netClient->uiThread());
    // An existing m_message also ends it here, so repeated events do not add a second placeholder.
    if (!m_started || !m_wanted || !m_chat || m_message)
        return;
    LOG(Log::DBG, "DVL::UI create pending voice message [%s] for chat %s mode: %u", m_uuid.c_str(),
        m_chat->logName().c_str(), m_mode);
    MessageInfo info;
    info.chat = m_chat.get();
    info.kind = MessageInfo::MESSAGE;
    info.sender = m_chat->persona()->account();
    info.text = kText;
    info.uuid = m_uuid;
    AMessage* message = m_chat->messages().addOutgoingMessage(info, false);
    if (!message)
        return;
    m_message = retain(message);
    Utils::SharedString meta;
    // The size leaves out the terminating zero of the literal.
    meta.assign(kPendingMeta, static_cast<int32_t>(sizeof(kPendingMeta) - 1));
    message->setMeta(meta);
    message->setUuid(m_uuid);
    m_chat->onNewMessage(message, false);
}

void VoiceMessageObserver::onCancel()
{
    // With both flags down, a start step that arrives after the cancel makes no message.
    m_started = m_wanted = false;
    // The reference is moved out, so a second cancel finds nothing to remove.
    RefObj::Ptr<AMessage> message = std::move(m_message);
    if (message && message->isPending() && m_chat)
        m_chat->messages().removeFailedMessage(*message);
}

} // namespace DVL::UI
