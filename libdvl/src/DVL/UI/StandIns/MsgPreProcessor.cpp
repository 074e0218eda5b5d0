/*
 * Holds an outgoing message's links and reports to the chat's store when done. setLinks posts a
 * single finish call to the UI, unless automatic finishing is off, the work was cancelled or there
 * is no client. No previews are loaded or written.
 */
#include "DVL/UI/StandIns/MsgPreProcessor.h"

#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/NetClient.h"

#include <atomic>

namespace DVL {

std::string AppMetaMgr::keepLinkPreviews(const std::string& appMeta, const std::string& oldAppMeta)
{
    return appMeta.empty() ? oldAppMeta : appMeta;
}

std::string AppMetaMgr::dropLinkPreviews(const std::string& appMeta) { return appMeta; }

} // namespace DVL

namespace DVL::UI {

namespace {

std::atomic<bool> s_autoFinish{true};

} // namespace

void MsgPreProcessor::setAutoFinish(bool on) noexcept { s_autoFinish = on; }

MsgPreProcessor::MsgPreProcessor(AChat* chat, AMessage* message) : m_chat(chat), m_message(message)
{
    message->addRef();
}

MsgPreProcessor::~MsgPreProcessor() = default;

void MsgPreProcessor::setLinks(const std::vector<std::string>& links)
{
    m_links = links;
    if (!s_autoFinish || m_posted || !m_chat)
        return;
    AClient* client = m_chat->netClient()->client();
    if (!client)
        return;
    m_posted = true;
    // The posted call owns one reference to this object and one to the chat, so both live until it
    // runs.
    RefObj::Ptr<MsgPreProcessor> self(this);
    addRef();
    RefObj::Ptr<AChat> chat(m_chat);
    m_chat->addRef();
    client->safePostToUI([self, chat] { self->finish(); });
}

void MsgPreProcessor::cancel() { m_chat = nullptr; }

void MsgPreProcessor::apply() {}

void MsgPreProcessor::finish()
{
    // A call posted before cancel still arrives here and then does nothing.
    if (m_chat)
        m_chat->messages().onPreProcessed(*this);
}

} // namespace DVL::UI
