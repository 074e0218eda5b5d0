// AUsersList: the one watched user and the one watched contact, and the
// debug dump.
#include "DVL/UI/Chats/AUsersList.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Utils/functions.h"

namespace DVL::UI {

namespace {

// A contact without a user can be watched only by a service user id.
bool watchableKey(uint64_t key) { return key != 0 && (key >> 56) != 1; }

} // namespace

void AUsersList::subscribeContact(uint64_t key) const
{
    if (DVL::Client* core = m_netClient->core())
        core->subscribeUser(key, 0, ownerAccount());
}

// Infos for other users are ignored. On a match the contacts list is told even when nothing
// changed, with the flag telling it so.
void AUsersList::syncWatchedContact(AUserInfo& info)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (!m_watchedContact || m_watchedContact->getKey() != info.uid())
        return;
    LOG(Log::DBG, "DVL::UI sync watch contact info for user %lu", info.uid());
    const bool changed = m_watchedContact->applyUserInfo(info);
    if (AContactsList* contacts = contactsList())
        contacts->onContactUpdated(m_watchedContact.get(), changed);
}

// The reference leaves the member first, so m_watchedUser is already empty while
// releaseProfileWatch() runs, and the local one keeps the user alive until it returns.
void AUsersList::endUserWatch()
{
    if (RefObj::Ptr<AUser> user = std::move(m_watchedUser))
        user->releaseProfileWatch();
}

void AUsersList::endContactWatch()
{
    RefObj::Ptr<AContact> contact = std::move(m_watchedContact);
    // Mirrors watchContact(), which sends a subscription only while m_ready is set.
    if (contact && m_ready)
        if (DVL::Client* core = m_netClient->core())
            core->unsubscribeUser(contact->getKey(), ownerAccount());
}

void AUsersList::watchUser(AUser* user)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::DBG, "DVL::UI::AUsersList[%p] update user watch %p => %p", static_cast<void*>(this),
        static_cast<void*>(m_watchedUser.get()), static_cast<void*>(user));
    // Null passes this test and, further down, just ends both watches.
    if (user && user == m_watchedUser.get())
        return;
    // Both watches end before a new one is set, here and in watchContact(), so at most one of the
    // two members is held.
    endUserWatch();
    endContactWatch();
    m_watchedUser = user;
    if (user)
        user->addProfileWatch(m_ready);
}

void AUsersList::unwatchUser(AUser* user)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Null stands for whichever user is watched; the contact watch stays untouched.
    if (user && user != m_watchedUser.get())
        return;
    LOG(Log::DBG, "DVL::UI::AUsersList[%p] unwatch user %p", static_cast<void*>(this), static_cast<void*>(user));
    endUserWatch();
}

void AUsersList::watchContact(AContact* contact)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::DBG, "DVL::UI::AUsersList[%p] update contact watch %p => %p", static_cast<void*>(this),
        static_cast<void*>(m_watchedContact.get()), static_cast<void*>(contact));
    if (contact && contact == m_watchedContact.get())
        return;
    if (contact && contact->user() && contact->user() == m_watchedUser.get())
        return;
    // A contact with a user is watched through that user, so m_watchedContact is left for contacts
    // that had none when the watch began.
    if (contact && contact->user()) {
        watchUser(contact->user());
        return;
    }
    endUserWatch();
    endContactWatch();
    if (!contact)
        return;
    // The old watch has already ended, so a refused contact leaves nothing watched. The key must
    // be non-zero with a top byte other than 1: 0x0100000000000005 is refused, 5 is accepted.
    if (!watchableKey(contact->getKey())) {
        LOG(Log::DBG, "DVL::UI ignore watch for not glimmet contact");
        return;
    }
    m_watchedContact = contact;
    if (m_ready)
        subscribeContact(contact->getKey());
}

void AUsersList::unwatchContact(AContact* contact)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Null ends whatever is watched; otherwise the contact must be watched itself or through its
    // user, the two ways watchContact() sets up.
    const bool watched = !contact || contact == m_watchedContact.get() ||
                         (contact->user() && contact->user() == m_watchedUser.get());
    if (!watched)
        return;
    LOG(Log::DBG, "DVL::UI::AUsersList[%p] unwatch contact %p", static_cast<void*>(this), static_cast<void*>(contact));
    endUserWatch();
    endContactWatch();
}

void AUsersList::dump(std::string& out) const
{
    if (m_watchedUser)
        Utils::appendFormat(out, "Watch user %lu\r\n", m_watchedUser->uid());
    if (m_watchedContact)
        Utils::appendFormat(out, "Watch contact for user %lu\r\n", m_watchedContact->getKey());
    // Follows the links rather than the map, so users appear in order of entry, not by id.
    for (AUser* u = m_roster.first; u; u = u->next) {
        std::string groups = "[";
        for (uint64_t g : u->info()->groups()) {
            // The opening bracket counts as one character, so the separator starts with the second
            // group: 5 and 9 give [5, 9], no groups give [].
            if (groups.size() > 1)
                groups += ", ";
            Utils::appendFormat(groups, "%lu", g);
        }
        groups += "]";
        Utils::appendFormat(out, "Roster member %p: %lu [%s], groups: %s\r\n", static_cast<void*>(u), u->uid(),
                            u->info()->profile().name.c_str(), groups.c_str());
    }
    for (AUser* u = m_tmp.first; u; u = u->next)
        Utils::appendFormat(out, "Tmp user %p: %lu [%s]\r\n", static_cast<void*>(u), u->uid(),
                            u->info()->profile().name.c_str());
}

} // namespace DVL::UI
