/*
 * Merges what the bound user, a user info and the address book say about one contact, and runs its
 * queued actions one by one. Each change of a record goes the same way: the record is written,
 * updateFlags derives the flag bits from it, and updateStrings tells the caller whether the sort
 * key moved. The queue is a linked list whose head is the current action; it stays linked until
 * onActionCompleted removes it and starts the next one. Where a thread mark is checked, the call
 * must come from the thread that made the contact.
 */
#include "DVL/UI/Contacts/AContact.h"

#include "DVL/PhoneUID.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContactAction.h"
#include "DVL/UI/Contacts/AContactsFilter.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "Log/Log.h"
#include "Utils/functions.h"

namespace DVL::UI {

namespace {

std::atomic<int> g_nextLocalId{1};

// A roster member (its info lists a roster group) or the persona itself.
bool rosterOrSelf(const AUser* user) { return user && (user->isMe() || !user->info()->groups().empty()); }

// With prefix the digits must open the text, else they may stand anywhere: "301" is found in
// "4930123" only without prefix, "4930" both ways. Empty digits match every text.
bool endsOrContains(const std::string& text, const std::string& digits, bool prefix)
{
    return prefix ? text.compare(0, digits.size(), digits) == 0 && text.size() >= digits.size()
                  : text.find(digits) != std::string::npos;
}

} // namespace

std::atomic<uint32_t> AContact::s_live{0};

AContact::AContact(uint64_t owner) : localId(g_nextLocalId.fetch_add(1)), ownerId(owner) { ++s_live; }

AContact::~AContact()
{
    --s_live;
    // The list may let go of a contact whose action still waits for its
    // reply (a roster member leaving, or merged into an address-book entry):
    // the reply must find the action cancelled, not this contact.
    cancelActions();
    // The key has to be read while m_user and profile still exist. Unlike getKey, it does not fall
    // back to the address book's user id.
    if (tmpOwner) {
        const uint64_t key = m_user ? m_user->info()->uid() : profile.userId;
        AContactsList* owner = tmpOwner;
        tmpOwner = nullptr;
        owner->forgetTmpContact(key, this);
    }
}

// ---- records

bool AContact::setUser(AUser* user)
{
    ASSERT_ON(m_thread);
    if (user != m_user.get())
        m_user = user;
    // The profile is refreshed even when the same user is set again, so setUser also serves to
    // take over changes in the user's data.
    if (user)
        profile.applyUser(*user);
    else
        profile.reset();
    // The record has to be written before these two calls: both go through effective(), which
    // switches from addressBook to profile once profile.userId is nonzero.
    updateFlags();
    return updateStrings();
}

bool AContact::applyUserInfo(const AUserInfo& info)
{
    ASSERT_ON(m_thread);
    if (m_user) {
        LOG(Log::PNC, "DVL::UI ignore user info for contact %lu : %lu have assigned user object %p",
            addressBook.contactId, getKey(), static_cast<void*>(m_user.get()));
        return false;
    }
    profile.applyUserInfo(info);
    profile.updateSortKey();
    updateFlags();
    return updateStrings();
}

bool AContact::applyAddressBook(const ContactInfo& record)
{
    ASSERT_ON(m_thread);
    // Works on a copy, since the queued actions write their pending changes into it. They do so in
    // queue order, so where two set the same field the later action wins, and a record from the
    // service does not undo a change still waiting to be sent.
    ContactInfo incoming = record;
    for (AContactAction* action = m_actions; action; action = action->next)
        action->applyTo(incoming);
    addressBook.copyFrom(incoming, true);
    updateFlags();
    return updateStrings();
}

bool AContact::applyContactInfo(const ContactInfo& record)
{
    ASSERT_ON(m_thread);
    profile.copyFrom(record, true);
    profile.updateSortKey();
    updateFlags();
    return updateStrings();
}

uint64_t AContact::getKey() const
{
    if (m_user)
        return m_user->info()->uid();
    return profile.userId != 0 ? profile.userId : addressBook.userId;
}

void AContact::updateFlags()
{
    ASSERT_ON(m_thread);
    uint32_t derived = 0;
    // An add that is still pending keeps PROFILE_ONLY off, although the address book has no
    // contact id yet.
    if (!m_user && !(flags & ADD_PENDING) && profile.userId != 0 && addressBook.userId == 0 &&
        addressBook.contactId == 0)
        derived |= PROFILE_ONLY;
    if (profile.flags & 0x02)
        derived |= VERIFIED;
    if (addressBook.flags & 0x01)
        derived |= FAVORITE;
    if (m_user && m_user->info()->attribute1() == 2)
        derived |= USER_ATTRIBUTE;
    if (effective().flags & 0x04)
        derived |= REAL;
    // Replaces just the five derived bits; pending, duplicate and not-sent marks set elsewhere
    // survive. With flags 0x4A and derived 0x04 the result is 0x4C: VERIFIED goes, FAVORITE comes,
    // DUPLICATE and ADD_PENDING stay.
    flags = (flags & ~(PROFILE_ONLY | VERIFIED | FAVORITE | USER_ATTRIBUTE | REAL)) | derived;
    // Overwrites the profile's own confirmStatus on every call, leaving 0 or 2: an address book
    // status of 1 or 3 becomes 0 here.
    if (!m_user)
        profile.confirmStatus = 0;
    else if (rosterOrSelf(m_user.get()))
        profile.confirmStatus = 2;
    else
        profile.confirmStatus = addressBook.confirmStatus == 2 ? 2 : 0;
}

bool AContact::updateStrings()
{
    ASSERT_ON(m_thread);
    // Compares with the key of the last call, so a new display name under an unchanged sort key
    // answers false.
    const std::string& key = effective().sortKey;
    if (key == m_sortKey)
        return false;
    m_sortKey = key;
    return true;
}

bool AContact::isInGroup(uint64_t groupId) const
{
    ASSERT_ON(m_thread);
    return m_user && m_user->info()->hasGroup(groupId);
}

bool AContact::isInfoReady() const
{
    ASSERT_ON(m_thread);
    if (m_user)
        return m_user->isSynced();
    return profile.value76 == 0 || profile.userId != 0;
}

uint32_t AContact::connectionStatus() const
{
    ASSERT_ON(m_thread);
    const uint64_t key = getKey();
    if (key == 0 || ContactInfo::isNumberBased(key))
        return 0;
    // Membership is tested before the request states, so a roster member gives 6 even if the
    // address book still holds an older status.
    if (rosterOrSelf(m_user.get()))
        return 6;
    // An address book status outside 1 to 3 falls through to the profile. For example,
    // confirmStatus 1 gives 2 whatever the profile says, while confirmStatus 0 with userStatus 2
    // gives 5.
    if (inAddressBook()) {
        switch (addressBook.confirmStatus) {
        case 2: return 4;
        case 1: return 2;
        case 3: return 1;
        default: break;
        }
    }
    switch (profile.userStatus) {
    case 1: return 3;
    case 2: return 5;
    case 4: return 1;
    default: return 0;
    }
}

// ---- numbers

bool AContact::hasNumber(const std::string& digits, bool exact) const
{
    ASSERT_ON(m_thread);
    for (const PhoneNumberInfo& number : effective().phones)
        if (number.matchNumber(digits, exact))
            return true;
    return false;
}

bool AContact::hasAbNumber(const std::string& digits, bool exact) const
{
    ASSERT_ON(m_thread);
    // Looks at the address book's phones even when profile is the effective record, so the answer
    // can differ from hasNumber.
    for (const PhoneNumberInfo& number : addressBook.phones)
        if (number.matchNumber(digits, exact))
            return true;
    return false;
}

int AContact::findNumber(const std::string& digits, bool prefix) const
{
    ASSERT_ON(m_thread);
    const auto& phones = effective().phones;
    // The index refers to effective().phones and holds only until the records change; with several
    // matches the first one wins.
    for (size_t i = 0; i < phones.size(); ++i)
        if (endsOrContains(phones[i].e164, digits, prefix))
            return static_cast<int>(i);
    return -1;
}

int AContact::findNumber(const std::string& text) const
{
    ASSERT_ON(m_thread);
    bool plus = false;
    // A plus reported by digitsOnly turns the search into a prefix match; without it the digits
    // may stand anywhere in the number.
    const std::string digits = PhoneNumberInfo::digitsOnly(text, &plus);
    return findNumber(digits, plus);
}

int AContact::displayNumberIndex(const AContactsFilter* filter) const
{
    ASSERT_ON(m_thread);
    if (filter && filter->hasNumberQuery()) {
        // A query that matches none of the numbers is no failure: the first number is shown
        // instead.
        const int found = findNumber(filter->numberText(), filter->numberStartsWithPlus());
        if (found >= 0)
            return found;
    }
    return effective().phones.empty() ? -1 : 0;
}

uint64_t AContact::firstNumberUID() const
{
    ASSERT_ON(m_thread);
    const auto& phones = effective().phones;
    if (phones.empty())
        return 0;
    return phoneToUID(Utils::EString(phones.front().e164));
}

void AContact::dump(std::string& out) const
{
    Utils::appendFormat(out, "Contact id   : %lu\r\n", addressBook.contactId);
    Utils::appendFormat(out, "User    id   : %lu\r\n", getKey());
    Utils::appendFormat(out, "User name    : [%s]\r\n", profile.name.c_str());
    Utils::appendFormat(out, "User sort key: [%s]\r\n", profile.sortKey.c_str());
    Utils::appendFormat(out, "User avatar  : [%s]\r\n", profile.avatar.c_str());
    Utils::appendFormat(out, "AB name      : [%s]\r\n", addressBook.name.c_str());
    Utils::appendFormat(out, "AB sort key  : [%s]\r\n", addressBook.sortKey.c_str());
    Utils::appendFormat(out, "AB avatar    : [%s]\r\n", addressBook.avatar.c_str());
}

// ---- the action queue

void AContact::runHead(const char* what)
{
    // The queue must not be empty here, as head is used unchecked.
    AContactAction* head = m_actions;
    LOG(Log::DBG, "DVL::UI::AContact[%p] %lu %s %s[%p]", static_cast<void*>(this), addressBook.contactId, what,
        head->name(), static_cast<void*>(head));
    // The extra reference, given back when keep goes out of scope, keeps the action alive through
    // run: if it completes at once, onActionCompleted drops the queue's reference while run is
    // still on the stack.
    RefObj::Ptr<AContactAction> keep(head);
    head->addRef();
    head->run();
}

void AContact::addAction(AContactAction* action, bool clientReady)
{
    ASSERT_ON(m_thread);
    if (!m_actions) {
        action->addRef();
        action->next = nullptr;
        m_actions = action;
        if (clientReady)
            runHead("run first action");
        else
            LOG(Log::DBG, "DVL::UI::AContact[%p] %lu add first action %s[%p]", static_cast<void*>(this),
                addressBook.contactId, action->name(), static_cast<void*>(action));
        return;
    }
    AContactAction* tail = m_actions;
    // Starts behind the head, which may already be running and is not offered the new action. A
    // waiting action that consumes it takes its place, so the new one is neither linked nor
    // referenced; otherwise tail ends on the last entry.
    for (AContactAction* waiting = m_actions->next; waiting; waiting = waiting->next) {
        if (waiting->consume(action)) {
            LOG(Log::DBG, "DVL::UI::AContact[%p] %lu action %s[%p] consumed by %s[%p]", static_cast<void*>(this),
                addressBook.contactId, action->name(), static_cast<void*>(action), waiting->name(),
                static_cast<void*>(waiting));
            return;
        }
        tail = waiting;
    }
    action->addRef();
    action->next = nullptr;
    tail->next = action;
    LOG(Log::DBG, "DVL::UI::AContact[%p] %lu add action %s[%p]", static_cast<void*>(this), addressBook.contactId,
        action->name(), static_cast<void*>(action));
}

void AContact::onActionCompleted(AContactAction* action, bool clientReady)
{
    ASSERT_ON(m_thread);
    // Only the head can complete. A report from any other action leaves the queue untouched, so
    // the next action is not started twice.
    if (action != m_actions) {
        LOG(Log::PNC, "DVL::UI::AContact[%p] %lu first action is %p but completed is %p", static_cast<void*>(this),
            addressBook.contactId, static_cast<void*>(m_actions), static_cast<void*>(action));
        return;
    }
    // Holds the contact until the method returns, since the list's onContactChanged or the next
    // action's run may let go of the last other reference.
    RefObj::Ptr<AContact> keep(this);
    addRef();
    m_actions = action->next;
    action->next = nullptr;
    // Client and number are taken from the action before its release, which may destroy it.
    RefObj::Ptr<NetClient> client(&action->client());
    action->client().addRef();
    const uint32_t number = action->clientNumber();
    action->release();
    // The list hears of the change once the queue has drained, not after each action.
    if (!m_actions) {
        if (AContactsList* list = client->findContactsList(number, ownerId))
            list->onContactChanged(this);
        return;
    }
    // If the client is not ready, the next action stays at the head unstarted until runFirstAction
    // is called.
    if (clientReady) {
        runHead("run next action");
        return;
    }
    LOG(Log::DBG, "DVL::UI::AContact[%p] %lu wait client ready for next action %s[%p]", static_cast<void*>(this),
        addressBook.contactId, m_actions->name(), static_cast<void*>(m_actions));
}

void AContact::runFirstAction()
{
    ASSERT_ON(m_thread);
    if (m_actions)
        runHead("run first action on ready client");
}

void AContact::cancelActions()
{
    while (AContactAction* action = m_actions) {
        // The action is unlinked before cancel, so a completion reported from inside cancel no
        // longer finds it at the head and is ignored. Its reference is released last, as cancel
        // still needs the object.
        m_actions = action->next;
        action->next = nullptr;
        action->cancel();
        action->release();
    }
}

} // namespace DVL::UI
