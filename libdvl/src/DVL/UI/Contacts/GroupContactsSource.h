#pragma once
// DVL::UI::GroupContactsSource: what the two group sources share - a group
// record, the keys shown and their contacts (key 0, in sort-key order), and
// the handling of contacts that change or leave the shown list. The
// members source (GroupMembersContactsSource.h) and the items source
// (GroupsFilterSource.h) derive from it.
//
// Thread: UI. Ownership: as ContactsSource; it holds the group record and
// one reference per candidate.

#include "DVL/UI/Contacts/ContactsArray.h"
#include "DVL/UI/Contacts/ContactsSource.h"
#include "DVL/UI/Contacts/GroupInfo.h"

#include <cstdint>
#include <set>

namespace DVL::UI {

class BasePersona;

class GroupContactsSource : public ContactsSource, public GroupListListener
{
public:
    ~GroupContactsSource() override;

    void contactChanged(AContact* contact, bool orderChanged) override;
    void tmpContactUserChanged(AContact* contact, bool changed) override { contactChanged(contact, changed); }
    const ContactsArray& getContacts() const override { return m_candidates; }

protected:
    GroupContactsSource(BasePersona& persona, AContactsFilter* filter, uint64_t groupId);

    // Takes the contact's reference into the candidates; tells the filter.
    void addCandidate(AContact* contact, bool tellFilter);
    // Removes the candidates of keys no longer shown ("not found" for a key
    // without one).
    void dropKeys(const std::set<uint64_t>& keys);

    ContactsArray m_candidates;
    RefObj::Ptr<GroupInfo> m_group;
    std::set<uint64_t> m_shown;
};

} // namespace DVL::UI
