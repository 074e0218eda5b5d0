// AContactsList: the editing operations (each queues a contact action),
// temporary and number contacts, and the suggested list.
#include "DVL/UI/Contacts/AContactsList.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/PhoneUID.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/ContactActions.h"
#include "DVL/UI/Contacts/ContactsSource.h"
#include "Log/Log.h"
#include "Utils/EString.h"

namespace DVL::UI {

// ---- temporary and number contacts

AContact* AContactsList::findContact(uint64_t uid, bool byNumber) const
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // A number-based id is turned into its text and compared with the numbers of all listed
    // contacts, so it can find a contact filed under another key. Without byNumber the same id
    // goes to the index as it is.
    if (byNumber && ContactInfo::isNumberBased(uid)) {
        std::string text;
        appendUID(uid, text);
        return findContactByNumber(text, false);
    }
    return primaryOf(uid);
}

AContact* AContactsList::findContactByNumber(const std::string& text, bool addressBookOnly) const
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    std::string digits;
    appendDigits(digits, Utils::EString(text));
    // A text without digits, such as "abc", finds nothing; past this test an empty string would be
    // compared with the contacts' numbers.
    if (digits.empty() || m_contacts.empty())
        return nullptr;
    // A linear scan in the array's order, so the first of several matching contacts wins.
    for (const ContactsArray::Entry& entry : m_contacts) {
        AContact* contact = entry.contact;
        if (addressBookOnly ? contact->hasAbNumber(digits, true) : contact->hasNumber(digits, true))
            return contact;
    }
    return nullptr;
}

RefObj::Ptr<AContact> AContactsList::getTmpContact(uint64_t uid)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // An existing contact is preferred to a new one: first the listed primary, then a temporary
    // contact, then, for a number-based id, a listed contact with that number.
    AContact* found = primaryOf(uid);
    if (!found)
        if (auto it = m_tmpContacts.find(uid); it != m_tmpContacts.end())
            found = it->second;
    if (!found && ContactInfo::isNumberBased(uid)) {
        std::string text;
        appendUID(uid, text);
        found = findContactByNumber(text, false);
    }
    if (found) {
        // The returned Ptr adopts a reference, so one is added for a contact that already exists.
        // A new contact further down brings its own from createContact().
        found->addRef();
        return RefObj::Ptr<AContact>(found);
    }
    RefObj::Ptr<AContact> contact(createContact());
    // Without a persona or users list the user is null; the contact is still made and filed under
    // the id.
    contact->setUser(userFor(uid, nullptr));
    LOG(Log::DBG, "DVL::UI Add tmp contact %p to owner %p with uid %lu", static_cast<void*>(contact.get()),
        static_cast<void*>(this), uid);
    // The back pointer lets the contact take itself out of the map when it is destroyed. The map
    // holds no reference, so without it the entry would dangle.
    contact->tmpOwner = this;
    m_tmpContacts[uid] = contact.get();
    return contact;
}

RefObj::Ptr<AContact> AContactsList::getTmpContactForSharedKey(uint64_t first, uint64_t second)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    AUsersList* users = m_persona ? m_persona->usersList() : nullptr;
    // Without a users list the id is computed from both halves, and their order does not matter:
    // 0x0F and 0xF0 give 0xFF by exclusive or, inverted 0xFFFFFFFFFFFFFF00.
    return getTmpContact(users ? users->userIdForSharedKey(first, second) : ~(first ^ second));
}

RefObj::Ptr<AContact> AContactsList::makeNumberContact(const std::string& digits, const std::string& name)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    RefObj::Ptr<AContact> contact(createContact());
    ContactInfo& record = contact->addressBook;
    if (!digits.empty())
        record.phones.emplace_back().e164 = digits;
    const AContact* known = nullptr;
    for (const ContactsArray::Entry& entry : m_contacts) {
        const uint64_t key = entry.contact->getKey();
        // Contacts whose key is a real user id are passed over, so a number contact borrows its
        // name and avatar just from entries without a user or with a number-based key.
        if ((key == 0 || ContactInfo::isNumberBased(key)) && entry.contact->hasNumber(digits, true)) {
            known = entry.contact;
            break;
        }
    }
    if (known) {
        record.name = known->addressBook.name;
        record.avatar = known->addressBook.avatar;
        // A single flag bit is taken over from the known contact; the rest of its flags stay
        // behind.
        record.flags |= known->addressBook.flags & 0x04;
    } else {
        record.name = name;
    }
    // The sort key follows the name and so comes after both branches; flags and strings are
    // derived last, once the user id is in the record.
    record.updateSortKey();
    record.userId = phoneToUID(Utils::EString(digits));
    contact->updateFlags();
    contact->updateStrings();
    return contact;
}

RefObj::Ptr<AContact> AContactsList::makeNumberContactFromText(const std::string& text, const std::string& name)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    std::string digits;
    appendDigits(digits, Utils::EString(text));
    return makeNumberContact(digits, name);
}

RefObj::Ptr<AContact> AContactsList::makeNumberContactForUID(uint64_t uid, const std::string& name)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // The mask drops the top byte and the rest is printed in decimal: 0x0100000000003039 becomes
    // 0x3039 and gives "12345".
    return makeNumberContact(std::to_string(uid & 0x00FFFFFFFFFFFFFFULL), name);
}

// ---- editing

void AContactsList::queue(AContact* contact, AContactAction* action)
{
    // The contact keeps its own reference to the action and the one from new is given back here.
    // Callers must therefore set up the action, as with setInfo(), before they queue it.
    contact->addAction(action, clientReady());
    action->release();
}

AContact* AContactsList::addContact(const ContactInfo& record)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // A user id in the record is logged but does not stop the add.
    if (record.userId != 0)
        LOG(Log::PNC, "DVL::UI:: unexpected case, try create contact with non zero user id %lu", record.userId);
    AContact* contact = createContact();
    contact->applyAddressBook(record);
    queue(contact, new CntAddAction(contact, *m_netClient, m_clientNumber, false));
    // Flags are derived anew after the add action is queued and before the contact is announced.
    // It has no contact id yet and is in no index; mapContact() files it once the add has given it
    // one.
    contact->updateFlags();
    notifyAdded(contact);
    return contact;
}

AContact* AContactsList::addContactForUser(uint64_t uid, const ContactInfo& record)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    AContact* contact = primaryOf(uid);
    // A contact that is in the address book or has an add under way is returned as it is, so no
    // second add is queued. A roster-only contact passes this test and is added.
    if (contact && (contact->addressBook.contactId != 0 || (contact->flags & AContact::ADD_PENDING))) {
        LOG(Log::PNC, "DVL: contact for user %lu already in adress book with id %lu", uid,
            contact->addressBook.contactId);
        return contact;
    }
    if (!contact) {
        LOG(Log::EVT, "DVL::UI create new contact for user %lu", uid);
        AUser* user = userFor(uid, &record);
        contact = createContact();
        contact->setUser(user);
        m_byUserId[uid] = contact;
        notifyAdded(contact);
    }
    queue(contact, new CntAddAction(contact, *m_netClient, m_clientNumber, true));
    // The confirmation status is set at once, ahead of the service's answer: connection status 0
    // or 1 gives 1, 3 or 5 gives 2, and others leave it alone. requestToConnect() refuses contacts
    // that are in the address book with status 1 or 2.
    switch (contact->connectionStatus()) {
    case 0:
    case 1: contact->addressBook.confirmStatus = 1; break;
    case 3:
    case 5: contact->addressBook.confirmStatus = 2; break;
    default: break;
    }
    return contact;
}

void AContactsList::setFavorite(uint64_t contactId, bool on)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    AContact* contact = findByContactId(contactId);
    if (!contact) {
        LOG(Log::PNC, "DVL::UI contact %lu not found for set favorite to %i", contactId, on ? 1 : 0);
        return;
    }
    LOG(Log::EVT, "DVL::UI contact %lu set favorite to %i", contactId, on ? 1 : 0);
    auto* action = new CntFavoriteAction(contact, *m_netClient, m_clientNumber);
    action->setFavoriteFlag(on);
    queue(contact, action);
    // The notice is posted by id, so it comes after this call has returned; the favourite flag
    // asks for no resort.
    postContactFixUp(contactId, false);
}

void AContactsList::removeFromAddressBook(uint64_t contactId)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    AContact* contact = findByContactId(contactId);
    if (!contact) {
        LOG(Log::PNC, "DVL::UI contact %lu not found for remove from adressbook", contactId);
        return;
    }
    // No index or array is touched here; the contact stays listed while the action is pending.
    queue(contact, new CntDelAction(contact, *m_netClient, m_clientNumber));
    postContactFixUp(contactId, false);
}

void AContactsList::saveContact(uint64_t contactId, const ContactInfo& record)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    AContact* contact = findByContactId(contactId);
    if (!contact) {
        LOG(Log::PNC, "DVL::UI contact %lu not found for save new info", contactId);
        return;
    }
    auto* action = new CntSaveAction(contact, *m_netClient, m_clientNumber);
    action->setInfo(record);
    queue(contact, action);
    // updateStrings() runs now, after the new record has been queued, and its result travels with
    // the posted call as the resort flag.
    postContactFixUp(contactId, contact->updateStrings());
}

AContact* AContactsList::requestToConnect(AContact* contact)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    const uint64_t key = contact->getKey();
    if (key == 0 || ContactInfo::isNumberBased(key)) {
        LOG(Log::PNC, "DVL::UI:: unable request to connect for not glimmet contact %p", static_cast<void*>(contact));
        return nullptr;
    }
    // For a contact outside the address book the request becomes an add, which sets the
    // confirmation status itself.
    if (!contact->inAddressBook())
        return addContactForUser(key, contact->effective());
    const uint32_t status = contact->addressBook.confirmStatus;
    if (status == 1 || status == 2) {
        LOG(Log::PNC, "DVL::UI:: unable request to connect for contact %p %lu with confirmation status %u",
            static_cast<void*>(contact), contact->addressBook.contactId, status);
        return nullptr;
    }
    queue(contact, new CntRequestToConnectAction(contact, *m_netClient, m_clientNumber));
    postContactFixUp(contact->addressBook.contactId, false);
    return contact;
}

void AContactsList::applyConnectRequest(AContact* contact, bool accept)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    const uint64_t key = contact->getKey();
    if (key == 0 || ContactInfo::isNumberBased(key)) {
        LOG(Log::PNC, "DVL::UI:: unable apply connect request for not glimmet contact %p",
            static_cast<void*>(contact));
        return;
    }
    queue(contact, new CntApplyConnectRequestAction(contact, *m_netClient, m_clientNumber, accept));
    // The contact may have no address-book id, so the fix-up that holds the object is used instead
    // of the one that looks it up by id.
    postContactFixUp(contact);
}

} // namespace DVL::UI
