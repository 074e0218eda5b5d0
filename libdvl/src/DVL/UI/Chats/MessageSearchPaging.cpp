/*
 * Holds the steps that a search and its results share: finding the thread to assert on,
 * registering a page's callbacks, and storing a received message once.
 */
#include "DVL/UI/Chats/MessageSearchPaging.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Chats/MessagesHistory.h"
#include "Log/Log.h"

namespace DVL::UI::searchpaging {

const ASIO::OwnerThread& uiThread(const BasePersona& persona) noexcept
{
    return persona.netClient().uiThread(persona.clientNumber());
}

uint32_t registerPage(BasePersona& persona, NetClient::StatusFn onStatus, NetClient::MessageFn onMessage)
{
    return persona.netClient().addProgressCallWithMessages(persona.clientNumber(), std::move(onStatus),
                                                           std::move(onMessage));
}

AMessage* store(MessagesHistory& history, AMessage* made, const char* owner)
{
    if (!made)
        return nullptr;
    // Holds the caller's reference until return, which frees a duplicate; for a stored message,
    // insert adds the history's own.
    RefObj::Ptr<AMessage> message(made);
    // With 30 and 20 stored, id 25 finds 30 and goes behind it, while id 30 finds itself and is a
    // duplicate.
    AMessage* neighbour = history.find(message->id());
    if (neighbour && neighbour->id() == message->id()) {
        LOG(Log::PNC, "%s duplicated message %u.%u found", owner, message->ts(), message->index());
        return nullptr;
    }
    history.insert(message.get(), neighbour);
    return message.get();
}

} // namespace DVL::UI::searchpaging
