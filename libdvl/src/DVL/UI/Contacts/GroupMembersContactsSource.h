#pragma once
// DVL::UI::GroupMembersContactsSource: the members of a group the persona
// owns, as contacts (key 0, in sort-key order), following the group's
// member list.
//
// Thread: UI. Ownership: as ContactsSource; it holds the group record and
// the groups manager, and one reference per candidate. While attached it
// is a listener of the group's member list.

#include "DVL/UI/Contacts/GroupContactsSource.h"

#include <set>

namespace DVL::UI {

class GroupsManager;

class GroupMembersContactsSource : public GroupContactsSource
{
public:
    GroupMembersContactsSource(BasePersona& persona, AContactsFilter* filter, uint64_t groupId);
    ~GroupMembersContactsSource() override;

    void attach() override;
    void detach() override;
    bool isLoaded() const override { return !m_candidates.empty(); }
    void refresh() override;

private:
    RefObj::Ptr<GroupsManager> m_groups;
};

} // namespace DVL::UI
