/*
 * Keeps a contact list in step with one of two item lists of a group, invitations or join
 * requests. attach registers the source as a listener and adds one candidate per distinct item
 * key; refresh compares the list with the keys shown last time and adds, updates or drops the
 * difference. Both record what is on display in m_shown, so a second item with the same key is
 * logged and skipped. detach ends the listening, and the destructor repeats that step.
 */
#include "DVL/UI/Contacts/GroupsFilterSource.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/PhoneUID.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsFilter.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "Log/Log.h"

namespace DVL::UI {

GroupItemsContactsSource::GroupItemsContactsSource(BasePersona& persona, AContactsFilter* filter, uint64_t groupId,
                                                   uint32_t kind)
    : GroupContactsSource(persona, filter, groupId), m_kind(kind)
{
    LOG(Log::MA1, "DVL::UI %lu GroupItemsContactsSource[%p]::GroupItemsContactsSource(%lu)", persona.account(),
        static_cast<void*>(this), groupId);
}

GroupItemsContactsSource::~GroupItemsContactsSource()
{
    LOG(Log::MA1, "DVL::UI GroupItemsContactsSource[%p]::~GroupItemsContactsSource()", static_cast<void*>(this));
    if (GroupInfo::ItemsList* list = items())
        list->listeners.erase(this);
}

GroupInfo::ItemsList* GroupItemsContactsSource::items() const
{
    if (!m_group)
        return nullptr;
    return m_kind == 1 ? &m_group->invitedItems : &m_group->joinRequestItems;
}

uint64_t GroupItemsContactsSource::itemKey(const GroupItem& item)
{
    return item.uid != 0 ? item.uid : phoneToUID(item.number.str());
}

AContact* GroupItemsContactsSource::contactFor(const GroupItem& item)
{
    AContactsList* list = contactsList();
    if (!list)
        return nullptr;
    // A missing or number-based user id leads to a contact built from the item's number and name.
    // Both branches detach the pointer, so the caller receives the reference.
    AContact* contact = item.uid != 0 && !ContactInfo::isNumberBased(item.uid)
                            ? list->getTmpContact(item.uid).detach()
                            : list->makeNumberContactFromText(item.number.c_str(), item.name.c_str()).detach();
    if (item.flags & 0x1)
        contact->flags |= AContact::ITEM_NOT_SENT;
    return contact;
}

void GroupItemsContactsSource::attach()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    ContactsSource::attach();
    GroupInfo::ItemsList* list = items();
    if (!list)
        return;
    list->listeners.insert(this);
    for (const GroupItem& item : list->items) {
        const uint64_t key = itemKey(item);
        if (!m_shown.insert(key).second) {
            LOG(Log::WRN, "DVL::UI duplicate group item UID %lu", key);
            continue;
        }
        if (AContact* contact = contactFor(item))
            addCandidate(contact, false);
    }
}

void GroupItemsContactsSource::detach()
{
    // items() reads m_group, so the listener is taken off before the base class detaches.
    if (GroupInfo::ItemsList* list = items())
        list->listeners.erase(this);
    ContactsSource::detach();
}

void GroupItemsContactsSource::refresh()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    GroupInfo::ItemsList* list = items();
    if (!list || !filter())
        return;
    std::set<uint64_t> old = std::move(m_shown);
    // A moved-from set has no guaranteed content, so it is emptied before the keys are collected
    // again.
    m_shown.clear();
    for (const GroupItem& item : list->items) {
        const uint64_t key = itemKey(item);
        if (!m_shown.insert(key).second) {
            LOG(Log::WRN, "DVL::UI duplicate group item UID %lu", key);
            continue;
        }
        // Erasing marks the key as still present. With 5 and 7 shown and a list of 7 and 9, 7 is
        // kept, 9 is added, and 5 stays in old for dropKeys.
        if (old.erase(key)) {
            if (item.uid != 0 && !ContactInfo::isNumberBased(item.uid))
                continue;
            auto it = m_candidates.findByKey(key);
            if (it == m_candidates.end())
                continue;
            AContact* contact = it->contact;
            const bool notSent = (item.flags & 0x1) != 0;
            // The filter is told only when the flag really flips, so an unchanged item causes no
            // update.
            if (notSent != ((contact->flags & AContact::ITEM_NOT_SENT) != 0)) {
                contact->flags = notSent ? contact->flags | AContact::ITEM_NOT_SENT
                                         : contact->flags & ~AContact::ITEM_NOT_SENT;
                filter()->onSourceContactChanged(contact, 0, false);
            }
            continue;
        }
        if (AContact* contact = contactFor(item))
            addCandidate(contact, true);
    }
    dropKeys(old);
}

} // namespace DVL::UI
