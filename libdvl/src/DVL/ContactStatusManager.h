#pragma once
// DVL::ContactStatusManager: the presence statuses of one user, one per
// location (ordered by location), and the best of them.
//
// Thread: the owner's (the client model's UI thread). Ownership: holds one
// reference to each stored status.

#include "DVL/ContactStatus.h"

#include <cstdint>
#include <map>

namespace DVL {

class ContactStatusManager
{
public:
    ContactStatusManager() = default;
    ContactStatusManager(const ContactStatusManager&) = delete;
    ContactStatusManager& operator=(const ContactStatusManager&) = delete;
    ~ContactStatusManager() = default;

    // Stores the status for the location (taking a reference), releasing
    // the one it replaces.
    void setLocation(uint32_t location, ContactStatus* status);
    // Removes and releases the location's status; false, with a log line,
    // when there was none.
    bool delLocation(uint32_t location);
    // Releases all statuses.
    void clear() noexcept { m_statuses.clear(); }

    // The status of highest priority, the lower location on a tie; the
    // default status when there is none.
    ContactStatus* bestStatus() const;
    size_t size() const noexcept { return m_statuses.size(); }

private:
    std::map<uint32_t, RefObj::Ptr<ContactStatus>> m_statuses;
};

} // namespace DVL
