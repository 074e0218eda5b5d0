/*
 * Decides when a record may be copied to the UI and starts the copying. syncUI() passes through
 * doSyncUI1() to postCloneToUI(), which hands a clone and the owner's id to the bridge, and calls
 * doSyncUI2() if there is a second client. Two process-wide atomic counters number the infos and
 * count the live ones.
 */
#include "DVL/UI/Resolver/AObjectInfo.h"

#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/Resolver.h"

namespace DVL::UI {

std::atomic<uint32_t> AObjectInfo::s_serial{0};
std::atomic<uint32_t> AObjectInfo::s_live{0};

// fetch_add() returns the old value, so serials start at 1.
AObjectInfo::AObjectInfo(uint32_t type) : m_type(type), m_serial(s_serial.fetch_add(1) + 1) { s_live.fetch_add(1); }

// A clone keeps its master's serial but counts as a live info of its own.
AObjectInfo::AObjectInfo(const AObjectInfo& other)
    : RefObj(), m_type(other.m_type), m_serial(other.m_serial), m_flags(other.m_flags)
{
    s_live.fetch_add(1);
}

AObjectInfo::~AObjectInfo() { s_live.fetch_sub(1); }

bool AObjectInfo::hasClient2(const NetClient& netClient) noexcept { return netClient.client2() != nullptr; }

void AObjectInfo::syncUI(Resolver* resolver)
{
    // Of the three bits exactly the first two must be set: flags 3 go on, 7 is already in step, 1
    // is still locked.
    if ((m_flags & (RESOLVED | UNLOCKED | UI_IN_STEP)) != (RESOLVED | UNLOCKED) || !resolver)
        return;
    // Set before cloning, so the clone carries the bit too.
    m_flags |= UI_IN_STEP;
    doSyncUI1(resolver);
    if (NetClient* nc = resolver->netClient(); nc && hasClient2(*nc))
        doSyncUI2(resolver);
}

void AObjectInfo::syncUI2(Resolver* resolver)
{
    // UI_IN_STEP is neither tested nor set, as it tracks the main client's copy.
    if ((m_flags & (RESOLVED | UNLOCKED)) != (RESOLVED | UNLOCKED) || !resolver)
        return;
    if (NetClient* nc = resolver->netClient(); nc && hasClient2(*nc))
        doSyncUI2(resolver);
}

void AObjectInfo::doSyncUI1(Resolver* resolver)
{
    if (resolver)
        postCloneToUI(*resolver);
}

bool AObjectInfo::unlock()
{
    m_flags |= UNLOCKED;
    return (m_flags & UI_IN_STEP) == 0;
}

void AObjectInfo::postCloneToUI(Resolver& resolver)
{
    NetClient* nc = resolver.netClient();
    if (!nc)
        return;
    nc->io_postClone(RefObj::Ptr<AObjectInfo>(clone()), resolver.owner());
}

} // namespace DVL::UI
