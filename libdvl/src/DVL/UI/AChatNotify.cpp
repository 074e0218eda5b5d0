// What the service tells a chat besides its messages: notifications of the
// other members and conference invites. Each is logged for now; typing,
// uploads and the chat's calls take them over.

#include "DVL/ConfInvite.h"
#include "DVL/Messages.h"
#include "DVL/UI/AChat.h"
#include "Log/Log.h"

namespace DVL::UI {

void AChat::onNotification(const ChatNotification& notification)
{
    LOG(Log::DBG, "DVL::UI notification from %lu in chat %s", notification.senderUid, logName().c_str());
}

void AChat::processConfInvite(const ConfInvite& invite)
{
    LOG(Log::DBG, "DVL::UI::AChat[%p] process conf invite %lu : %lu", static_cast<void*>(this), invite.callId,
        invite.value44);
}

} // namespace DVL::UI
