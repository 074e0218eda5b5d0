/*
 * Keeps one account's place in its stream of user events and catches up after a reconnection.
 * onClientConnected may take the login time as the starting point; sync then either announces
 * readiness at once or sends a SyncEventsRequest. That request turns each event packet of the
 * answer into a task, and its Ok queues the new flush time and then the ready notice. All of this
 * goes through the resolver's task queue, so the sync time moves only after the events queued
 * before it.
 */
#include "DVL/UI/Resolver/EventsManager.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/DVLRequest.h"
#include "DVL/UI/Resolver/EventTask.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "Log/Log.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

namespace DVL::UI {

namespace {

constexpr uint32_t kSyncEvent = 1;
constexpr uint32_t kFlushTimeKey = 11;

// The upper half of a time is whole seconds: 0x0000006400000000 gives 100.
uint32_t seconds(uint64_t time) { return static_cast<uint32_t>(time >> 32); }

// The login's server time, whole seconds.
ZWT::Timestamp loginTime(Resolver& resolver)
{
    // Gives 0 when the NetClient or its core is absent; both callers treat a zero sync time as not
    // set yet.
    NetClient* netClient = resolver.netClient();
    DVL::Client* core = netClient ? netClient->core() : nullptr;
    const uint64_t time = core ? core->getServerTime().value() : 0;
    return ZWT::Timestamp(time & 0xFFFFFFFF00000000ULL);
}

} // namespace

// Fetches the events missed since the sync time.
class SyncEventsRequest : public DVLRequest
{
public:
    SyncEventsRequest(Resolver& resolver, ZWT::Timestamp syncTime);
    ~SyncEventsRequest() override;

    uint64_t ownerId() const override { return m_resolver->owner(); }
    void onOk(ZWT::PKT::Ok& packet) override;
    void onOther(ZWT::PKT::BasePacket& packet) override;

private:
    // Counted: the answer may come after the resolver left its NetClient.
    RefObj::Ptr<Resolver> m_resolver;
};

void EventsManager::onClientConnected(Resolver& resolver)
{
    ASSERT_ON(resolver.io());
    // A sync time from an earlier connection must survive, as it marks where the missed events
    // begin.
    if (m_syncTime.value() != 0)
        return;
    const ZWT::Timestamp login = loginTime(resolver);
    if (login.value() == 0)
        return;
    m_syncTime = login;
    LOG(Log::EVT, "DVL::UI init event manager %lu with login time %u.0, and mark as inited by login", resolver.owner(),
        login.high());
    // Tells the next sync that there is nothing to fetch, since the sync time is this very login.
    m_initByLogin = true;
}

void EventsManager::clear() noexcept
{
    m_ready = false;
    // With this cleared and the sync time kept, the sync after a reconnection takes the request
    // branch.
    m_initByLogin = false;
}

void EventsManager::sync(Resolver& resolver)
{
    ASSERT_ON(resolver.io());
    // Login gave no time, so it is tried once more here. If it is still 0 the account becomes
    // ready all the same, and a later sync tries again.
    if (m_syncTime.value() == 0) {
        m_syncTime = loginTime(resolver);
        LOG(Log::EVT, "DVL::UI init event manager %lu with login time %u.0", resolver.owner(), m_syncTime.high());
        m_ready = true;
        postEventsReady(resolver);
    } else if (m_initByLogin) {
        LOG(Log::EVT, "DVL::UI event manager %lu generate events ready", resolver.owner());
        m_ready = true;
        postEventsReady(resolver);
    } else {
        // m_ready is not set on this path; it waits for the flush time task that the answer
        // queues.
        LOG(Log::EVT, "DVL::UI event manager %lu request events sync %u.%u", resolver.owner(), m_syncTime.high(),
            m_syncTime.low());
        (new SyncEventsRequest(resolver, m_syncTime))->send();
    }
}

void EventsManager::postEventsReady(Resolver& resolver)
{
    resolver.postTask(new PersonaFTask("EvntsReady", true, [](BasePersona* persona) {
        persona->onMissedEventsProcessed();
    }));
}

void EventsManager::onFlushTime(Resolver& resolver, uint64_t time, bool fromSync)
{
    // The task finds the manager through the resolver it is handed, so no pointer to this one is
    // captured.
    resolver.postTask(new IOFResolveTask([time, fromSync](NetClient&, Resolver& r) {
        r.events().applyFlushTime(r.owner(), time, fromSync);
    }));
}

void EventsManager::applyFlushTime(uint64_t owner, uint64_t time, bool fromSync)
{
    // The end of a sync makes the account ready whatever time it brought; a time of 0 then falls
    // through to the ignored case and the sync time stays.
    if (fromSync) {
        m_ready = true;
    } else if (!m_ready) {
        LOG(Log::WRN, "DVL::UI event manager %lu flush time %u.0 ignored", owner, seconds(time));
        return;
    }
    // Only whole seconds are compared, and the time never goes back. With 100.0 held, 100.5 is
    // ignored and 101.7 moves it to 101.0.
    if (m_syncTime.high() < seconds(time)) {
        m_syncTime = ZWT::Timestamp(time & 0xFFFFFFFF00000000ULL);
        LOG(Log::EVT, "DVL::UI update event manager %lu sync time to %u.0", owner, m_syncTime.high());
    } else {
        LOG(Log::WRN, "DVL::UI event manager %lu flush time %u.0 ignored, have %u.0", owner, seconds(time),
            m_syncTime.high());
    }
}

// The resolver must still have its NetClient here, because the base class takes it by reference.
SyncEventsRequest::SyncEventsRequest(Resolver& resolver, ZWT::Timestamp syncTime)
    : DVLRequest("SyncEventsRequest", *resolver.netClient(),
                 new ZWT::PKT::EventPacket(kSyncEvent, syncTime.value(), 0)),
      m_resolver(&resolver)
{
    resolver.addRef();
    setChannelRequired();
}

SyncEventsRequest::~SyncEventsRequest() = default;

void SyncEventsRequest::onOther(ZWT::PKT::BasePacket& packet)
{
    // The cast below relies on this check.
    if (packet.type() != ZWT::PKT::EventPacket::Type) {
        LOG(Log::PNC, "DVL::UI SyncEventsRequest packet %u not supported", packet.type());
        return;
    }
    if (!m_resolver->netClient())
        return;
    // A malformed event is dropped; the events after it still count.
    ResolvTask* task = nullptr;
    try {
        task = EventTask::onUserEvent(static_cast<ZWT::PKT::EventPacket&>(packet), *m_resolver);
    } catch (const std::exception& e) {
        LOG(Log::PNC, "DVL::UI drop missed event: %s", e.what());
    }
    if (task)
        m_resolver->postTask(task);
}

void SyncEventsRequest::onOk(ZWT::PKT::Ok& packet)
{
    // Stays 0 if the Ok has no flush time or cannot be read. The sync is completed even so,
    // otherwise the account would not become ready.
    uint64_t time = 0;
    try {
        for (ZWT::KVReader reader = packet.entries(); reader.valid(); reader.next())
            if (reader.key() == kFlushTimeKey)
                time = reader.getU64();
    } catch (const std::exception& e) {
        LOG(Log::PNC, "DVL::UI SyncEventsRequest bad answer: %s", e.what());
    }
    if (!m_resolver->netClient())
        return;
    // Queued before the ready notice, so the flush time comes first in task order.
    m_resolver->events().onFlushTime(*m_resolver, time, true);
    EventsManager::postEventsReady(*m_resolver);
}

} // namespace DVL::UI
