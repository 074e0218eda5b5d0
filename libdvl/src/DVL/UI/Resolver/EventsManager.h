#pragma once
// DVL::UI::EventsManager: the sync time of one account's user events. The
// service keeps the events an account missed while it was offline; after
// a reconnection the manager asks for everything since its sync time
// (SyncEventsRequest) and dispatches each missed event like a live one.
// On the first connection the login's server time is the sync time and
// nothing is asked. While the account is in step, the flush times the
// service reports move the sync time forward; the persona hears that the
// account is in step through an "EvntsReady" task.
//
// The missed events come in the answer of a SyncEventsRequest (an event
// packet with code 1 and the sync time): event packets, then an Ok that may
// carry the new flush time (key 11).
//
// Thread: network thread, every operation. Ownership: a plain member of
// the account's Resolver.

#include "ZWT/Timestamp.h"

#include <cstdint>

namespace DVL::UI {

class Resolver;

class EventsManager
{
public:
    EventsManager() = default;
    EventsManager(const EventsManager&) = delete;
    EventsManager& operator=(const EventsManager&) = delete;

    void onClientConnected(Resolver& resolver);
    // The client disconnected: not ready; the sync time is kept.
    void clear() noexcept;
    // The session of the resolver's channel is ready.
    void sync(Resolver& resolver);
    // A flush time from the service (fromSync false) or from the sync's
    // answer (true); applied in task order.
    void onFlushTime(Resolver& resolver, uint64_t time, bool fromSync);

    ZWT::Timestamp syncTime() const noexcept { return m_syncTime; }
    bool isReady() const noexcept { return m_ready; }
    bool initialisedByLogin() const noexcept { return m_initByLogin; }

    // Queues the "EvntsReady" task for the persona(s) of the resolver.
    static void postEventsReady(Resolver& resolver);

private:
    void applyFlushTime(uint64_t owner, uint64_t time, bool fromSync);

    ZWT::Timestamp m_syncTime;  // whole seconds only
    bool m_ready = false;
    bool m_initByLogin = false;
};

} // namespace DVL::UI
