#pragma once
// Contact sources that pick and order candidates their own way.
//
// LocalContactsSource: candidates from the persona's contacts list that a
// subclass accepts, each keyed by its order key (highest first):
//   MyGroupContactsSource        members of one roster group
//   MyRegularsContactsSource     the persona's regular partners, by recent
//                                calls and messages (user priority), then
//                                avatar, address book, favourite, domestic
//   MySuggestionsContactsSource  contacts outside the address book first,
//                                then those with an avatar
//   FavoritesFirstContactsSource favourites first
//   BusyFirstContactsSource      users in "dnd" first
// SuggestedListSource: the service's suggested list, in its order.
//
// Thread: UI; only the regulars source's registration with the priority
// manager crosses to the network thread (a bounded wait). Ownership: as
// ContactsSource; candidates hold one reference each.

#include "DVL/UI/Contacts/ContactsArray.h"
#include "DVL/UI/Contacts/ContactsSource.h"

#include <chrono>
#include <cstdint>

namespace DVL::UI {

class CntUserPriorityManager;

class LocalContactsSource : public ContactsSource
{
public:
    LocalContactsSource(NetClient& client, uint32_t clientNumber, AContactsFilter* filter, bool ordered);
    ~LocalContactsSource() override;

    void contactAdded(AContact* contact) override;
    void contactChanged(AContact* contact, bool orderChanged) override;
    void contactRemoved(AContact* contact) override;
    void attach() override;
    const ContactsArray& getContacts() const override { return m_candidates; }
    void refreshOrder() override;

    virtual bool accepts(const AContact* contact) const = 0;
    virtual uint64_t orderKey(const AContact* contact) const { return 0; }

private:
    void take(AContact* contact, bool tellFilter);

    ContactsArray m_candidates;
    const bool m_ordered;
};

class MyGroupContactsSource : public LocalContactsSource
{
public:
    MyGroupContactsSource(NetClient& client, uint32_t clientNumber, AContactsFilter* filter, uint64_t groupId)
        : LocalContactsSource(client, clientNumber, filter, false), m_groupId(groupId)
    {
    }
    bool accepts(const AContact* contact) const override;

private:
    const uint64_t m_groupId;
};

class MyRegularsContactsSource : public LocalContactsSource
{
public:
    MyRegularsContactsSource(NetClient& client, uint32_t clientNumber, AContactsFilter* filter);
    ~MyRegularsContactsSource() override;

    // Registers with the priority manager (waiting for the network thread
    // at most the registration wait), then takes the candidates.
    void attach() override;
    void detach() override;
    bool accepts(const AContact* contact) const override;
    uint64_t orderKey(const AContact* contact) const override;

    // The longest wait for the registration (5 s).
    static void setRegistrationWait(std::chrono::milliseconds wait) noexcept;

private:
    RefObj::Ptr<CntUserPriorityManager> m_priority;
};

class MySuggestionsContactsSource : public LocalContactsSource
{
public:
    MySuggestionsContactsSource(NetClient& client, uint32_t clientNumber, AContactsFilter* filter)
        : LocalContactsSource(client, clientNumber, filter, true)
    {
    }
    bool accepts(const AContact* contact) const override;
    uint64_t orderKey(const AContact* contact) const override;
};

class FavoritesFirstContactsSource : public LocalContactsSource
{
public:
    FavoritesFirstContactsSource(NetClient& client, uint32_t clientNumber, AContactsFilter* filter)
        : LocalContactsSource(client, clientNumber, filter, true)
    {
    }
    bool accepts(const AContact*) const override { return true; }
    uint64_t orderKey(const AContact* contact) const override;
};

class BusyFirstContactsSource : public LocalContactsSource
{
public:
    BusyFirstContactsSource(NetClient& client, uint32_t clientNumber, AContactsFilter* filter)
        : LocalContactsSource(client, clientNumber, filter, true)
    {
    }
    bool accepts(const AContact*) const override { return true; }
    uint64_t orderKey(const AContact* contact) const override;
};

class SuggestedListSource : public ContactsSource
{
public:
    using ContactsSource::ContactsSource;
    ~SuggestedListSource() override;

    void attach() override;
    void suggestedListChanged() override;
    const ContactsArray& getContacts() const override { return m_candidates; }

private:
    ContactsArray m_candidates;
};

} // namespace DVL::UI
