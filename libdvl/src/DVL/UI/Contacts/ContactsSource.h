#pragma once
// DVL::UI::ContactsSource: where a contacts filter takes its candidates
// from. A source is a listener of the persona's contacts list: attach()
// registers it (the list holds one reference), detach() unregisters it, and
// the list calls the notifications below, in registration order, for every
// added, changed and removed contact. DefaultContactsSource offers every
// contact of the list in the list's order; the other sources are in
// ContactSources.h, GroupMembersContactsSource.h and GroupsFilterSource.h.
//
// Thread: UI. Ownership: reference counted; the filter holds its source,
// the contacts list one more reference while it is registered.

#include "RefObj.h"

#include <cstdint>

namespace DVL::UI {

class AContact;
class AContactsFilter;
class AContactsList;
class ContactsArray;
class NetClient;

class ContactsSource : public RefObj
{
public:
    ContactsSource(NetClient& client, uint32_t clientNumber, AContactsFilter* filter);
    ~ContactsSource() override;
    ContactsSource(const ContactsSource&) = delete;
    ContactsSource& operator=(const ContactsSource&) = delete;

    // ---- the contacts list's notifications
    virtual void contactAdded(AContact* contact) {}
    virtual void contactChanged(AContact* contact, bool orderChanged) {}
    virtual void tmpContactUserChanged(AContact* contact, bool changed) {}
    virtual void contactRemoved(AContact* contact) {}
    virtual void personaReady();
    virtual void personaDisconnected();
    virtual void tmpContactChanged(AContact* contact, bool changed);
    virtual void suggestedListChanged() {}
    // ---- registration (by the source's owner) and the candidates
    virtual void attach();
    virtual void detach();
    virtual const ContactsArray& getContacts() const = 0;
    virtual bool isLoaded() const { return true; }
    virtual void refreshOrder() {}

    // The filter is set and the client object is alive.
    bool isActive() const;
    AContactsFilter* filter() const noexcept { return m_filter; }
    uint64_t personaAccount() const noexcept { return m_personaAccount; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    NetClient& client() const noexcept { return *m_client; }

    // The contacts list's links (AContactsList::addListener).
    ContactsSource* prevListener = nullptr;
    ContactsSource* nextListener = nullptr;

protected:
    // The persona's contacts list, or null (the look-up logs).
    AContactsList* contactsList() const;

private:
    RefObj::Ptr<NetClient> m_client;
    AContactsFilter* m_filter;
    const uint64_t m_personaAccount;
    const uint32_t m_clientNumber;
};

// Every contact of the persona's contacts list, in the list's order.
class DefaultContactsSource : public ContactsSource
{
public:
    using ContactsSource::ContactsSource;

    void contactAdded(AContact* contact) override;
    void contactChanged(AContact* contact, bool orderChanged) override;
    void contactRemoved(AContact* contact) override;
    const ContactsArray& getContacts() const override;
};

} // namespace DVL::UI
