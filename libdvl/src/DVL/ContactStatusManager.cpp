/*
 * Keeps one counted reference per location and finds the best status by a scan in location order.
 */
#include "DVL/ContactStatusManager.h"

#include "Log/Log.h"

namespace DVL {

void ContactStatusManager::setLocation(uint32_t location, ContactStatus* status)
{
    m_statuses[location] = status; // adds a reference, releases the old one
}

bool ContactStatusManager::delLocation(uint32_t location)
{
    if (m_statuses.erase(location) == 0) {
        LOG(Log::PNC, "DVL:: ContactStatusManager::delLocation(%u) - location not found", location);
        return false;
    }
    return true;
}

ContactStatus* ContactStatusManager::bestStatus() const
{
    ContactStatus* best = nullptr;
    // The strict comparison keeps the first of equals: with priority 70 at locations 2 and 7,
    // location 2 wins. Null entries are passed over, and the first real one is taken even at
    // priority 0.
    for (const auto& [location, status] : m_statuses)
        if (status && (!best || status->priority > best->priority))
            best = status.get();
    return best ? best : ContactStatus::defaultStatus();
}

} // namespace DVL
