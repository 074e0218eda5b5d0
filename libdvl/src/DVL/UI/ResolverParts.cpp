/*
 * Keeps an account's model requests until they can be sent. A request added while a usable channel
 * is set goes out at once; otherwise it waits in a queue that setChannel and onChannelResumed
 * flush in order of arrival, or that cancelAll empties. The phone-call and favourites parts keep
 * little or no state and mostly log their calls.
 */
#include "DVL/UI/ResolverParts.h"

#include "DVL/UI/DVLRequest.h"
#include "DVL/UI/ModelStandIns.h"
#include "Log/Log.h"

#include <algorithm>

namespace DVL::UI {

ClientRequestsManager::~ClientRequestsManager() { cancelAll(); }

void ClientRequestsManager::add(DVLRequest* request)
{
    request->hook();
    // Negative means no channel, while 0 is a valid one. A request that insists on a channel is
    // refused here, but during a suspension it is queued like the others.
    if (m_channel < 0) {
        if (request->channelRequired()) {
            request->abort();
            request->release();
            return;
        }
        LOG(Log::DBG, "DVL::UI %s[%p] add to queue ...", request->name(), static_cast<void*>(request));
        m_queue.push_back(request);
        return;
    }
    if (m_suspended) {
        LOG(Log::DBG, "DVL::UI %s[%p] add to queue ...", request->name(), static_cast<void*>(request));
        m_queue.push_back(request);
        return;
    }
    LOG(Log::DBG, "DVL::UI %s[%p] run ...", request->name(), static_cast<void*>(request));
    request->sendOnChannel(static_cast<uint32_t>(m_channel));
}

// Reaches only requests still held; one already sent is not in the queue and is left untouched.
void ClientRequestsManager::cancel(DVLRequest* request)
{
    auto it = std::find(m_queue.begin(), m_queue.end(), request);
    if (it == m_queue.end())
        return;
    m_queue.erase(it);
    request->abort();
    request->release();
}

// Does not lift a suspension: queued requests then wait for onChannelResumed.
void ClientRequestsManager::setChannel(int32_t channel)
{
    m_channel = channel;
    runQueued();
}

void ClientRequestsManager::onChannelResumed()
{
    LOG(Log::EVT, "DVL::UI channel %i for client requests resumed", m_channel);
    m_suspended = false;
    runQueued();
}

void ClientRequestsManager::runQueued()
{
    if (m_channel < 0 || m_suspended)
        return;
    // Swapped into a local queue so that a request that calls add or cancel while being sent
    // cannot disturb the loop.
    std::deque<DVLRequest*> queued;
    queued.swap(m_queue);
    for (DVLRequest* request : queued)
        request->sendOnChannel(static_cast<uint32_t>(m_channel));
}

void ClientRequestsManager::cancelAll()
{
    std::deque<DVLRequest*> queued;
    queued.swap(m_queue);
    for (DVLRequest* request : queued) {
        request->abort();
        request->release();
    }
}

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
