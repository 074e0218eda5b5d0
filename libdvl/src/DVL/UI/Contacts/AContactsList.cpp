// AContactsList: life, notifications, listeners, roster users and the
// persona's state. Synchronisation and merging: AContactsListSync.cpp;
// editing, temporary and number contacts: AContactsListEdit.cpp.
#include "DVL/UI/Contacts/AContactsList.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/UITimer.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/ContactRequests.h"
#include "DVL/UI/Contacts/ContactsSource.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "Log/Log.h"
#include "ZWT/PKT/CommandPackets.h"

namespace DVL::UI {

// ---- the retry timer

class AContactsList::ResyncTimer : public UITimer
{
public:
    // The timer keeps the client number and the account instead of a pointer to the list, because
    // a tick can come after the list is gone; onTick() looks the list up again by these two.
    ResyncTimer(NetClient& netClient, uint32_t clientNumber, uint64_t account)
        : UITimer(&netClient, clientNumber), m_account(account)
    {
        // One start gives one tick, so a further failure has to call startResyncTimer() again to
        // get another retry.
        m_singleShot = true;
    }

protected:
    bool onTick() override
    {
        NetClient& nc = netClient();
        // Without a live and ready client the retry is dropped, not put off; onPersonaReady()
        // starts a synchronisation of its own later.
        if (!nc.isAlive(clientNumber()) || !nc.isReady(clientNumber()))
            return false;
        LOG(Log::DBG, "DVL::UI try resync contacts after error ...");
        if (AContactsList* list = nc.findContactsList(clientNumber(), m_account))
            list->syncContacts();
        return false;
    }

private:
    const uint64_t m_account;
};

// ---- life

AContactsList::AContactsList(NetClient& netClient, uint32_t clientNumber, int kind)
    : m_clientNumber(clientNumber), m_netClient(&netClient), m_kind(kind)
{
    // RefObj::Ptr takes over a raw pointer without adding a reference, so the constructor adds the
    // one that m_netClient gives back.
    netClient.addRef();
}

AContactsList::~AContactsList()
{
    // Set before the detach() calls below, because a source may call removeListener() from there,
    // for itself or for another source still in the chain. The flag makes both calls return false,
    // which leaves unlinking and releasing to this loop.
    m_destroying = true;
    // The list goes with its persona, which goes where its last reference
    // goes (a request may hold it on the network thread): the timer is
    // stopped on its UI thread only; elsewhere its pending tick finds no
    // list and does nothing.
    if (m_resyncTimer && ASIO::onThreadOf(m_netClient->uiThread(m_clientNumber)))
        m_resyncTimer->stop();
    m_resyncTimer.reset();
    // The list gives back the reference of a listener still registered,
    // once: after its detach, which finds it unlinked.
    while (ContactsSource* source = m_firstListener) {
        // The head moves on and the links are cleared before detach() runs, so the loop reads
        // nothing from the source after release(), which may destroy it.
        m_firstListener = source->nextListener;
        source->prevListener = source->nextListener = nullptr;
        if (!m_firstListener)
            m_lastListener = nullptr;
        source->detach();
        source->release();
    }
    // Pending actions are cancelled while the array still holds its references; clearing it first
    // could destroy the contacts.
    for (const ContactsArray::Entry& entry : m_contacts)
        entry.contact->cancelActions();
    m_contacts.clear();
    // Temporary contacts can outlive the list in the hands of their callers, so their back pointer
    // is cleared; otherwise they would reach for a destroyed list when they go.
    for (const auto& [uid, contact] : m_tmpContacts)
        contact->tmpOwner = nullptr;
    m_tmpContacts.clear();
}

AContact* AContactsList::createContact() { return new AContact(personaAccount()); }

void AContactsList::onContactsReady() { LOG(Log::EVT, "DVL::UI:: contacts ready"); }

void AContactsList::onContactActionFailed(AContact* contact, const char* action, uint32_t code,
                                          const std::string& message)
{
    LOG(Log::FLT, "DVL::UI %s for contact %lu failed, error %u: %s", action, contact->addressBook.contactId, code,
        message.c_str());
}

// Gives 0 while no persona is set. The value is the key by which the timer and the posted calls
// find the list again, so it is captured when they are made.
uint64_t AContactsList::personaAccount() const { return m_persona ? m_persona->account() : 0; }

bool AContactsList::contactsEnabled() const { return m_netClient->contactsEnabled(m_clientNumber); }

bool AContactsList::clientReady() const { return m_netClient->isReady(m_clientNumber); }

// ---- notifications

template <class Fn>
void AContactsList::forEachListener(Fn&& fn)
{
    if (!m_firstListener)
        return;
    // A listener may leave (or others join) while it is told: each one
    // told is held, and the walk goes on from a snapshot.
    std::vector<RefObj::Ptr<ContactsSource>> snapshot;
    // The reference is added by hand because the Ptr in the snapshot adopts it. A source that
    // joins during the walk misses this event, and one removed during the walk is still told, on
    // an object that is kept alive until the snapshot goes.
    for (ContactsSource* s = m_firstListener; s; s = s->nextListener) {
        s->addRef();
        snapshot.emplace_back(s);
    }
    for (const auto& source : snapshot)
        fn(*source);
}

// The contact enters the array first, so the application hook and then the listeners already find
// it in contacts(). The reference from createContact() passes to the array here, which is why
// callers do not release it after this call.
void AContactsList::notifyAdded(AContact* contact)
{
    m_contacts.insert(contact, 0);
    updateAbNames(contact);
    onContactAdded(contact);
    forEachListener([contact](ContactsSource& s) { s.contactAdded(contact); });
}

// Sorting and the joined names are brought up to date before anyone is told, so receivers see the
// final order and text. The resort flag is passed on, so a listener knows whether positions may
// have moved.
void AContactsList::notifyChanged(AContact* contact, bool resort)
{
    if (resort)
        m_contacts.resort();
    updateAbNames(contact);
    onContactChanged(contact);
    forEachListener([contact, resort](ContactsSource& s) { s.contactChanged(contact, resort); });
}

// Leaving the array does not give back its reference. The callers release the contact after this
// returns, so the hook and the listeners still get a live object.
void AContactsList::notifyRemoved(AContact* contact)
{
    m_contacts.remove(contact);
    onContactRemoved(contact);
    forEachListener([contact](ContactsSource& s) { s.contactRemoved(contact); });
}

void AContactsList::updateContact(AContact* contact, AUser* user, const ContactInfo* record, bool changed)
{
    // With a user the record is ignored; without one the record must not be null, as it is
    // dereferenced. Either call reports whether the sort order is affected, and the caller's own
    // flag is added to that.
    const bool resorted = user ? contact->setUser(user) : contact->applyAddressBook(*record);
    notifyChanged(contact, resorted || changed);
}

void AContactsList::updateAbNames(AContact* contact)
{
    std::string text;
    // A contact without a user has no joined names. If it still carries some from an earlier user,
    // the code goes on with an empty text and clears them.
    if (!contact->user()) {
        if (contact->abNames.empty())
            return;
    } else {
        text = contact->addressBook.name;
        // The scan of the whole id map is made just for a primary that has duplicates. The map is
        // ordered by contact id, so the names follow in that order: primary 5 "Ann" with
        // duplicates 7 "Annie" and 9 "Anna" gives "Ann\nAnnie\nAnna".
        if (!contact->isDuplicate() && contact->duplicates > 0) {
            const uint64_t key = contact->getKey();
            for (const auto& [id, other] : m_byContactId) {
                if (other == contact || !other->isDuplicate() || other->getKey() != key)
                    continue;
                if (!text.empty())
                    text += '\n';
                text += other->addressBook.name;
            }
        }
    }
    // An unchanged text ends the work here, which also spares the primary a rebuild.
    if (text == contact->abNames)
        return;
    contact->abNames = std::move(text);
    // A duplicate's name is part of its primary's text, so the primary is rebuilt too. The
    // recursion goes one level deep, because a primary is not itself marked as a duplicate.
    if (contact->isDuplicate())
        if (AContact* primary = primaryOf(contact->getKey()); primary && primary != contact)
            updateAbNames(primary);
}

// ---- the suggested list

void AContactsList::setSuggestedList(uint64_t version, const std::vector<uint64_t>& ids)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::INF, "DVL::UI %lu receive suggested list version %016lX size %u", personaAccount(), version,
        static_cast<uint32_t>(ids.size()));
    // Version and ids are both replaced before the listeners hear of it, so suggested() is already
    // new inside their callback. The version is not compared: an equal or older one replaces the
    // list as well.
    m_suggestedVersion = version;
    m_suggested = ids;
    forEachListener([](ContactsSource& s) { s.suggestedListChanged(); });
}

// ---- listeners

ContactsSource* AContactsList::addListener(ContactsSource* source)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    ContactsSource* previous = m_lastListener;
    // The source must not be linked yet, since its two links are overwritten without a test.
    source->addRef();
    source->prevListener = previous;
    source->nextListener = nullptr;
    (previous ? previous->nextListener : m_firstListener) = source;
    m_lastListener = source;
    return previous;
}

bool AContactsList::removeListener(ContactsSource* source)
{
    // A sole listener has both links null, so the comparison with the head is what tells it from a
    // source that is not linked.
    const bool linked = source->prevListener || source->nextListener || m_firstListener == source;
    if (m_destroying || !linked)
        return false;
    (source->prevListener ? source->prevListener->nextListener : m_firstListener) = source->nextListener;
    (source->nextListener ? source->nextListener->prevListener : m_lastListener) = source->prevListener;
    // The links are cleared so that a second removal finds the source unlinked, and before
    // release(), after which the source may no longer exist.
    source->prevListener = source->nextListener = nullptr;
    source->release();
    return true;
}

size_t AContactsList::listenerCount() const noexcept
{
    size_t n = 0;
    for (ContactsSource* s = m_firstListener; s; s = s->nextListener)
        ++n;
    return n;
}

// ---- the persona

void AContactsList::onPersonaReady()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (!contactsEnabled())
        return;
    // Listeners hear first that the persona is ready; then the first action of each listed contact
    // is run, and the synchronisation comes last.
    forEachListener([](ContactsSource& s) { s.personaReady(); });
    for (size_t i = 0; i < m_contacts.size(); ++i)
        m_contacts[i].contact->runFirstAction();
    // A list of kind 1 sends no command. The core may be missing, in which case the packet is
    // skipped but syncContacts() still runs.
    if (m_kind != 1 && m_persona) {
        const uint64_t account = m_persona->account();
        if (DVL::Client* core = m_netClient->core())
            core->impl().sendPacket(new ZWT::PKT::ContactCmd(12, account, 0), account);
    }
    syncContacts();
}

void AContactsList::onPersonaDisconnected()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // While this is false wantProfile() asks for nothing, until finishSync() sets it again. The
    // sync version is kept, so the next request goes on from there.
    m_synced = false;
    if (m_resyncTimer)
        m_resyncTimer->stop();
    forEachListener([](ContactsSource& s) { s.personaDisconnected(); });
}

bool AContactsList::resyncPending() const
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return m_resyncTimer && m_resyncTimer->isActive();
}

void AContactsList::startResyncTimer()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::DBG, "DVL::AContactsList setup sync retry timer on 30 seconds");
    // The timer is made at the first failure and reused afterwards, with the account the persona
    // had at that time.
    if (!m_resyncTimer)
        m_resyncTimer.attach(new ResyncTimer(*m_netClient, m_clientNumber, personaAccount()));
    // The delay is read at each start: setResyncDelay(5000) affects the next start and leaves a
    // running countdown alone.
    m_resyncTimer->start(m_resyncDelayMs);
}

// ---- roster users

void AContactsList::onUserAdded(AUser* user)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (!contactsEnabled())
        return;
    const uint64_t uid = user->uid();
    // An address-book contact already filed for this user simply receives the user. Otherwise a
    // roster-only contact with contact id 0 is made, and it is indexed before it is announced so
    // that listeners can look it up.
    if (AContact* contact = primaryOf(uid)) {
        updateContact(contact, user, nullptr, false);
    } else {
        AContact* created = createContact();
        created->setUser(user);
        m_byUserId[uid] = created;
        notifyAdded(created);
    }
    // A temporary contact for the same id is a separate object held by its callers, so it gets the
    // user as well. Just the application hook hears of it.
    if (auto it = m_tmpContacts.find(uid); it != m_tmpContacts.end()) {
        it->second->setUser(user);
        onContactChanged(it->second);
    }
}

void AContactsList::onUserUpdated(AUser* user)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (!contactsEnabled())
        return;
    const uint64_t uid = user->uid();
    // A listed and a temporary contact can exist for one user at the same time, so both are
    // updated. Of several address-book entries only the primary is filed here; duplicates are not
    // touched.
    if (AContact* contact = primaryOf(uid))
        updateContact(contact, user, nullptr, false);
    if (auto it = m_tmpContacts.find(uid); it != m_tmpContacts.end()) {
        AContact* tmp = it->second;
        const bool changed = tmp->setUser(user);
        onContactChanged(tmp);
        forEachListener([tmp, changed](ContactsSource& s) { s.tmpContactUserChanged(tmp, changed); });
    }
}

void AContactsList::onUserRemoved(AUser* user)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (!contactsEnabled())
        return;
    const uint64_t uid = user->uid();
    auto it = m_byUserId.find(uid);
    if (it == m_byUserId.end()) {
        LOG(Log::PNC, "DVL::UI contact for removed user %lu not found", uid);
        return;
    }
    AContact* contact = it->second;
    // A contact that has an address-book entry stays listed when its user leaves the roster; one
    // with contact id 0 is listed for the roster's sake and goes.
    if (contact->addressBook.contactId != 0) {
        updateContact(contact, user, nullptr, false);
        return;
    }
    // The index entry goes before the notice, so a listener that looks the user up finds nothing;
    // the release comes last because receivers still use the pointer.
    m_byUserId.erase(it);
    notifyRemoved(contact);
    contact->release();
}

void AContactsList::onContactUpdated(AContact* contact, bool resorted)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // A contact with this flag is reported as temporary and skips the index check below.
    if (contact->flags & AContact::PROFILE_ONLY) {
        onContactChanged(contact);
        forEachListener([contact, resorted](ContactsSource& s) { s.tmpContactChanged(contact, resorted); });
        return;
    }
    const uint64_t id = contact->addressBook.contactId;
    // A listed contact is filed by contact id, or by its key while the id is 0. The change is
    // announced if that index gives this very object, so an object that was replaced or removed is
    // logged and otherwise ignored.
    const AContact* filed = id != 0 ? findByContactId(id) : primaryOf(contact->getKey());
    if (filed == contact)
        notifyChanged(contact, resorted);
    else
        LOG(Log::WRN, "DVL::UI:: contact %lu : %lu not found for update", id, contact->getKey());
}

// ---- look-ups

AContact* AContactsList::primaryOf(uint64_t uid) const
{
    // No reference is added: the pointer holds as long as the contact stays listed, so callers
    // that keep it longer must take their own.
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    auto it = m_byUserId.find(uid);
    return it == m_byUserId.end() ? nullptr : it->second;
}

AContact* AContactsList::findByContactId(uint64_t contactId) const
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    auto it = m_byContactId.find(contactId);
    return it == m_byContactId.end() ? nullptr : it->second;
}

bool AContactsList::onlySelf() const
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (m_contacts.empty())
        return true;
    // Without a persona there is no account to compare with, and a single contact then counts as
    // the persona itself.
    return m_contacts.size() == 1 && (!m_persona || m_contacts[0].contact->getKey() == m_persona->account());
}

void AContactsList::forgetTmpContact(uint64_t uid, AContact* contact)
{
    auto it = m_tmpContacts.find(uid);
    // Id and pointer must both match, so a call for an older object leaves a newer contact under
    // the same id in place. Nothing is released, as the map owns no reference.
    if (it != m_tmpContacts.end() && it->second == contact)
        m_tmpContacts.erase(it);
}

// ---- posted fix-ups

void AContactsList::postContactFixUp(uint64_t contactId, bool resorted)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // The account and the contact id are captured, not pointers: list and contact may both be gone
    // when the call runs, and each is looked up again then.
    const uint64_t account = personaAccount();
    m_netClient->uix_safePost2UI(m_clientNumber, [account, contactId, resorted](NetClient& nc, uint32_t number) {
        AContactsList* list = nc.findContactsList(number, account);
        if (!list)
            return;
        if (AContact* contact = list->findByContactId(contactId))
            list->notifyChanged(contact, resorted);
        else
            LOG(Log::WRN, "DVL::UI:: contact %lu not found for update", contactId);
    });
}

void AContactsList::postContactFixUp(AContact* contact)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    const uint64_t account = personaAccount();
    // This form serves contacts that may have no contact id to look up, so the closure holds the
    // object itself. The Ptr adopts the reference added on the next line, and its copy in the
    // closure has its own. When it runs, just the application hook is called: no resort and no
    // listeners.
    RefObj::Ptr<AContact> held(contact);
    contact->addRef();
    m_netClient->uix_safePost2UI(m_clientNumber, [account, held](NetClient& nc, uint32_t number) {
        if (AContactsList* list = nc.findContactsList(number, account))
            list->onContactChanged(held.get());
    });
}

} // namespace DVL::UI
