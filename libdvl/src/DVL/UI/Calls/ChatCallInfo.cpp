#include "DVL/UI/StandIns/ChatCallInfo.h"

namespace DVL::UI {

ACallInfo::ACallInfo(const ConfInvite& invite) : m_invite(new ConfInvite(invite)) {}

ACallInfo::~ACallInfo() = default;

bool ACallInfo::takeInvite(const ConfInvite& invite) { return invite.callId == m_invite->callId; }

} // namespace DVL::UI
