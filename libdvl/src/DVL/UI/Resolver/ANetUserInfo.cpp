/*
 * Derives a user's summary status from the statuses of its devices and keeps its groups in line
 * with the roster. A change clears UI_IN_STEP, and the result tells the caller whether to sync.
 * Group changes take one of two paths: they are applied at once, or, while m_rosterSync is set,
 * gathered in m_collected until finishRosterSync() writes them over the stored groups and syncs by
 * itself. prepareRosterSync() has to come before the first entry of a sync, as it empties the
 * collection.
 */
#include "DVL/UI/Resolver/ANetUserInfo.h"

#include "DVL/UI/Resolver/Resolver.h"
#include "DVL/UI/Contacts/UIRosterContactInfo.h"
#include "Log/Log.h"

#include <algorithm>

namespace DVL::UI {

namespace {

// The group and profile of an entry; a plain core entry has neither.
const UIRosterContactInfo* modelEntry(const RosterContactInfo& entry)
{
    return dynamic_cast<const UIRosterContactInfo*>(&entry);
}

} // namespace

ANetUserInfo::ANetUserInfo(uint64_t uid, const RosterContactInfo* entry) : AUserInfo(uid)
{
    if (!entry)
        return;
    if (const UIRosterContactInfo* roster = modelEntry(*entry))
        profileRecord().assign(roster->profile, true);
    setFlagBits(RESOLVED);
    // The zero leaves the second attribute as it is; setAttributes() skips zeros.
    setAttributes(1, 0);
}

bool ANetUserInfo::recompute()
{
    // The comparison is by content: another device becoming the best one with equal fields keeps
    // the old object and makes no copy due.
    ContactStatus* best = m_devices.bestStatus();
    if (sameStatus(status(), *best))
        return false;
    replaceStatus(best);
    return true;
}

bool ANetUserInfo::setDeviceStatus(uint32_t location, ContactStatus& status)
{
    ASSERT_ON(m_thread);
    m_devices.setLocation(location, &status);
    return recompute();
}

bool ANetUserInfo::removeDeviceStatus(uint32_t location)
{
    ASSERT_ON(m_thread);
    return m_devices.delLocation(location) && recompute();
}

void ANetUserInfo::resetStatus()
{
    ASSERT_ON(m_thread);
    m_devices.clear();
    // A status already at code 0 stays in place, so an idle user causes no copy.
    if (status().code != 0) {
        RefObj::Ptr<ContactStatus> fresh(new ContactStatus());
        replaceStatus(fresh.get());
    }
}

bool ANetUserInfo::syncFromRoster(const RosterContactInfo& entry, bool ownUser, bool inSync)
{
    ASSERT_ON(m_thread);
    // Must precede addGroup() below, which would otherwise change the stored groups in the middle
    // of the sync.
    if (inSync)
        m_rosterSync = true;
    const UIRosterContactInfo* roster = modelEntry(entry);
    const uint64_t groupId = entry.groupId;
    // For the own user only an entry of group 0 may supply the profile; an entry of group 5, say,
    // still adds group 5 at the end.
    if (ownUser && groupId != 0) {
        LOG(Log::DBG,
            "DVL::UI sync self contact %lu profile only from private roster group, profile from group %lu ignored",
            uid(), groupId);
    } else if (roster && !roster->profile.equals(profile())) {
        profileRecord().assign(roster->profile, true);
        setAttributes(1, 0);
        clearFlagBits(UI_IN_STEP);
    }
    setFlagBits(RESOLVED);
    return addGroup(groupId);
}

bool ANetUserInfo::addGroup(uint64_t groupId)
{
    ASSERT_ON(m_thread);
    if (m_rosterSync) {
        if (std::find(m_collected.begin(), m_collected.end(), groupId) == m_collected.end())
            m_collected.push_back(groupId);
        return false;
    }
    // A known group changes nothing, yet the result is true while another change, such as the
    // profile just taken by syncFromRoster(), waits for its copy.
    if (hasGroup(groupId))
        return !isInStep();
    appendGroup(groupId);
    clearFlagBits(UI_IN_STEP);
    return true;
}

bool ANetUserInfo::removeGroup(uint64_t groupId)
{
    ASSERT_ON(m_thread);
    if (m_rosterSync) {
        auto it = std::find(m_collected.begin(), m_collected.end(), groupId);
        // Filling the gap with the last id upsets the order, which finishRosterSync() restores by
        // sorting.
        if (it != m_collected.end()) {
            *it = m_collected.back();
            m_collected.pop_back();
        }
        return false;
    }
    const auto ids = groups();
    for (uint32_t i = 0; i < ids.size(); ++i)
        if (ids[i] == groupId) {
            removeGroupAt(i);
            clearFlagBits(UI_IN_STEP);
            return true;
        }
    return !isInStep();
}

void ANetUserInfo::prepareRosterSync()
{
    ASSERT_ON(m_thread);
    m_rosterSync = false;
    m_collected.clear();
}

void ANetUserInfo::finishRosterSync(Resolver* resolver)
{
    ASSERT_ON(m_thread);
    m_rosterSync = false;
    // With a different number of groups the stored ones are dropped and written anew: stored {3,
    // 7} and collected {7} end as {7}. This also covers an empty collection, where the loop below
    // does nothing.
    if (m_collected.size() != groups().size()) {
        clearFlagBits(UI_IN_STEP);
        setGroupCount(0);
    }
    // Lets equal sets match slot by slot whatever order the entries came in. Stored {3, 7} and
    // collected {9, 3} compare as {3, 9}, so only the second slot is rewritten.
    std::sort(m_collected.begin(), m_collected.end());
    const uint32_t stored = static_cast<uint32_t>(groups().size());
    for (uint32_t i = 0; i < m_collected.size(); ++i) {
        if (i >= stored) {
            appendGroup(m_collected[i]);
            clearFlagBits(UI_IN_STEP);
        } else if (groupData()[i] != m_collected[i]) {
            groupData()[i] = m_collected[i];
            clearFlagBits(UI_IN_STEP);
        }
    }
    // The bit may also be clear from a profile or status change during the sync, so a copy can go
    // out with the groups unchanged.
    if (isInStep())
        return;
    LOG(Log::DBG, "DVL::UI user %lu updated after roster sync for persona %lu", uid(),
        resolver ? resolver->owner() : 0);
    syncUI(resolver);
}

} // namespace DVL::UI
