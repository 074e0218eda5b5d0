#pragma once
// DVL::UI::AUserInfo: the object info of one user - user id, roster
// groups, contact profile, two user attributes and the current presence
// status. Clones of any user info are of this class; the users list of the
// owner's persona receives them on the UI thread (AUsersList::syncUserInfo).
//
// Thread: network thread for the resolver's records; the users list also
// uses copyContactInfo, setStatus and dump on its own infos on the UI
// thread. Ownership: reference counted; the status is shared by reference.

#include "DVL/ContactStatus.h"
#include "DVL/UI/Resolver/AObjectInfo.h"
#include "DVL/UI/Contacts/ContactInfo.h"

#include <cstdint>
#include <span>
#include <string>

namespace DVL::UI {

class AUserInfo : public AObjectInfo
{
public:
    explicit AUserInfo(uint64_t uid);
    ~AUserInfo() override;

    uint64_t uid() const noexcept { return m_uid; }
    std::span<const uint64_t> groups() const noexcept { return {m_groups, m_groupCount}; }
    uint32_t groupCapacity() const noexcept { return m_groupCapacity; }
    bool hasGroup(uint64_t groupId) const;
    const ContactInfo& profile() const noexcept { return m_profile; }
    ContactStatus& status() const noexcept { return *m_status; }
    uint32_t attribute1() const noexcept { return m_attribute1; }
    uint32_t attribute2() const noexcept { return m_attribute2; }
    void setAttributes(uint32_t first, uint32_t second) noexcept;

    // Takes the status when it differs field by field; true then.
    bool setStatus(ContactStatus& status);
    // The contact's profile record, ids included.
    void copyContactInfo(const ContactInfo& contact);
    // Appends the debug description.
    void dump(std::string& out) const;

    void doSyncUI2(Resolver* resolver) override;
    void checkResolved(Resolver*) override {}
    AObjectInfo* clone() override;
    void applyToUI(NetClient& netClient, uint64_t owner) override;

protected:
    AUserInfo(const AUserInfo& other);

    static bool sameStatus(const ContactStatus& a, const ContactStatus& b);
    // Appends a group id, growing the array (4 inside, then 8, then +4).
    void appendGroup(uint64_t groupId);
    // Replaces the entry at index by the last one and drops the last.
    void removeGroupAt(uint32_t index) noexcept;
    void setGroupCount(uint32_t count) noexcept { m_groupCount = count; }
    uint64_t* groupData() noexcept { return m_groups; }
    ContactInfo& profileRecord() noexcept { return m_profile; }
    void replaceStatus(ContactStatus* status);

private:
    const uint64_t m_uid;
    uint64_t m_inlineGroups[4] = {0, 0, 0, 0};
    uint64_t* m_groups = m_inlineGroups;
    uint32_t m_groupCount = 0;
    uint32_t m_groupCapacity = 4;
    ContactInfo m_profile;
    uint32_t m_attribute1 = 0;
    uint32_t m_attribute2 = 0;
    RefObj::Ptr<ContactStatus> m_status;
};

} // namespace DVL::UI
