/*
 * Passes what happens in a persona's contacts list on to a contacts filter. The list is looked up
 * through the client by client number and account at each use, so it may be gone at one call and
 * there at the next. Notifications must arrive on the client's UI thread and go on to the filter's
 * onSource calls only while a filter is set. detach() ends that for good by clearing the filter,
 * after which late notifications do nothing. The default source adds nothing of its own: its
 * candidates are the list's own array, reported under key 0.
 */
#include "DVL/UI/Contacts/ContactsSource.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContactsFilter.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Contacts/ContactsArray.h"

namespace DVL::UI {

ContactsSource::ContactsSource(NetClient& client, uint32_t clientNumber, AContactsFilter* filter)
    : m_client(&client), m_filter(filter), m_personaAccount(filter ? filter->personaAccount() : 0),
      m_clientNumber(clientNumber)
{
    // m_client takes over a reference when it is built from a raw pointer, so the one it will
    // later release is added here.
    client.addRef();
}

ContactsSource::~ContactsSource() = default;

AContactsList* ContactsSource::contactsList() const
{
    return m_client->findContactsList(m_clientNumber, m_personaAccount);
}

bool ContactsSource::isActive() const { return m_filter && m_client->isAlive(m_clientNumber); }

void ContactsSource::personaReady()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (m_filter)
        m_filter->onPersonaReady();
}

void ContactsSource::personaDisconnected()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (m_filter)
        m_filter->onPersonaDisconnected();
}

void ContactsSource::tmpContactChanged(AContact* contact, bool)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (m_filter)
        m_filter->onSourceTmpContactChanged(contact);
}

void ContactsSource::attach()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (AContactsList* list = contactsList())
        list->addListener(this);
}

void ContactsSource::detach()
{
    // The list may be looked up only while the client is alive, but the filter is forgotten in
    // either case. The caller needs its own reference across this call, since the list gives up
    // its one and m_filter is written afterwards.
    if (m_client->isAlive(m_clientNumber))
        if (AContactsList* list = contactsList())
            list->removeListener(this);
    m_filter = nullptr;
}

// ---- the default source

void DefaultContactsSource::contactAdded(AContact* contact)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (AContactsFilter* f = filter())
        f->onSourceContactAdded(contact, 0);
}

void DefaultContactsSource::contactChanged(AContact* contact, bool orderChanged)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (AContactsFilter* f = filter())
        f->onSourceContactChanged(contact, 0, orderChanged);
}

void DefaultContactsSource::contactRemoved(AContact* contact)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (AContactsFilter* f = filter())
        f->onSourceContactRemoved(contact);
}

const ContactsArray& DefaultContactsSource::getContacts() const
{
    // The result is a reference, so the answer for a missing list has to be an object that
    // outlives the call.
    static const ContactsArray none;
    const AContactsList* list = contactsList();
    return list ? list->contacts() : none;
}

} // namespace DVL::UI
