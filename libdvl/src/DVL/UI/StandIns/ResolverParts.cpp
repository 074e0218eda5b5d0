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

void FavoritesMgr::setFavorite(const UserChatID& chat, bool add)
{
    LOG(Log::DBG, "DVL::UI favourite %s %s", chat.toLogString().c_str(), add ? "add" : "remove");
}

void FavoritesMgr::onUserData(uint64_t version, const char*, uint32_t length)
{
    LOG(Log::DBG, "DVL::UI favourites version %lu, %u bytes", version, length);
}

void FavoritesMgr::onSaveProgress(uint32_t number, uint32_t status)
{
    LOG(Log::DBG, "DVL::UI favourites save %u status %u", number, status);
}

} // namespace DVL::UI
