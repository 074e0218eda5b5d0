/*
 * Keeps a persona's users in two sets, roster and temporary, and moves them between the two as
 * their info changes. A user first asked for by id starts as temporary; when its info arrives
 * through syncUserInfo(), the roster test picks the set, and the contacts list and hooks are told.
 * A user is in one set at a time, because both chain users through the same prev and next links.
 * When the persona becomes ready, waiting users are resolved and subscribed; a disconnect clears
 * the subscription flags.
 */
#include "DVL/UI/Chats/AUsersList.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/ContactStatus.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

// ---- the two sets

AUser* AUsersList::UserSet::find(uint64_t uid) const
{
    auto it = byId.find(uid);
    return it == byId.end() ? nullptr : it->second.get();
}

// The user must be in neither set; callers look up or take() the uid first.
void AUsersList::UserSet::add(RefObj::Ptr<AUser> user)
{
    AUser* raw = user.get();
    raw->prev = last;
    raw->next = nullptr;
    (last ? last->next : first) = raw;
    last = raw;
    byId[raw->uid()] = std::move(user);
}

// Unlinks through the neighbours, or through first and last at the ends: taking B from A, B, C
// sets A's next to C and C's prev to A. The moved reference keeps the user alive after the erase.
RefObj::Ptr<AUser> AUsersList::UserSet::take(uint64_t uid)
{
    auto it = byId.find(uid);
    if (it == byId.end())
        return nullptr;
    RefObj::Ptr<AUser> user = std::move(it->second);
    byId.erase(it);
    (user->prev ? user->prev->next : first) = user->next;
    (user->next ? user->next->prev : last) = user->prev;
    user->prev = user->next = nullptr;
    return user;
}

void AUsersList::UserSet::clear()
{
    for (AUser* u = first; u; u = u->next)
        u->prev = nullptr;
    first = last = nullptr;
    byId.clear();
}

// ---- life

AUsersList::AUsersList(NetClient& netClient, uint32_t clientNumber)
    : m_netClient(&netClient), m_clientNumber(clientNumber), m_selfStatus(new ContactStatus(1, ""))
{
    netClient.addRef();
}

AUsersList::~AUsersList()
{
    m_me.reset();
    m_watchedContact.reset();
    if (m_watchedUser)
        m_watchedUser->releaseProfileWatch();
    m_watchedUser.reset();
    m_roster.clear();
    m_tmp.clear();
}

AUser* AUsersList::createUser(AUserInfo* info, NetClient* netClient)
{
    return new AUser(info, netClient, ownerAccount());
}

uint64_t AUsersList::ownerAccount() const { return m_owner ? m_owner->account() : 0; }

bool AUsersList::ownerReady() const { return m_owner && m_owner->isReady(); }

bool AUsersList::resolvesUsers() const { return (m_netClient->flags() & 0x1) != 0; }

void AUsersList::resolveUser(uint64_t uid) const { m_netClient->resolveUser(ownerAccount(), uid); }

AContactsList* AUsersList::contactsList() const { return m_owner ? m_owner->contactsList() : nullptr; }

// ---- users

AUser* AUsersList::findOrCreateUser(uint64_t uid, int mode, const ContactInfo* contact)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // RosterOnly stops here even with nothing found, Existing after the temporary set; other modes
    // go on to create.
    if (AUser* user = m_roster.find(uid); user || mode == RosterOnly)
        return user;
    if (AUser* user = m_tmp.find(uid); user || mode == Existing)
        return user;
    RefObj::Ptr<AUserInfo> info(new AUserInfo(uid));
    if (contact)
        info->copyContactInfo(*contact);
    RefObj::Ptr<AUser> user(createUser(info.get(), m_netClient.get()));
    // Until the persona is ready no request goes out; onPersonaReady() then resolves the unsynced
    // temporary users.
    if (resolvesUsers() && ownerReady())
        resolveUser(uid);
    AUser* raw = user.get();
    // New users start here even when they belong in the roster, as the own user does;
    // syncUserInfo() moves them.
    m_tmp.add(std::move(user));
    return raw;
}

void AUsersList::applyOwnStatus(AUserInfo& info) const
{
    // The own user's status comes from this list, not from the incoming info, and only for the
    // main persona.
    if (info.uid() != m_netClient->myUID() || !m_owner || !m_owner->isMain())
        return;
    info.setStatus(m_ready ? *m_selfStatus : *ContactStatus::defaultStatus());
}

void AUsersList::syncUserInfo(AUserInfo& info)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    const uint64_t uid = info.uid();
    LOG(Log::DBG, "DVL::UI persona %lu sync user info for %lu", ownerAccount(), uid);
    syncWatchedContact(info);
    // Done before a user takes the info, so the own user gets it with its status already set.
    applyOwnStatus(info);
    if (AUser* user = m_roster.find(uid)) {
        syncRosterMember(*user, info);
        return;
    }
    // Taken out first because the user may end in the other set; one that stays temporary goes
    // back in at the end.
    RefObj::Ptr<AUser> user = m_tmp.take(uid);
    if (user) {
        user->setInfo(&info);
        user->markSynced();
        if (!user->inRoster()) {
            toTmp(std::move(user));
            return;
        }
        LOG(Log::EVT, "DVL::UI move user %lu from TMP to regular", uid);
    } else {
        user.attach(createUser(&info, m_netClient.get()));
        user->markSynced();
    }
    if (user->inRoster())
        toRoster(std::move(user));
    else
        toTmp(std::move(user));
}

void AUsersList::syncRosterMember(AUser& user, AUserInfo& info)
{
    // inRoster() below reads the groups of the new info, so the info is replaced first.
    user.setInfo(&info);
    user.markSynced();
    AContactsList* contacts = contactsList();
    if (user.inRoster()) {
        if (contacts)
            contacts->onUserUpdated(&user);
    } else {
        LOG(Log::EVT, "DVL::UI:: User[%p] %lu become a TMP", static_cast<void*>(&user), user.uid());
        RefObj::Ptr<AUser> held = m_roster.take(user.uid());
        m_tmp.add(held);
        if (contacts)
            contacts->onUserRemoved(&user);
        // Watches made while the user was in the roster could not subscribe, as subscribeProfile()
        // turns such users away; now they can.
        if (user.profileWanted() || user.watchCount() != 0)
            user.subscribeProfile();
    }
    onUserChanged(&user);
}

void AUsersList::toRoster(RefObj::Ptr<AUser> user)
{
    AUser* raw = user.get();
    m_roster.add(std::move(user));
    if (AContactsList* contacts = contactsList())
        contacts->onUserAdded(raw);
    onRosterUserAdded(raw);
}

void AUsersList::toTmp(RefObj::Ptr<AUser> user)
{
    AUser* raw = user.get();
    m_tmp.add(std::move(user));
    onTmpUserAdded(raw);
    if (AContactsList* contacts = contactsList())
        contacts->onUserUpdated(raw);
}

uint32_t AUsersList::countGroupMembers(uint64_t groupId) const
{
    uint32_t count = 0;
    // A user in several groups counts once for groupId; temporary users do not count.
    for (AUser* u = m_roster.first; u; u = u->next)
        count += u->info()->hasGroup(groupId) ? 1 : 0;
    return count;
}

uint64_t AUsersList::userIdForSharedKey(uint64_t first, uint64_t second)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Swapping the two values gives the same uid: 5 and 3 give ~6, which is 0xFFFFFFFFFFFFFFF9.
    const uint64_t uid = ~(first ^ second);
    if (resolvesUsers())
        m_netClient->updateUserSharedKey(ownerAccount(), uid, second);
    return uid;
}

// ---- me and the persona's state

void AUsersList::createMe()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (m_me || ownerAccount() == 0)
        return;
    LOG(Log::DBG, "DVL::UI create 'me' for %lu", ownerAccount());
    m_me = findOrCreateUser(ownerAccount(), Create);
}

void AUsersList::updateMeStatus(ContactStatus& status)
{
    if (m_me && m_me->setStatus(status))
        onUserChanged(m_me.get());
}

void AUsersList::onPersonaReady()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (!m_netClient->isLimitedSession())
        createMe();
    m_ready = true;
    updateMeStatus(*m_selfStatus);
    for (AUser* u = m_roster.first; u; u = u->next)
        if (u->profileWanted() || u->watchCount() != 0)
            u->subscribeProfile();
    for (AUser* u = m_tmp.first; u; u = u->next) {
        if (resolvesUsers() && !u->isSynced())
            resolveUser(u->uid());
        if (u->profileWanted() || u->watchCount() != 0)
            u->subscribeProfile();
    }
    if (m_watchedContact)
        subscribeContact(m_watchedContact->getKey());
}

void AUsersList::onPersonaDisconnected()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_ready = false;
    // m_selfStatus is left alone, so the next onPersonaReady() can show it again.
    updateMeStatus(*ContactStatus::defaultStatus());
    // With the subscribed flag left set, subscribeProfile() would skip the user after a reconnect.
    // Watch counts stay, so watched temporary users are subscribed again.
    for (const UserSet* set : {&m_roster, &m_tmp})
        for (AUser* u = set->first; u; u = u->next)
            u->clearProfileFlags();
}

void AUsersList::setSelfStatus(RefObj::Ptr<ContactStatus> status)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_selfStatus = std::move(status);
    // Until the persona is ready the status is only stored; onPersonaReady() applies it.
    if (m_ready)
        updateMeStatus(*m_selfStatus);
}

} // namespace DVL::UI
