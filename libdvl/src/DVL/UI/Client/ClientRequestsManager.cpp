/*
 * Decides for each request whether it is sent, held or aborted, from two pieces of state: the
 * channel number, negative while there is none, and the suspended flag. New requests enter through
 * add, and the channel events then drain the queue through runQueued or abort what can no longer
 * be sent. Aborting and sending can both call back into this class, so state is updated and
 * requests are taken out of the queue before either happens.
 */
#include "DVL/UI/Client/ClientRequestsManager.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/DVLRequest.h"
#include "Log/Log.h"

#include <algorithm>

namespace DVL::UI {

ClientRequestsManager::~ClientRequestsManager()
{
    for (DVLRequest* request : m_queue)
        request->release();
}

void ClientRequestsManager::add(DVLRequest* request)
{
    ASSERT_ON(m_io);
    request->hook();
    // This test comes before the hold: with m_channel at -1 a request that needs a channel is
    // aborted even while suspended, and one that needs none is queued until onChannelReady.
    if (m_channel < 0 && request->channelRequired()) {
        abortAndRelease(request);
        return;
    }
    if (m_channel < 0 || m_suspended) {
        hold(request);
        return;
    }
    LOG(Log::DBG, "DVL::UI %s[%p] run ...", request->name(), static_cast<void*>(request));
    request->sendOnChannel(static_cast<uint32_t>(m_channel));
}

void ClientRequestsManager::hold(DVLRequest* request)
{
    LOG(Log::DBG, "DVL::UI %s[%p] add to queue ...", request->name(), static_cast<void*>(request));
    m_queue.push_back(request);
}

void ClientRequestsManager::abortAndRelease(DVLRequest* request)
{
    request->abort();
    request->release();
}

void ClientRequestsManager::cancel(DVLRequest* request)
{
    ASSERT_ON(m_io);
    auto it = std::find(m_queue.begin(), m_queue.end(), request);
    if (it == m_queue.end()) {
        LOG(Log::WRN, "DVL::UI %s[%p] not found for cancel ...", request->name(), static_cast<void*>(request));
        return;
    }
    m_queue.erase(it);
    LOG(Log::DBG, "DVL::UI %s[%p] cancel request ...", request->name(), static_cast<void*>(request));
    abortAndRelease(request);
}

void ClientRequestsManager::runQueued()
{
    // A request sent may report at once and add another: take one at a
    // time and read the channel afresh for each.
    while (!m_queue.empty() && m_channel >= 0) {
        DVLRequest* request = m_queue.front();
        // Popped before the send, so a nested call into the queue cannot meet this request a
        // second time.
        m_queue.pop_front();
        LOG(Log::DBG, "DVL::UI %s[%p] run ...", request->name(), static_cast<void*>(request));
        request->sendOnChannel(static_cast<uint32_t>(m_channel));
    }
}

void ClientRequestsManager::onChannelReady(int32_t channel)
{
    ASSERT_ON(m_io);
    m_channel = channel;
    m_suspended = false;
    LOG(Log::EVT, "DVL::UI channel %i for client requests ready", m_channel);
    runQueued();
}

void ClientRequestsManager::onChannelSuspended()
{
    ASSERT_ON(m_io);
    LOG(Log::EVT, "DVL::UI channel %i for client requests suspended", m_channel);
    m_suspended = true;
}

void ClientRequestsManager::onChannelResumed()
{
    ASSERT_ON(m_io);
    LOG(Log::EVT, "DVL::UI channel %i for client requests resumed", m_channel);
    m_suspended = false;
    // With no channel yet, resuming just clears the flag and the held requests stay until
    // onChannelReady.
    if (m_channel >= 0)
        runQueued();
}

void ClientRequestsManager::onClientDisconnected(uint64_t owner)
{
    ASSERT_ON(m_io);
    // Cleared before the aborts, so a request added from inside one is not sent on the lost
    // channel.
    m_channel = -1;
    std::deque<DVLRequest*> aborted;
    if (m_suspended) {
        LOG(Log::EVT, "DVL::UI remove suspend flag from disconnected CRM %lu", owner);
        m_suspended = false;
        // Requests that need no channel wait for the next one.
        auto bound = std::stable_partition(m_queue.begin(), m_queue.end(),
                                           [](DVLRequest* request) { return !request->channelRequired(); });
        // The partition is stable, so the survivors keep their order: of A (no channel needed), B
        // (needed) and C (not needed), A and C stay queued and B is aborted.
        aborted.assign(bound, m_queue.end());
        m_queue.erase(bound, m_queue.end());
    } else if (!m_queue.empty()) {
        LOG(Log::EVT, "DVL::UI abort queued request for disconnected CRM %lu", owner);
        aborted.swap(m_queue);
    }
    // Taken out first: an abort may reach code that adds a new request.
    for (DVLRequest* request : aborted)
        abortAndRelease(request);
}

void ClientRequestsManager::abortAll()
{
    std::deque<DVLRequest*> aborted;
    aborted.swap(m_queue);
    for (DVLRequest* request : aborted)
        abortAndRelease(request);
}

} // namespace DVL::UI
