#pragma once
// DVL::UI::AContactsList: the contacts of one persona - the entries of the
// account's address book on the service, the persona's roster members (each
// shown as a contact) and temporary contacts made on demand for any user id.
// A versioned synchronisation (DVLSyncContactsRequest, answered in chunks
// that a ContactInfoTask applies) keeps it in step with the service; a
// failed one is retried after 30 s. One user may be named by several
// address-book entries: the lowest contact id is the primary contact, the
// others are duplicates. The application (virtual hooks) and the registered
// contact sources (listeners, in registration order) hear of every added,
// changed and removed contact. Editing operations queue contact actions on
// the contact concerned.
//
// Listeners: addListener takes one reference, removeListener gives it back.
// A listener still registered when the list is destroyed is unlinked, told
// detach(), and its reference is given back by the destructor - once:
// removeListener of a source that is not linked (or of a list being
// destroyed) does nothing.
//
// Thread: UI; the requests and the resolver task that feed it run partly
// on the network thread and reach it only through posted calls. Ownership:
// reference counted; its persona holds it. The contacts array holds the one
// reference that keeps a listed contact alive; temporary contacts are held
// by their callers and leave the list when they are destroyed.

#include "DVL/UI/Contacts/ContactsArray.h"
#include "RefObj.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace DVL::UI {

class AContact;
class AUser;
class BasePersona;
class ContactInfo;
class ContactsSource;
class AContactAction;
class NetClient;

class AContactsList : public RefObj
{
public:
    // kind: 0 ordinary, 1 never synchronised, 2 synchronised for both clients.
    AContactsList(NetClient& netClient, uint32_t clientNumber, int kind = 0);
    ~AContactsList() override;
    AContactsList(const AContactsList&) = delete;
    AContactsList& operator=(const AContactsList&) = delete;

    // ---- hooks of the application
    virtual AContact* createContact();
    virtual void onContactAdded(AContact* contact) {}
    virtual void onContactChanged(AContact* contact) {}
    virtual void onContactRemoved(AContact* contact) {}
    virtual void onContactsReady();
    // A contact action failed on the service (the address book is then
    // synchronised anew); the default logs it.
    virtual void onContactActionFailed(AContact* contact, const char* action, uint32_t code,
                                       const std::string& message);

    // ---- the persona and the users list
    void setOwner(BasePersona* persona) noexcept { m_persona = persona; }
    BasePersona* owner() const noexcept { return m_persona; }
    void onPersonaReady();
    void onPersonaDisconnected();
    void onUserAdded(AUser* user);
    void onUserUpdated(AUser* user);
    void onUserRemoved(AUser* user);
    void onContactUpdated(AContact* contact, bool resorted);

    // ---- look-ups
    AContact* findContact(uint64_t uid, bool byNumber) const;
    AContact* findContactByNumber(const std::string& text, bool addressBookOnly) const;
    AContact* findByContactId(uint64_t contactId) const;
    RefObj::Ptr<AContact> getTmpContact(uint64_t uid);
    RefObj::Ptr<AContact> getTmpContactForSharedKey(uint64_t first, uint64_t second);
    // A contact in no index for a phone number (its digits) and a name.
    RefObj::Ptr<AContact> makeNumberContact(const std::string& digits, const std::string& name);
    RefObj::Ptr<AContact> makeNumberContactFromText(const std::string& text, const std::string& name);
    RefObj::Ptr<AContact> makeNumberContactForUID(uint64_t uid, const std::string& name);
    bool onlySelf() const;

    // ---- the suggested list
    void setSuggestedList(uint64_t version, const std::vector<uint64_t>& ids);
    const std::vector<uint64_t>& suggested() const noexcept { return m_suggested; }
    uint64_t suggestedVersion() const noexcept { return m_suggestedVersion; }

    // ---- editing (each queues a contact action)
    AContact* addContact(const ContactInfo& record);
    AContact* addContactForUser(uint64_t uid, const ContactInfo& record);
    void setFavorite(uint64_t contactId, bool on);
    void removeFromAddressBook(uint64_t contactId);
    void saveContact(uint64_t contactId, const ContactInfo& record);
    AContact* requestToConnect(AContact* contact);
    void applyConnectRequest(AContact* contact, bool accept);
    // An add completed and gave the contact its contact id.
    void mapContact(AContact* contact);

    // ---- synchronisation, in the order the contacts task calls them
    void syncContacts();
    void beginResync();
    void applyContactRecord(const ContactInfo& record);
    void removeContact(uint64_t contactId);
    void finishSync(uint64_t version);
    void startResyncTimer();
    // Synchronises from version 0: the service sends the whole address book.
    void forceFullResync();
    // The delay of the retry after a failed synchronisation (30000 ms).
    void setResyncDelay(uint32_t ms) noexcept { m_resyncDelayMs = ms; }
    uint32_t resyncDelay() const noexcept { return m_resyncDelayMs; }
    bool resyncPending() const;

    void postContactFixUp(uint64_t contactId, bool resorted);
    void postContactFixUp(AContact* contact);

    // ---- listeners (contact sources)
    // Appends at the tail with one reference; the previous tail.
    ContactsSource* addListener(ContactsSource* source);
    // Unlinks and gives the reference back; false (nothing done) for a
    // source that is not linked here.
    bool removeListener(ContactsSource* source);
    size_t listenerCount() const noexcept;

    // ---- state
    const ContactsArray& contacts() const noexcept { return m_contacts; }
    size_t size() const noexcept { return m_contacts.size(); }
    size_t tmpCount() const noexcept { return m_tmpContacts.size(); }
    uint64_t syncVersion() const noexcept { return m_syncVersion; }
    bool isSynced() const noexcept { return m_synced; }
    int kind() const noexcept { return m_kind; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    NetClient& netClient() const noexcept { return *m_netClient; }
    const std::set<uint64_t>& pendingRemovals() const noexcept { return m_toRemove; }
    AContact* primaryOf(uint64_t uid) const;

    // A temporary contact leaves the list when it is destroyed.
    void forgetTmpContact(uint64_t uid, AContact* contact);

protected:
    void notifyAdded(AContact* contact);
    void notifyChanged(AContact* contact, bool resort);
    void notifyRemoved(AContact* contact);

private:
    class ResyncTimer;
    template <class Fn>
    void forEachListener(Fn&& fn);
    uint64_t personaAccount() const;
    bool contactsEnabled() const;
    bool clientReady() const;
    void updateContact(AContact* contact, AUser* user, const ContactInfo* record, bool changed);
    void updateAbNames(AContact* contact);
    void bindUser(AContact* contact);
    bool unbindUser(AContact* contact);
    void detachUser(AContact* contact);
    void wantProfile(AUser* user) const;
    AUser* userFor(uint64_t uid, const ContactInfo* record) const;
    // Queues the action on the contact and drops the caller's reference.
    void queue(AContact* contact, AContactAction* action);
    // The entry of byContactId with the contact's key and the lowest id,
    // other than the contact (only a primary with duplicates has one).
    AContact* lowestOtherEntry(const AContact* contact) const;
    static const ContactInfo& kEmptyRecord();

    const uint32_t m_clientNumber;
    RefObj::Ptr<NetClient> m_netClient;
    BasePersona* m_persona = nullptr;
    RefObj::Ptr<ResyncTimer> m_resyncTimer;
    ContactsArray m_contacts;
    std::map<uint64_t, AContact*> m_byContactId;
    std::map<uint64_t, AContact*> m_byUserId;
    std::map<uint64_t, AContact*> m_tmpContacts; // not owning
    ContactsSource* m_firstListener = nullptr;
    ContactsSource* m_lastListener = nullptr;
    uint64_t m_syncVersion = 0;
    std::vector<uint64_t> m_suggested;
    uint64_t m_suggestedVersion = 0;
    std::set<uint64_t> m_toRemove;
    bool m_synced = false;
    bool m_destroying = false;
    const int m_kind;
    uint32_t m_resyncDelayMs = 30000;
};

} // namespace DVL::UI
