#include "DVL/UI/StandIns/ResolverParts.h"

#include "DVL/UI/StandIns/ModelStandIns.h"
#include "Log/Log.h"


namespace DVL::UI {

NetPCM::~NetPCM() = default;

void NetPCM::setManager(APhoneCallManager* manager) { m_manager = manager; }

void NetPCM::setSelfDeviceId(const std::string& deviceId) { m_deviceId = deviceId; }

void NetPCM::onPersonaRemoved(uint64_t account)
{
    LOG(Log::DBG, "DVL::UI close calls of removed persona %lu", account);
}

void NetPCM::onPhoneCallPacket(ZWT::PKT::PhoneCall&) { LOG(Log::DBG, "DVL::UI phone call packet (no telephony yet)"); }

} // namespace DVL::UI
