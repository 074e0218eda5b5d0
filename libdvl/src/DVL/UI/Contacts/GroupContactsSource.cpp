/*
 * Keeps the candidates of a group-based source and reports their changes to the filter. Derived
 * sources decide which keys are shown and call addCandidate() and dropKeys(); the candidate array
 * is always changed before the filter is told, so a filter that reads getContacts() during the
 * call sees the new state.
 */
#include "DVL/UI/Contacts/GroupContactsSource.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsFilter.h"
#include "DVL/UI/Contacts/GroupsManager.h"
#include "Log/Log.h"

namespace DVL::UI {

GroupContactsSource::GroupContactsSource(BasePersona& persona, AContactsFilter* filter, uint64_t groupId)
    : ContactsSource(persona.netClient(), persona.clientNumber(), filter)
{
    // Without a groups manager or a record for groupId, m_group stays null, and derived classes
    // must check it before use.
    if (GroupsManager* groups = persona.groups())
        if (GroupInfo* group = groups->find(groupId)) {
            group->addRef();
            m_group.attach(group);
        }
}

GroupContactsSource::~GroupContactsSource() { m_candidates.clear(); }

void GroupContactsSource::addCandidate(AContact* contact, bool tellFilter)
{
    m_candidates.insert(contact, 0);
    if (tellFilter && filter())
        filter()->onSourceContactAdded(contact, 0);
}

void GroupContactsSource::dropKeys(const std::set<uint64_t>& keys)
{
    for (uint64_t key : keys) {
        auto it = m_candidates.findByKey(key);
        if (it == m_candidates.end()) {
            LOG(Log::PNC, "DVL::UI contact for UID %lu not found", key);
            continue;
        }
        // The pointer is copied out because erase() invalidates the iterator. The reference is
        // given back only after the filter has been told, as the filter still receives the
        // contact.
        AContact* contact = it->contact;
        m_candidates.erase(it);
        if (filter())
            filter()->onSourceContactRemoved(contact);
        contact->release();
    }
}

void GroupContactsSource::contactChanged(AContact* contact, bool orderChanged)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (!filter() || !m_candidates.contains(contact))
        return;
    // The array is put in order first, so that the filter finds the contact at its new place.
    if (orderChanged)
        m_candidates.resort();
    filter()->onSourceContactChanged(contact, 0, orderChanged);
}

} // namespace DVL::UI
