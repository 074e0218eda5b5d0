#pragma once
// DVL::UI::ANetUserInfo: the user info of a live account as the resolver
// keeps it - presence per device with the summary status, the shared key,
// and the roster groups, which a roster synchronisation collects apart and
// applies in one step at its end.
//
// Thread: network thread. Ownership: reference counted; the resolver's
// users map holds it, its unresolved list links it without a reference.
// Clones are plain AUserInfo.

#include "ASIO/ThreadCheck.h"
#include "DVL/ContactStatusManager.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Resolver/ResolveList.h"

#include <cstdint>
#include <vector>

namespace DVL {
class RosterContactInfo;
}

namespace DVL::UI {

class ANetUserInfo : public AUserInfo
{
public:
    // With a roster entry the info starts resolved with its profile.
    explicit ANetUserInfo(uint64_t uid, const RosterContactInfo* entry = nullptr);

    // Each true when the summary status changed.
    bool setDeviceStatus(uint32_t location, ContactStatus& status);
    bool removeDeviceStatus(uint32_t location);
    // Forgets every device; the status goes back to code 0.
    void resetStatus();

    // A roster entry for this user; true when a copy is due.
    bool syncFromRoster(const RosterContactInfo& entry, bool ownUser, bool inSync);
    // While a roster sync runs these only collect; otherwise true when a
    // copy is due.
    bool addGroup(uint64_t groupId);
    bool removeGroup(uint64_t groupId);
    // A roster sync starts: nothing collected, no sync running.
    void prepareRosterSync();
    // Ends a roster sync: the groups become the collected ones, sorted.
    void finishRosterSync(Resolver* resolver);

    bool rosterSyncRunning() const noexcept { return m_rosterSync; }
    const std::vector<uint64_t>& collectedGroups() const noexcept { return m_collected; }
    uint64_t sharedKey() const noexcept { return m_sharedKey; }
    void setSharedKey(uint64_t key) noexcept { m_sharedKey = key; }

    ResolveLink<ANetUserInfo> resolveLink; // the resolver's unresolved users

private:
    bool recompute();

    ContactStatusManager m_devices;
    uint64_t m_sharedKey = 0;
    std::vector<uint64_t> m_collected;
    bool m_rosterSync = false;
    // The network thread: the one that made the info.
    [[no_unique_address]] ASIO::ThreadMark m_thread;
};

} // namespace DVL::UI
