#pragma once
// The parts a resolver holds for its account: the phone-call side and the
// favourites.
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

// The account's favourite chats. Stand-in: logs what it is given.
class FavoritesMgr
{
public:
    void setFavorite(const UserChatID& chat, bool add);
    void onUserData(uint64_t version, const char* bytes, uint32_t length);
    void onSaveProgress(uint32_t number, uint32_t status);
};

} // namespace DVL::UI
