/*
 * Builds the call-history command packets and carries their results to the UI side. One helper
 * lays out the fixed fields for all requests here, so the paged requests and the persona requests
 * differ only in command, key, count and base class. A page answer becomes a task for the resolver
 * registered under the message's channel. A confirmation becomes a closure posted for the persona,
 * which looks the history up only when it runs.
 */
#include "DVL/UI/Calls/CallHistoryRequests.h"

#include "DVL/UI/Calls/ACallHistory.h"
#include "DVL/UI/Calls/RecentCallsTask.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"
#include "ZWT/PKT/CommandPackets.h"

namespace DVL::UI {

namespace {

enum Command : uint16_t { RECENT = 1, GROUP = 2, CLEAR_ALERTS = 6, REMOVE_GROUP = 8, CLEAR = 9 };
constexpr uint16_t kSyncFlag = 0x1;

ZWT::PKT::CallMessage* callMessage(uint16_t command, const CHRecentKey* key, uint64_t ts, uint32_t count,
                                   bool paged)
{
    auto* packet = new ZWT::PKT::CallMessage(command, 0);
    // A paged request for zero records is the sync request: count 0 sets the flag at offset 2,
    // count 20 leaves it out. The clear and remove requests also pass 0, but with paged false, so
    // they are not taken for a sync.
    if (paged && count == 0)
        packet->setFixed<uint16_t>(2, kSyncFlag);
    if (key) {
        // The kind byte is the flag plus one: false travels as 1, true as 2.
        // DVLCallRecentClearAlerts::onSuccess undoes this by comparing with 2, so both places must
        // change together.
        packet->setFixed<uint8_t>(4, static_cast<uint8_t>(key->flag ? 2 : 1));
        packet->setFixed<uint64_t>(8, key->peer);
    }
    packet->setFixed<uint16_t>(6, static_cast<uint16_t>(count));
    packet->setFixed<uint64_t>(16, ts);
    return packet;
}

// Hands the packet back so that the channel can be set inside a constructor's initializer list,
// before the base class takes the packet.
ZWT::PKT::BasePacket* withChannel(ZWT::PKT::BasePacket* packet, uint32_t channel)
{
    packet->setChannel(static_cast<uint8_t>(channel));
    return packet;
}

ACallHistory* historyOf(BasePersona& persona) { return persona.callHistory(); }

} // namespace

DVLCallRecentRequest::DVLCallRecentRequest(NetClient& netClient, uint32_t channel, uint64_t ts, uint32_t count)
    : DVLRequest("CallRecent", netClient, withChannel(callMessage(RECENT, nullptr, ts, count, true), channel))
{
}

DVLCallRecentRequest::DVLCallRecentRequest(NetClient& netClient, uint32_t channel, const CHRecentKey& key,
                                           uint64_t ts, uint32_t count)
    : DVLRequest("CallHistory", netClient, withChannel(callMessage(GROUP, &key, ts, count, true), channel))
{
}

void DVLCallRecentRequest::onError(const ProgressStatus&)
{
    // The error is only logged. No task is posted, so the resolver learns nothing of the failure
    // from here.
    LOG(Log::PNC, "DVL::UI unexpected recent calls error");
}

void DVLCallRecentRequest::onOther(ZWT::PKT::BasePacket& packet)
{
    // The cast below is unchecked, so the packet type has to be tested first.
    if (packet.type() != ZWT::PKT::CallMessage::Type) {
        LOG(Log::PNC, "DVL::UI unexpected packet %u in recent response", packet.type());
        return;
    }
    auto& message = static_cast<ZWT::PKT::CallMessage&>(packet);
    if (message.command() != 3 && message.command() != 4) {
        LOG(Log::PNC, "DVL::UI unexpected call message %u in recent response", message.command());
        return;
    }
    // The pointer owns the task until detach passes it to the resolver; when no resolver is found,
    // leaving the scope releases it.
    RefObj::Ptr<RecentCallsTask> task(new RecentCallsTask());
    task->addAnswer(message, netClient());
    // An answer read while the client closes finds nobody to tell.
    if (Resolver* resolver = netClient().findResolver(message.channel()))
        resolver->postTask(task.detach());
}

DVLCallRecentClearAlerts::DVLCallRecentClearAlerts(BasePersona& persona, ACallHistoryGroup* group, uint64_t ts)
    : DVLPersonaRequest("CallRecentClearAlerts", persona, callMessage(CLEAR_ALERTS, &group->key, ts, 0, false))
{
}

void DVLCallRecentClearAlerts::onSuccess(const ProgressStatus&)
{
    // The request keeps no members for key and timestamp but reads them back from its own packet,
    // at the offsets callMessage wrote: 4 the kind, 8 the peer, 16 the timestamp.
    const ZWT::PKT::BasePacket& own = packet();
    const CHRecentKey key{own.fixedU64(8), own.fixedU8(4) == 2};
    const uint64_t ts = own.fixedU64(16);
    postUICall([key, ts](BasePersona& persona) {
        if (ACallHistory* history = historyOf(persona))
            history->onItemRemovedEvent(key, ts);
    });
}

DVLCallRecentRemoveGroup::DVLCallRecentRemoveGroup(BasePersona& persona, ACallHistoryGroup* group)
    : DVLPersonaRequest("CallRecentRemoveGroup", persona,
                        callMessage(REMOVE_GROUP, &group->key, group->timestamp, 0, false)),
      m_group(retain(group))
{
}

DVLCallRecentRemoveGroup::~DVLCallRecentRemoveGroup() = default;

void DVLCallRecentRemoveGroup::onSuccess(const ProgressStatus&)
{
    // The closure gets its own reference instead of this, so the group lives until the UI call has
    // run, even if the request is gone by then.
    RefObj::Ptr<ACallHistoryGroup> group = m_group;
    postUICall([group](BasePersona& persona) {
        if (ACallHistory* history = historyOf(persona))
            history->onRemoveGroupConfirmed(group.get());
    });
}

DVLCallRecentClear::DVLCallRecentClear(BasePersona& persona, uint64_t ts)
    : DVLPersonaRequest("DVLCallRecentClear", persona, callMessage(CLEAR, nullptr, ts, 0, false)), m_ts(ts)
{
}

void DVLCallRecentClear::onSuccess(const ProgressStatus&)
{
    // Copied to a local so that the closure does not reach into the request when it runs later.
    const uint64_t ts = m_ts;
    postUICall([ts](BasePersona& persona) {
        if (ACallHistory* history = historyOf(persona))
            history->onClearConfirmed(ts);
    });
}

} // namespace DVL::UI
