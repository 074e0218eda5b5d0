#pragma once
// DVL::UI::ClientRequestsManager: the gate of one account's model requests
// (DVLRequest and its kinds). It knows the account's server channel and
// sends a request at once while the channel is ready, or holds it in a FIFO
// until the channel is ready (again). A request that must carry the channel
// and finds none is aborted, so its owner hears "Command aborted"; at a
// disconnection the held requests are aborted, except those that need no
// channel while requests are suspended, which wait for the next channel.
//
// Thread: network thread only; no locks. Ownership: a member of its
// Resolver; owns every held request until it sends, aborts or releases it.

#include "ASIO/Fwd.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace DVL::UI {

class DVLRequest;

class ClientRequestsManager
{
public:
    // Without a loop (a manager of its own in a test): any thread.
    ClientRequestsManager() = default;
    explicit ClientRequestsManager(boost::asio::io_context& io) : m_io(&io) {}
    ClientRequestsManager(const ClientRequestsManager&) = delete;
    ClientRequestsManager& operator=(const ClientRequestsManager&) = delete;
    // Releases the held requests without aborting them.
    ~ClientRequestsManager();

    // Takes over the request: sends it, holds it or aborts it.
    void add(DVLRequest* request);
    // Takes a held request out and aborts it; a request already sent is
    // not touched.
    void cancel(DVLRequest* request);
    // The account's channel is ready: held requests go out in order.
    void onChannelReady(int32_t channel);
    void onChannelSuspended();
    void onChannelResumed();
    // The connection is gone; owner is for the logs.
    void onClientDisconnected(uint64_t owner);
    // Aborts and releases every held request (the bridge is closing).
    void abortAll();

    bool isSuspended() const noexcept { return m_suspended; }
    int32_t channel() const noexcept { return m_channel; }
    size_t held() const noexcept { return m_queue.size(); }

private:
    void runQueued();
    void hold(DVLRequest* request);
    static void abortAndRelease(DVLRequest* request);

    boost::asio::io_context* m_io = nullptr; // the network loop
    int32_t m_channel = -1;
    bool m_suspended = false;
    std::deque<DVLRequest*> m_queue;
};

} // namespace DVL::UI
