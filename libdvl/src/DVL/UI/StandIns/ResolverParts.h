#pragma once
// The phone-call side a resolver holds for its account (its favourites:
// DVL/UI/Chats/FavoritesMgr.h).
//
// Thread: network thread. Ownership: members of their Resolver.

#include "DVL/UserChatID.h"
#include "RefObj.h"
#include "ZWT/KVReader.h"

#include <cstdint>
#include <string>

namespace ZWT::PKT {
class PhoneCall;
}

namespace DVL::UI {

class APhoneCallManager;

// The phone-call side of a resolver. Stand-in until telephony comes: it
// keeps the manager and the own device id and logs what it is asked.
class NetPCM
{
public:
    ~NetPCM();
    void setManager(APhoneCallManager* manager);
    APhoneCallManager* manager() const noexcept { return m_manager.get(); }
    void setSelfDeviceId(const std::string& deviceId);
    void onPersonaRemoved(uint64_t account);
    void onPhoneCallPacket(ZWT::PKT::PhoneCall& packet);

private:
    RefObj::Ptr<APhoneCallManager> m_manager;
    std::string m_deviceId;
};

} // namespace DVL::UI
