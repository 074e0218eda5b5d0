/*
 * Keeps candidate arrays in step with the persona's contacts list and reports each later change to
 * the filter. attach() fills the array silently; after that the contact callbacks add, re-key or
 * drop single candidates, with accepts() and orderKey() supplying the subclass's choice. A
 * candidate's reference is taken before it enters the array and released only after the filter has
 * heard of its removal. A weight changed in place is followed by resort(), since later inserts
 * rely on a sorted array.
 */
#include "DVL/UI/Contacts/ContactSources.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/ContactStatus.h"
#include "DVL/PhoneUID.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsFilter.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Contacts/CntUserPriorityManager.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "Log/Log.h"
#include "Utils/TwoPartyBarrier.h"

#include <atomic>
#include <map>
#include <memory>

namespace DVL::UI {

namespace {

// Shared by all regulars sources, and atomic so that setRegistrationWait() may be called while
// another thread attaches.
std::atomic<int64_t> g_registrationWaitMs{5000};

bool isUserId(uint64_t key) { return key != 0 && !ContactInfo::isNumberBased(key); }

} // namespace

// ---- local sources

LocalContactsSource::LocalContactsSource(NetClient& client, uint32_t clientNumber, AContactsFilter* filter,
                                         bool ordered)
    : ContactsSource(client, clientNumber, filter), m_ordered(ordered)
{
}

// The array's own destructor frees only storage, so clear() is needed to release the candidates'
// references.
LocalContactsSource::~LocalContactsSource() { m_candidates.clear(); }

void LocalContactsSource::take(AContact* contact, bool tellFilter)
{
    contact->addRef();
    const uint64_t key = m_ordered ? orderKey(contact) : 0;
    // Only the initial fill of an unordered source appends, which keeps the list's own order
    // without a search. A contact that arrives later is inserted by sort position, with key 0 if
    // the source is unordered.
    if (m_ordered || tellFilter)
        m_candidates.insert(contact, key);
    else
        m_candidates.append(contact, 0);
    if (tellFilter && filter())
        filter()->onSourceContactAdded(contact, key);
}

void LocalContactsSource::attach()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    ContactsSource::attach();
    if (const AContactsList* list = contactsList())
        for (const ContactsArray::Entry& entry : list->contacts())
            if (accepts(entry.contact))
                take(entry.contact, false);
}

void LocalContactsSource::contactAdded(AContact* contact)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (accepts(contact))
        take(contact, true);
}

void LocalContactsSource::contactChanged(AContact* contact, bool orderChanged)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    // Membership before and after the change decides the outcome: newly accepted contacts are
    // taken, no longer accepted ones dropped, and those still accepted re-keyed or just reported.
    auto it = m_candidates.find(contact, false);
    const bool accepted = accepts(contact);
    if (it == m_candidates.end()) {
        if (accepted)
            take(contact, true);
        return;
    }
    if (!accepted) {
        m_candidates.erase(it);
        if (filter())
            filter()->onSourceContactRemoved(contact);
        contact->release();
        return;
    }
    if (m_ordered) {
        const uint64_t key = orderKey(contact);
        if (key != it->weight) {
            it->weight = key;
            m_candidates.resort();
            if (filter())
                filter()->onSourceContactChanged(contact, key, true);
            return;
        }
    }
    // The key is copied first because resort() may leave another contact's entry under the
    // iterator. With an unchanged weight the position can still move, as the sort key breaks ties.
    const uint64_t key = it->weight;
    if (orderChanged)
        m_candidates.resort();
    if (filter())
        filter()->onSourceContactChanged(contact, key, orderChanged);
}

void LocalContactsSource::contactRemoved(AContact* contact)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (!m_candidates.tryRemove(contact))
        return;
    if (filter())
        filter()->onSourceContactRemoved(contact);
    contact->release();
}

void LocalContactsSource::refreshOrder()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (!m_ordered || m_candidates.empty())
        return;
    // Works from a snapshot of the pointers, because each resort() reorders the array being
    // walked. For the same reason every contact is looked up afresh before its weight is compared.
    std::vector<AContact*> order;
    order.reserve(m_candidates.size());
    for (const ContactsArray::Entry& entry : m_candidates)
        order.push_back(entry.contact);
    for (AContact* contact : order) {
        auto it = m_candidates.find(contact, false);
        const uint64_t key = orderKey(contact);
        if (it == m_candidates.end() || key == it->weight)
            continue;
        it->weight = key;
        m_candidates.resort();
        if (filter())
            filter()->onSourceContactChanged(contact, key, true);
    }
}

bool MyGroupContactsSource::accepts(const AContact* contact) const
{
    return contact->user() && contact->user()->info()->hasGroup(m_groupId) && !contact->isDuplicate();
}

// ---- the regulars

MyRegularsContactsSource::MyRegularsContactsSource(NetClient& client, uint32_t clientNumber, AContactsFilter* filter)
    : LocalContactsSource(client, clientNumber, filter, true), m_priority(&client.userPriority())
{
    m_priority->addRef();
}

MyRegularsContactsSource::~MyRegularsContactsSource() = default;

void MyRegularsContactsSource::setRegistrationWait(std::chrono::milliseconds wait) noexcept
{
    g_registrationWaitMs.store(wait.count());
}

void MyRegularsContactsSource::attach()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    // The barrier is shared, so it can outlive this call if the wait gives up. No wait happens
    // when addWatcher() returns false, and a timeout is only logged: the candidates are taken
    // either way, after the registration attempt.
    auto rendezvous = std::make_shared<Utils::TwoPartyBarrier>();
    if (m_priority->addWatcher(this, rendezvous) &&
        !rendezvous->waitFor(std::chrono::milliseconds(g_registrationWaitMs.load())))
        LOG(Log::WRN, "DVL::UI regulars source %p not registered with the priority manager",
            static_cast<void*>(this));
    LocalContactsSource::attach();
}

void MyRegularsContactsSource::detach()
{
    m_priority->removeWatcher(this);
    LocalContactsSource::detach();
}

bool MyRegularsContactsSource::accepts(const AContact* contact) const
{
    return contact->getKey() != personaAccount() && !contact->isDuplicate();
}

// Packs the criteria into one number, so that a higher bit outranks all those below it. Call and
// message priority starts at bit 32, and a favourite gets half as much again: priority 2 gives 2
// << 32, or 3 << 32 for a favourite. Without priority, a user with an avatar and an address book
// entry gets 0x80000000 + 0x20000000 + 0x10000000 = 0xB0000000 plus the low bits.
uint64_t MyRegularsContactsSource::orderKey(const AContact* contact) const
{
    const uint64_t key = contact->getKey();
    const ContactInfo& record = contact->effective();
    uint64_t priority = 0;
    if (isUserId(key)) {
        priority = m_priority->getPriority(key);
    } else {
        // A contact without a user id earns the sum of the priorities of its address book numbers;
        // those without an E.164 form are passed over.
        for (const PhoneNumberInfo& number : contact->addressBook.phones)
            if (!number.e164.empty())
                priority += m_priority->getPriority(phoneToUID(Utils::EString(number.e164)));
    }
    uint64_t order = 0;
    if (priority != 0) {
        order = priority << 32;
        if (contact->isFavorite())
            order += order / 2;
    }
    if (!record.avatar.empty())
        order += 1ULL << 28;
    if (contact->inAddressBook())
        order += 1ULL << 29;
    if (contact->isFavorite())
        order += 1ULL << 30;
    // User ids count as domestic. Otherwise the first phone's country must equal a two-letter
    // default, or both must be empty; a contact with no phones is not domestic.
    bool domestic = isUserId(key);
    if (!domestic && !record.phones.empty()) {
        const std::string& country = record.phones.front().country;
        const std::string& defaultCountry = ContactInfo::sourcesCountry();
        domestic = country.empty() ? defaultCountry.empty() : defaultCountry.size() == 2 && country == defaultCountry;
    }
    if (domestic)
        order += 1ULL << 31;
    // The low 28 bits spread otherwise equal contacts in a repeatable order and stay below the
    // avatar bit.
    return order + ((contact->addressBook.contactId ^ key) & 0x0FFFFFFFULL);
}

// ---- the other orders

bool MySuggestionsContactsSource::accepts(const AContact* contact) const
{
    return contact->getKey() != personaAccount() && !contact->isDuplicate();
}

uint64_t MySuggestionsContactsSource::orderKey(const AContact* contact) const
{
    // Gives four ranks in units of 1 << 32: outside the address book 3 with an avatar and 2
    // without, inside it 1 and 0.
    uint64_t order = contact->effective().avatar.empty() ? 0 : 1ULL << 32;
    if (!contact->inAddressBook())
        order += 2ULL << 32;
    return order;
}

uint64_t FavoritesFirstContactsSource::orderKey(const AContact* contact) const
{
    return contact->isFavorite() ? 1000 : 0;
}

uint64_t BusyFirstContactsSource::orderKey(const AContact* contact) const
{
    return contact->user() && contact->user()->info()->status().code == 5 ? 1000 : 0;
}

// ---- the suggested list

SuggestedListSource::~SuggestedListSource() { m_candidates.clear(); }

void SuggestedListSource::attach()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    ContactsSource::attach();
    AContactsList* list = contactsList();
    if (!list)
        return;
    const std::vector<uint64_t>& ids = list->suggested();
    // Weights fall from 1000000 by one per position, so the array's highest-first order reproduces
    // the service's. detach() hands the temporary contact's reference to the array.
    for (size_t i = 0; i < ids.size(); ++i)
        m_candidates.insert(list->getTmpContact(ids[i]).detach(), 1000000 - i);
}

void SuggestedListSource::suggestedListChanged()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    AContactsList* list = contactsList();
    if (!list)
        return;
    // Maps each suggested id to its new weight; an id listed twice keeps its later position.
    std::map<uint64_t, uint64_t> keys;
    const std::vector<uint64_t>& ids = list->suggested();
    for (size_t i = 0; i < ids.size(); ++i)
        keys[ids[i]] = 1000000 - i;
    for (size_t i = 0; i < m_candidates.size();) {
        AContact* contact = m_candidates[i].contact;
        if (keys.count(contact->getKey())) {
            ++i;
            continue;
        }
        // The next entry slides into index i, so i is not advanced. The saved pointer stays valid
        // until the release below, after the filter has been told.
        m_candidates.eraseAt(i);
        if (filter())
            filter()->onSourceContactRemoved(contact);
        contact->release();
    }
    for (const auto& [uid, key] : keys) {
        auto it = m_candidates.findByKey(uid);
        if (it != m_candidates.end()) {
            if (it->weight == key)
                continue;
            // Copied before resort(), which may put another contact under the iterator.
            AContact* contact = it->contact;
            it->weight = key;
            m_candidates.resort();
            if (filter())
                filter()->onSourceContactChanged(contact, key, true);
            continue;
        }
        AContact* contact = list->getTmpContact(uid).detach();
        m_candidates.insert(contact, key);
        if (filter())
            filter()->onSourceContactAdded(contact, key);
    }
}

} // namespace DVL::UI
