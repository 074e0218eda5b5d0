/*
 * Stamps the channel's low byte into the packet, then sends it.
 */
#include "DVL/UI/Contacts/AccountRequest.h"

#include "DVL/UI/Client/NetClient.h"

namespace DVL::UI {

void AccountRequest::sendOnChannel(uint32_t channel)
{
    packet().setChannel(channel & 0xFF);
    BaseRequest::send();
}

} // namespace DVL::UI
