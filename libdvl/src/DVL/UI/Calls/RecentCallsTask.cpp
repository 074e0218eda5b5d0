/*
 * Decodes call records from a packet, holds them until the users they name are resolved, and then
 * writes them to the call history of both clients. One of the two add methods must fill the task
 * first; requestObjects() and isReady() then deal with the users, and io_exec() posts the two UI
 * steps. The flags set while decoding choose the path in applyTo(). After decoding the records are
 * only read, so both UI steps can work from the same list.
 */
#include "DVL/UI/Calls/RecentCallsTask.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Calls/ACallHistory.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/C2Persona.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/CommandPackets.h"

namespace DVL::UI {

RecentCallsTask::RecentCallsTask() = default;

RecentCallsTask::~RecentCallsTask() = default;

void RecentCallsTask::addRecentsPacket(const ZWT::PKT::CallMessage& packet, NetClient& netClient)
{
    ASSERT_ON(netClient.io());
    // With neither PAGE nor SYNC set, applyTo() adds the record without reporting a completed
    // load.
    m_flags |= PUSHED;
    m_account = netClient.getChannelUID(packet.channel());
    ZWT::KVReader reader = packet.entries();
    // The packet's entries are read as one record, with no search for groups of key 118 as in
    // addAnswer().
    m_records.emplace_back().read(reader, true);
}

void RecentCallsTask::addAnswer(const ZWT::PKT::CallMessage& packet, NetClient& netClient)
{
    ASSERT_ON(netClient.io());
    m_account = netClient.getChannelUID(packet.channel());
    // The count stated by the packet is kept apart from the number of records decoded, and is what
    // the history gets on completion.
    m_count = packet.fixedU16(6);
    m_lastTimestamp = packet.fixedU64(16);
    // Command 4 answers for a single group, so the key that finds this group in the history is
    // taken from the fixed fields.
    if (packet.command() == 4) {
        m_key = {packet.fixedU64(8), packet.fixedU8(4) == 2};
        m_flags |= GROUP_ANSWER;
    }
    // Bit 0 alone decides, so an answer is either SYNC or PAGE: 0x0003 gives SYNC, 0x0002 gives
    // PAGE.
    m_flags |= (packet.fixedU16(2) & 0x1) ? SYNC : PAGE;
    m_records.reserve(m_count);
    ZWT::KVReader reader = packet.entries();
    while (reader.valid()) {
        if (reader.isGroupBegin() && reader.key() == 118) {
            m_records.emplace_back().read(reader, false);
            continue;
        }
        LOG(Log::PNC, "DVL::UI skip entry 0x%08X in recents response", reader.keyWord());
        // Stepping over an unknown entry keeps the loop moving; otherwise it would meet the same
        // entry again.
        reader.skip();
    }
}

void RecentCallsTask::requestObjects(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    for (const CallPeerInfo& record : m_records)
        if (needsUser(record.key.peer))
            resolver->getUser(record.key.peer);
}

bool RecentCallsTask::isReady(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    for (const CallPeerInfo& record : m_records) {
        if (!needsUser(record.key.peer))
            continue;
        const AUserInfo* user = resolver->findUser(record.key.peer);
        // One unresolved user holds back the whole task. Records without a user to resolve do not
        // delay it.
        if (!user || !user->isResolved())
            return false;
    }
    return true;
}

void RecentCallsTask::io_exec(NetClient* netClient, Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    io_postUI1(netClient, resolver->owner());
    io_postUI2(netClient, resolver->owner());
}

void RecentCallsTask::ui_exec(NetClient* netClient, uint64_t)
{
    ASSERT_ON(netClient->uiThread());
    AClient* client = netClient->client();
    apply(client ? client->findPersona(m_account) : nullptr);
}

void RecentCallsTask::ui2_exec(NetClient* netClient, uint64_t)
{
    // The second client may be absent, so it is tested before its thread is asked for; apply()
    // then gets null and only logs.
    AClient2* client2 = netClient->client2();
    if (client2)
        ASSERT_ON(client2->thread());
    apply(client2 ? client2->findPersona(m_account) : nullptr);
}

void RecentCallsTask::apply(BasePersona* persona)
{
    if (!persona) {
        LOG(Log::PNC, "DVL::UI persona %lu not found for call hisotry", m_account);
        return;
    }
    if (ACallHistory* history = persona->callHistory())
        applyTo(*history);
}

void RecentCallsTask::applyTo(ACallHistory& history)
{
    if (m_flags & GROUP_ANSWER) {
        ACallHistoryGroup* group = history.findGroup(m_key);
        if (!group) {
            LOG(Log::PNC, "DVL::UI recent call group %lu : %i not found", m_key.peer, m_key.flag);
            return;
        }
        // The extra reference keeps the group alive until the completion call, whatever adding the
        // records does to the history.
        RefObj::Ptr<ACallHistoryGroup> hold = retain(group);
        for (const CallPeerInfo& record : m_records)
            history.addGroupItem(group, record);
        // Completion is reported after the records are in, so the history sees the full page by
        // then.
        if (m_flags & PAGE)
            history.onGroupLoadCompleted(group, m_count, m_lastTimestamp);
        else if (m_flags & SYNC)
            history.onSyncResponse();
        return;
    }
    // Records outside a group answer are added together with their origin, sync or push; a page
    // record has both flags false.
    for (const CallPeerInfo& record : m_records)
        history.addRecent(record, (m_flags & SYNC) != 0, (m_flags & PUSHED) != 0);
    if (m_flags & PAGE)
        history.onLoadCompleted(m_count, m_lastTimestamp);
    else if (m_flags & SYNC)
        history.onSyncResponse();
}

} // namespace DVL::UI
