#pragma once
// The page plumbing that the message search and its results share: the
// registration of a page's callbacks and the store of a received message
// unless its id is there already.
//
// Thread: UI thread.

#include "DVL/UI/Client/NetClient.h"

#include <cstdint>

namespace DVL::UI {

class AMessage;
class BasePersona;
class MessagesHistory;

namespace searchpaging {

// The UI thread of the persona's client: the thread of its searches.
const ASIO::OwnerThread& uiThread(const BasePersona& persona) noexcept;

// Registers the callbacks of a page for the persona's client and returns
// the request number. A page sent again keeps the registration of its
// earlier request until that request's answer has come: unregistered, the
// answer's messages would be taken for live chat messages. The callbacks
// tell the answers of a replaced page from the current one's.
uint32_t registerPage(BasePersona& persona, NetClient::StatusFn onStatus, NetClient::MessageFn onMessage);

// Takes over the reference of made and stores the message unless one with
// its id is stored already (logged at PNC "<owner> duplicated message
// %u.%u found"); the stored message, or null.
AMessage* store(MessagesHistory& history, AMessage* made, const char* owner);

} // namespace searchpaging
} // namespace DVL::UI
