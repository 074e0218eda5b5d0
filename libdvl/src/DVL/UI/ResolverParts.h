#pragma once
// The parts a resolver holds for its account: the request queue of the
// model's requests, the phone-call side and the favourites.
//
// Thread: network thread. Ownership: members of their Resolver.

#include "DVL/UserChatID.h"
#include "RefObj.h"
#include "ZWT/KVReader.h"

#include <cstdint>
#include <deque>
#include <string>

namespace ZWT::PKT {
class PhoneCall;
}

namespace DVL::UI {

class APhoneCallManager;
class DVLRequest;

// Holds the account's model requests until the account has a channel that
// is not suspended, then sends them on it.
class ClientRequestsManager
{
public:
    ClientRequestsManager() = default;
    ClientRequestsManager(const ClientRequestsManager&) = delete;
    ClientRequestsManager& operator=(const ClientRequestsManager&) = delete;
    ~ClientRequestsManager();

    // Takes over the request.
    void add(DVLRequest* request);
    void cancel(DVLRequest* request);
    // A usable channel: queued requests go out on it.
    void setChannel(int32_t channel);
    void onChannelSuspended() noexcept { m_suspended = true; }
    void onChannelResumed();
    // The account lost its channel; requests wait for the next one.
    void onDisconnected() noexcept { m_channel = -1; }
    // Aborts and releases every held request.
    void cancelAll();

    bool isSuspended() const noexcept { return m_suspended; }
    int32_t channel() const noexcept { return m_channel; }
    size_t held() const noexcept { return m_queue.size(); }

private:
    void runQueued();

    int32_t m_channel = -1;
    bool m_suspended = false;
    std::deque<DVLRequest*> m_queue;
};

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
