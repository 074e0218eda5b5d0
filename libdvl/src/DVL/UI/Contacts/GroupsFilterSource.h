#pragma once
// DVL::UI::GroupItemsContactsSource: the invitations (kind 1) or the join
// requests (other kinds) of a group the persona owns, as contacts (key 0):
// a user's contact for an item with a user id, a number contact for an item
// addressed by number. An invitation not yet sent carries the contact flag
// ITEM_NOT_SENT.
//
// Thread: UI. Ownership: as ContactsSource; it holds the group record and
// one reference per candidate. While attached it is a listener of the
// items list it shows.

#include "DVL/UI/Contacts/GroupContactsSource.h"

#include <set>

namespace DVL::UI {

class GroupItemsContactsSource : public GroupContactsSource
{
public:
    GroupItemsContactsSource(BasePersona& persona, AContactsFilter* filter, uint64_t groupId, uint32_t kind);
    ~GroupItemsContactsSource() override;

    void attach() override;
    void detach() override;
    void refresh() override;

    // The key of an item: its user id, or the phone-number id of its number.
    static uint64_t itemKey(const GroupItem& item);

private:
    // The contact of a new item (one reference).
    AContact* contactFor(const GroupItem& item);
    GroupInfo::ItemsList* items() const;

    const uint32_t m_kind;
};

} // namespace DVL::UI
