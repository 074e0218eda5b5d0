/*
 * Turns down each send request with false, leaving the message unchanged.
 */
#include "DVL/UI/AMessage.h"

namespace DVL::UI {

bool AMessage::takeRequest(const SendMessageRequest&) { return false; }

} // namespace DVL::UI
