// AContactsList: the synchronisation with the service's address book and
// the merging of its entries with the persona's users.
#include "DVL/UI/Contacts/AContactsList.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/ContactRequests.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "Log/Log.h"

namespace DVL::UI {

namespace {

// The user must not be null. Being the persona itself is enough; otherwise at least one group is
// needed.
bool rosterOrSelf(const AUser* user) { return user->isMe() || !user->info()->groups().empty(); }

} // namespace

AUser* AContactsList::userFor(uint64_t uid, const ContactInfo* record) const
{
    AUsersList* users = m_persona ? m_persona->usersList() : nullptr;
    // Gives null while there is no persona or users list, so callers must accept a contact without
    // a user.
    return users ? users->findOrCreateUser(uid, AUsersList::Create, record) : nullptr;
}

void AContactsList::wantProfile(AUser* user) const
{
    // Before the first synchronisation has finished this does nothing; finishSync() makes up for
    // it with a pass over the indexed users.
    if (user && m_synced && m_kind != 1)
        user->setProfileWanted(true);
}

void AContactsList::syncContacts()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Callers such as the retry timer need not test these cases: a list of kind 1 or without a
    // persona sends nothing.
    if (m_kind == 1 || !m_persona)
        return;
    LOG(Log::EVT, "DVL::UI sync contacts for persona %lu with version %016lX", m_persona->account(), m_syncVersion);
    (new DVLSyncContactsRequest(*m_persona, m_syncVersion, m_kind == 2))->send();
}

void AContactsList::forceFullResync()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Just the version is reset; the listed contacts stay where they are while the answer is
    // awaited.
    m_syncVersion = 0;
    syncContacts();
}

void AContactsList::beginResync()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Every known contact id is first marked for removal, applyContactRecord() unmarks those that
    // arrive, and finishSync() removes the rest. With 3, 5 and 8 listed and records for 3 and 8,
    // contact 5 goes.
    m_toRemove.clear();
    for (const ContactsArray::Entry& entry : m_contacts)
        if (entry.contact->addressBook.contactId != 0)
            m_toRemove.insert(entry.contact->addressBook.contactId);
}

void AContactsList::finishSync(uint64_t version)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (!m_toRemove.empty()) {
        LOG(Log::EVT, "DVL::UI need remove %u contacts after sync", static_cast<uint32_t>(m_toRemove.size()));
        // The ids are moved out first because removeContact() runs hooks and listeners, which
        // could start a new round and change the member during the walk. The clear() gives the
        // moved-from set a defined state.
        const std::set<uint64_t> ids = std::move(m_toRemove);
        m_toRemove.clear();
        for (uint64_t id : ids)
            removeContact(id);
    }
    // The version is stored after the removals. A synchronisation that does not get this far keeps
    // the old one, and its retry asks from there again.
    m_syncVersion = version;
    m_synced = true;
    LOG(Log::INF, "DVL::UI %u contacts ready, version %lu", static_cast<uint32_t>(m_contacts.size()), version);
    // Users bound while m_synced was still false are caught up here; roster members and the
    // persona itself are left out.
    if (m_kind != 1)
        for (const auto& [uid, contact] : m_byUserId)
            if (AUser* user = contact->user(); user && !rosterOrSelf(user))
                user->setProfileWanted(true);
    onContactsReady();
}

void AContactsList::applyContactRecord(const ContactInfo& record)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    const uint64_t cid = record.contactId;
    const uint64_t uid = record.userId;
    if (cid != 0)
        m_toRemove.erase(cid);
    if (AContact* contact = findByContactId(cid)) {
        bool changed = false;
        if (contact->getKey() != uid) {
            // The old user is detached while the contact's key still names it, as the index entry
            // is found by that key. Just then is the user cleared and the new one bound.
            if (contact->getKey() != 0) {
                detachUser(contact);
                changed = contact->setUser(nullptr);
            }
            if (uid != 0) {
                AUser* user = userFor(uid, nullptr);
                if (contact->setUser(user))
                    changed = true;
                bindUser(contact);
                wantProfile(user);
            }
        }
        updateContact(contact, nullptr, &record, changed);
        return;
    }
    if (AContact* contact = uid != 0 ? primaryOf(uid) : nullptr) {
        const uint64_t own = contact->addressBook.contactId;
        // A contact without an address-book id takes on this entry instead of a second contact
        // being made.
        if (own == 0) {
            if (cid != 0)
                m_byContactId[cid] = contact;
            updateContact(contact, nullptr, &record, false);
            return;
        }
        if (cid == 0) {
            updateContact(contact, nullptr, &record, false);
            return;
        }
        // Two different ids for one user: a second contact is made below, and bindUser() decides
        // which of them is the primary.
        LOG(Log::WRN, "DVL::UI create new contact %lu for user %lu because already have %lu", cid, uid, own);
    }
    AContact* contact = createContact();
    contact->applyAddressBook(record);
    m_byContactId[contact->addressBook.contactId] = contact;
    if (contact->getKey() != 0)
        bindUser(contact);
    // Announced after binding, so receivers already see its user and whether it is a duplicate.
    notifyAdded(contact);
}

void AContactsList::bindUser(AContact* contact)
{
    const uint64_t key = contact->getKey();
    contact->setUser(userFor(key, nullptr));
    if (AContact* primary = primaryOf(key); primary && primary != contact) {
        const uint64_t primaryId = primary->addressBook.contactId;
        const uint64_t id = contact->addressBook.contactId;
        // A primary with an add pending still has id 0, which is lower than a real id, so it stays
        // primary and the new entry becomes its duplicate.
        if (primaryId != 0 || (primary->flags & AContact::ADD_PENDING)) {
            if (primaryId == id) {
                LOG(Log::PNC, "DVL::UI try reasing same contact %lu %p vs %p for user %lu", id,
                    static_cast<void*>(primary), static_cast<void*>(contact), key);
                return;
            }
            // The lower id wins: with primary 5, a new 9 becomes a duplicate, while a new 3 takes
            // over and 5 is marked instead.
            if (primaryId < id) {
                LOG(Log::DBG, "DVL::UI keep old contact %lu for user %lu %lu mark as duplicate", primaryId, key, id);
                contact->flags |= AContact::DUPLICATE;
                ++primary->duplicates;
                return;
            }
            LOG(Log::DBG, "DVL::UI replace old contact %lu for user %lu with new %lu", primaryId, key, id);
            // The new primary inherits the count plus the one it displaces: a primary with 2
            // duplicates hands over 3.
            contact->duplicates = primary->duplicates + 1;
            primary->duplicates = 0;
            primary->flags |= AContact::DUPLICATE;
            notifyChanged(primary, false);
        } else {
            LOG(Log::DBG, "DVL::UI:: contact %lu merged with roster member %lu", id, key);
            // The roster-only contact gives way (and is released).
            m_byUserId.erase(key);
            notifyRemoved(primary);
            primary->release();
        }
    }
    m_byUserId[key] = contact;
    wantProfile(contact->user());
}

AContact* AContactsList::lowestOtherEntry(const AContact* contact) const
{
    if (contact->duplicates <= 0)
        return nullptr;
    const uint64_t key = contact->getKey();
    // The map is ordered by contact id, so the first match is the lowest.
    for (const auto& [id, other] : m_byContactId)
        if (other != contact && other->getKey() == key)
            return other;
    return nullptr;
}

bool AContactsList::unbindUser(AContact* contact)
{
    const uint64_t key = contact->getKey();
    const uint64_t id = contact->addressBook.contactId;
    // A duplicate is not the contact filed for the user, so the index stays as it is and just the
    // primary's count and names change.
    if (contact->isDuplicate()) {
        LOG(Log::DBG, "DVL::UI detach duplicated contact %lu from user %lu", id, key);
        contact->flags &= ~AContact::DUPLICATE;
        if (AContact* primary = primaryOf(key); primary && primary != contact) {
            --primary->duplicates;
            // The primary no longer lists this entry's name.
            notifyChanged(primary, false);
        }
        return true;
    }
    if (AContact* other = lowestOtherEntry(contact)) {
        LOG(Log::DBG, "DVL::UI reuse contact %lu from user %lu instead of %lu", other->addressBook.contactId, key, id);
        other->flags &= ~AContact::DUPLICATE;
        // The successor leaves the duplicates, so the count drops by one: 3 before, 2 after.
        other->duplicates = contact->duplicates - 1;
        contact->duplicates = 0;
        m_byUserId[key] = other;
        notifyChanged(other, false);
        return true;
    }
    // False means that the user must remain shown and nothing was changed; detachUser() and
    // removeContact() then each keep a contact for it in their own way.
    if (contact->user() && rosterOrSelf(contact->user()))
        return false;
    LOG(Log::DBG, "DVL::UI detach contact %lu from user %lu", id, key);
    if (primaryOf(key) == contact)
        m_byUserId.erase(key);
    return true;
}

void AContactsList::detachUser(AContact* contact)
{
    if (unbindUser(contact))
        return;
    const uint64_t key = contact->getKey();
    LOG(Log::DBG, "DVL::UI roster member %lu detached from contact %lu", key, contact->addressBook.contactId);
    // The index entry has to go first: onUserAdded() would otherwise find this contact again
    // instead of making a new roster-only one. The user is held by an extra reference meanwhile.
    m_byUserId.erase(key);
    RefObj::Ptr<AUser> user(contact->user());
    user->addRef();
    onUserAdded(user.get());
}

void AContactsList::removeContact(uint64_t contactId)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    auto it = m_byContactId.find(contactId);
    if (it == m_byContactId.end()) {
        LOG(Log::DBG, "DVL::UI contact %lu not found for remove", contactId);
        return;
    }
    AContact* contact = it->second;
    // The id is unfiled before unbindUser() and its notices, so the names rebuilt there no longer
    // include this entry.
    m_byContactId.erase(it);
    contact->cancelActions();
    if (!contact->user() || unbindUser(contact)) {
        LOG(Log::EVT, "DVL::UI remove contact %lu [%s]", contactId, contact->displayName().c_str());
        notifyRemoved(contact);
        contact->release();
        return;
    }
    LOG(Log::EVT, "DVL::UI contact %lu [%s] removed from adress book but remain in roster", contactId,
        contact->displayName().c_str());
    // The same object stays in the array and in the user index; its address-book data is
    // overwritten with an empty record.
    updateContact(contact, nullptr, &kEmptyRecord(), false);
}

const ContactInfo& AContactsList::kEmptyRecord()
{
    static const ContactInfo empty;
    return empty;
}

void AContactsList::mapContact(AContact* contact)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::DBG, "DVL::UI map contact %p as %lu", static_cast<void*>(contact), contact->addressBook.contactId);
    // The contact must already carry its new id. It has been in the array since the add was
    // queued, so it is reported as changed, not as added.
    m_byContactId[contact->addressBook.contactId] = contact;
    notifyChanged(contact, false);
}

} // namespace DVL::UI
