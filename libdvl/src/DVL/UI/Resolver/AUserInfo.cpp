/*
 * Stores a user's groups, profile, attributes and status, and delivers clones to the users list of
 * the owner's persona. Groups are reached through m_groups, which points to the inline array of
 * four or to a malloc block once more are needed. applyToUI() serves the main client directly,
 * while doSyncUI2() posts a closure to the second one; both end in syncUserInfo().
 */
#include "DVL/UI/Resolver/AUserInfo.h"

#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Client/C2Persona.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/ModelFwd.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace DVL::UI {

namespace {

// Uses malloc because appendGroup() grows the block with realloc and the destructor frees it. The
// contents are uninitialised, so callers must fill them.
uint64_t* allocGroups(uint32_t capacity)
{
    auto* block = static_cast<uint64_t*>(std::malloc(capacity * sizeof(uint64_t)));
    if (!block)
        throw std::bad_alloc();
    return block;
}

} // namespace

AUserInfo::AUserInfo(uint64_t uid) : AObjectInfo(USER), m_uid(uid), m_status(new ContactStatus()) {}

// The groups are copied, but the status object is shared with the source.
AUserInfo::AUserInfo(const AUserInfo& other)
    : AObjectInfo(other), m_uid(other.m_uid), m_groupCount(other.m_groupCount), m_profile(other.m_profile),
      m_attribute1(other.m_attribute1), m_attribute2(other.m_attribute2), m_status(other.m_status)
{
    // Decided by count, not by the source's capacity: a source that shrank from 6 groups to 3 is
    // copied into the inline array, while one with 6 gets a block of exactly 6.
    if (m_groupCount > 4) {
        m_groups = allocGroups(m_groupCount);
        m_groupCapacity = m_groupCount;
    }
    if (m_groupCount > 0)
        std::memcpy(m_groups, other.m_groups, m_groupCount * sizeof(uint64_t));
}

AUserInfo::~AUserInfo()
{
    // The inline array is part of the object and must not reach free().
    if (m_groups != m_inlineGroups)
        std::free(m_groups);
}

// Zero means "leave as it is", so an attribute once set cannot go back to 0 through this call.
void AUserInfo::setAttributes(uint32_t first, uint32_t second) noexcept
{
    if (first != 0)
        m_attribute1 = first;
    if (second != 0)
        m_attribute2 = second;
}

bool AUserInfo::hasGroup(uint64_t groupId) const
{
    for (uint64_t id : groups())
        if (id == groupId)
            return true;
    return false;
}

void AUserInfo::appendGroup(uint64_t groupId)
{
    // The fifth id moves the groups to a block of 8, the ninth grows it to 12, the thirteenth to
    // 16.
    if (m_groupCount == m_groupCapacity) {
        // The inline array did not come from malloc, so the first growth has to copy instead of
        // using realloc.
        if (m_groups == m_inlineGroups) {
            uint64_t* block = allocGroups(8);
            std::memcpy(block, m_inlineGroups, sizeof m_inlineGroups);
            m_groups = block;
            m_groupCapacity = 8;
        } else {
            // The result goes to a local first: if realloc fails, the old block is still valid and
            // m_groups still owns it.
            auto* block = static_cast<uint64_t*>(std::realloc(m_groups, (m_groupCapacity + 4) * sizeof(uint64_t)));
            if (!block)
                throw std::bad_alloc();
            m_groups = block;
            m_groupCapacity += 4;
        }
    }
    m_groups[m_groupCount++] = groupId;
}

// Needs index below the count, and so at least one group. Order is not kept: removing index 0 from
// {2, 5, 9} leaves {9, 5}. The capacity stays.
void AUserInfo::removeGroupAt(uint32_t index) noexcept
{
    m_groups[index] = m_groups[m_groupCount - 1];
    --m_groupCount;
}

bool AUserInfo::sameStatus(const ContactStatus& a, const ContactStatus& b)
{
    return a.priority == b.priority && a.code == b.code && a.value == b.value && a.name == b.name &&
           a.text == b.text;
}

// Puts another object in place instead of writing into the current one, which clones may share.
// Clearing the bit here means no caller can change the status without making a copy due.
void AUserInfo::replaceStatus(ContactStatus* status)
{
    clearFlagBits(UI_IN_STEP);
    m_status = status;
}

bool AUserInfo::setStatus(ContactStatus& status)
{
    if (sameStatus(*m_status, status))
        return false;
    replaceStatus(&status);
    return true;
}

void AUserInfo::copyContactInfo(const ContactInfo& contact) { m_profile.assign(contact, true); }

void AUserInfo::dump(std::string& out) const
{
    const auto yesNo = [](bool on) { return on ? "YES" : "NO"; };
    std::string groupText;
    for (uint32_t i = 0; i < m_groupCount; ++i)
        groupText += (i ? ", " : "") + std::to_string(m_groups[i]);
    char head[160];
    // snprintf() cuts this line to the buffer; the texts of free length are appended to the string
    // outside it.
    std::snprintf(head, sizeof head, "User %lu resolved: %s, have UI: %s, UI updated: %s, locked: %s\r\n", m_uid,
                  yesNo(isResolved()), yesNo(isInStep()), yesNo(isInStep()), isUnlocked() ? "NO" : "YES");
    out += head;
    out += "  Groups  : " + groupText + "\r\n";
    out += "  Name    : [" + m_profile.name + "]\r\n";
    out += "  Avatar  : [" + m_profile.avatar + "]\r\n";
    out += "  Sort key: [" + m_profile.sortKey + "]\r\n";
    for (const SocialIdInfo& id : m_profile.socialIds)
        out += "  Social id [" + id.protocol + "] => [" + id.value + "]\r\n";
    for (const PhoneNumberInfo& number : m_profile.phones)
        out += "  Phone number [" + number.number + "], [" + number.e164 + "], [" + number.name + "]\r\n";
}

// For an ANetUserInfo this copies the AUserInfo part alone, so devices, shared key and collected
// groups stay with the master.
AObjectInfo* AUserInfo::clone() { return new AUserInfo(*this); }

void AUserInfo::applyToUI(NetClient& netClient, uint64_t owner)
{
    BasePersona* persona = netClient.client() ? netClient.client()->findPersona(owner) : nullptr;
    if (!persona || !persona->usersList()) {
        LOG(Log::PNC, "DVL::UI persona %lu not found", owner);
        return;
    }
    persona->usersList()->syncUserInfo(*this);
}

void AUserInfo::doSyncUI2(Resolver* resolver)
{
    NetClient* nc = resolver ? resolver->netClient() : nullptr;
    if (!nc)
        return;
    // Cloned here, on the calling thread. The closure holds only the clone and the owner's id, so
    // it touches neither the master nor the resolver when it runs later.
    RefObj::Ptr<AObjectInfo> copy(clone());
    const uint64_t owner = resolver->owner();
    nc->io_post2Client2([copy, owner](AClient2& client2) {
        BasePersona* persona = client2.findPersona(owner);
        if (!persona || !persona->usersList()) {
            LOG(Log::PNC, "DVL::UI persona %lu not found", owner);
            return;
        }
        persona->usersList()->syncUserInfo(static_cast<AUserInfo&>(*copy));
    });
}

} // namespace DVL::UI
