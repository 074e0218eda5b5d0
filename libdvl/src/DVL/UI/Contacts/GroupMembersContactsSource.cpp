/*
 * Shows a group's members as contacts by turning the uids of the member list into temporary
 * contacts. attach() joins the list's listeners, asks the manager for the members and fills the
 * candidates from the ids already there without telling the filter. Each later change of the
 * member list arrives as refresh(), which compares the new ids with those shown and reports just
 * the difference. m_shown holds the uids shown and is what keeps a repeated uid from becoming a
 * second candidate.
 */
#include "DVL/UI/Contacts/GroupMembersContactsSource.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Contacts/GroupsManager.h"
#include "Log/Log.h"

namespace DVL::UI {

GroupMembersContactsSource::GroupMembersContactsSource(BasePersona& persona, AContactsFilter* filter,
                                                       uint64_t groupId)
    : GroupContactsSource(persona, filter, groupId)
{
    if (GroupsManager* groups = persona.groups()) {
        groups->addRef();
        m_groups.attach(groups);
    }
    LOG(Log::MA1, "DVL::UI %lu GroupMembersContactsSource[%p]::GroupMembersContactsSource(%lu)", persona.account(),
        static_cast<void*>(this), groupId);
}

GroupMembersContactsSource::~GroupMembersContactsSource()
{
    LOG(Log::MA1, "DVL::UI GroupMembersContactsSource[%p]::~GroupMembersContactsSource()", static_cast<void*>(this));
    // The listener set holds raw pointers, so a source destroyed without detach() must still leave
    // it. Erasing after a detach() changes nothing.
    if (m_group)
        m_group->members.listeners.erase(this);
}

void GroupMembersContactsSource::attach()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    ContactsSource::attach();
    AContactsList* list = contactsList();
    // Without a group record or a contacts list the source stays empty and is not registered with
    // the group.
    if (!m_group || !list)
        return;
    m_group->members.listeners.insert(this);
    if (m_groups)
        m_groups->requestMembers(*m_group);
    for (uint64_t uid : m_group->members.ids) {
        if (!m_shown.insert(uid).second) {
            LOG(Log::WRN, "DVL::UI duplicate group member UID %lu", uid);
            continue;
        }
        // detach() hands over the reference of the returned pointer, which the candidates then own
        // until dropKeys() releases it.
        addCandidate(list->getTmpContact(uid).detach(), false);
    }
}

void GroupMembersContactsSource::detach()
{
    if (m_group)
        m_group->members.listeners.erase(this);
    ContactsSource::detach();
}

void GroupMembersContactsSource::refresh()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    AContactsList* list = contactsList();
    if (!m_group || !filter() || !list)
        return;
    // Whatever is left in old at the end is no longer a member. With 1, 2, 3 shown and new ids 2,
    // 3, 4, contact 4 is added, 2 and 3 are struck from old, and dropKeys() gets 1. The clear() is
    // needed because a moved-from set has no specified content.
    std::set<uint64_t> old = std::move(m_shown);
    m_shown.clear();
    for (uint64_t uid : m_group->members.ids) {
        if (!m_shown.insert(uid).second) {
            LOG(Log::WRN, "DVL::UI duplicate group member UID %lu", uid);
            continue;
        }
        if (!old.erase(uid))
            addCandidate(list->getTmpContact(uid).detach(), true);
    }
    dropKeys(old);
}

} // namespace DVL::UI
