// The resolver's object infos: look-ups, creation on demand, re-resolution
// and the debug dumps.

#include "DVL/UI/Resolver/Resolver.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/BaseChatImpl.h"
#include "DVL/ChatManagerImpl.h"
#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/ChatEventTasks.h"
#include "DVL/UI/Resolver/EventTask.h"
#include "DVL/UI/Resolver/RequestTrackerTask.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "DVL/UI/Resolver/SessionTasks.h"
#include "Log/Log.h"
#include "Utils/functions.h"

namespace DVL::UI {

namespace {

const char* yesNo(bool on) { return on ? "YES" : "NO"; }

} // namespace

// Callers first put the info in its map and, if unresolved, on its list. addTask calls into the
// task at once, and a look-up of the same id from there must find this info and not create a
// second one.
void Resolver::enrollInfo(AObjectInfo& info)
{
    // Resolved and already released to the UI: a copy is enough; otherwise
    // the unlock task releases it once it is resolved.
    if (info.isResolved() && info.isUnlocked())
        info.syncUI(this);
    else
        addTask(new UnlockObjectTask(&info));
}

AUserInfo* Resolver::findUser(uint64_t uid)
{
    // The own user takes precedence over a map entry here, while getUser looks in the map first.
    // Neither m_ownUser nor the map is changed, and an unknown id gives null.
    if (uid == m_owner && m_ownUser)
        return m_ownUser.get();
    auto it = m_users.find(uid);
    return it == m_users.end() ? nullptr : it->second.get();
}

AUserInfo* Resolver::getUser(uint64_t uid)
{
    ASSERT_ON(m_io);
    // One descent of the map: the place found serves as the hint of the
    // insertion.
    auto it = m_users.lower_bound(uid);
    if (it != m_users.end() && it->first == uid) {
        // An existing info is copied to the UI just while connected; the caller gets it either
        // way.
        if (m_netClient && m_netClient->isConnected())
            it->second->syncUI(this);
        return it->second.get();
    }
    if (uid == m_owner && m_ownUser)
        return m_ownUser.get();
    // createUserInfo must not enter uid in the map itself: the insertion below would then be
    // refused and the new info released while still in use here. Other insertions leave the hint
    // valid, but erasing the element it points at would not.
    ANetUserInfo* user = createUserInfo(uid, nullptr);
    m_users.emplace_hint(it, uid, RefObj::Ptr<AUserInfo>(user));
    // Listed before enrollInfo, so that the run its task may bring about already finds the user to
    // ask for.
    if (!(user->flags() & AObjectInfo::RESOLVED))
        m_unresolvedUsers.append(user);
    enrollInfo(*user);
    return user;
}

// The first non-zero key stays. A user with key 0 given 5 takes 5; given 7 later, it keeps 5 and
// the difference is logged. An info that is not an ANetUserInfo is returned untouched.
AUserInfo* Resolver::setUserSharedKey(uint64_t uid, uint64_t key)
{
    ASSERT_ON(m_io);
    AUserInfo* info = getUser(uid);
    auto* user = dynamic_cast<ANetUserInfo*>(info);
    if (!user)
        return info;
    if (user->sharedKey() == 0)
        user->setSharedKey(key);
    else if (user->sharedKey() != key)
        LOG(Log::PNC, "DVL::UI user %lu shared key changed from %016lX to %016lX", uid, user->sharedKey(), key);
    return info;
}

// More than a look-up: a chat marked RESOLVE_AGAIN goes back on the unresolved list and gets a new
// unlock task, so the info returned may just have lost its RESOLVED flag.
AChatInfo* Resolver::findChatInfo(const UserChatID& chat)
{
    auto it = m_chats.find(chat);
    if (it == m_chats.end())
        return nullptr;
    if (it->second->flags() & AChatInfo::RESOLVE_AGAIN)
        reResolveChat(*it->second);
    return it->second.get();
}

AChatInfo* Resolver::getChatInfo(const UserChatID& chat, uint64_t lastActivity, bool onDemand)
{
    ASSERT_ON(m_io);
    auto it = m_chats.lower_bound(chat);
    // lower_bound gives the first key not less than chat, so it is a match when chat is not less
    // than that key either. Otherwise the position serves as the insertion hint below.
    if (it != m_chats.end() && !m_chats.key_comp()(chat, it->first)) {
        AChatInfo& info = *it->second;
        if (info.flags() & AChatInfo::RESOLVE_AGAIN)
            reResolveChat(info);
        // Zero stands for no known activity, as getGuestInfo passes it, and leaves an existing
        // chat's time alone.
        if (lastActivity != 0)
            info.touch(lastActivity, true, m_netClient.get());
        info.syncUI(this);
        return &info;
    }
    LOG(Log::DBG, "DVL::UI::Resolver[%p] add new info object for chat %s, on demand: %i", static_cast<void*>(this),
        chat.toLogString().c_str(), onDemand ? 1 : 0);
    AChatInfo* info = createChatInfo(chat);
    if (onDemand)
        info->markOnDemand();
    m_chats.emplace_hint(it, chat, RefObj::Ptr<AChatInfo>(info));
    info->touch(lastActivity, false, nullptr);
    // A chat the core client already holds may be described from there. RESOLVED is tested after
    // this, so a chat resolved locally does not join the list and costs no request.
    if (m_netClient && m_netClient->core())
        if (RefObj::Ptr<BaseChatImpl> core = m_netClient->core()->impl().chats().getChat(chat)) {
            LOG(Log::DBG, "DVL::UI::Resolver[%p] chat %s found in DVL chat manager", static_cast<void*>(this),
                chat.toLogString().c_str());
            info->syncWithDVLChat(*core, this);
        }
    if (!(info->flags() & AObjectInfo::RESOLVED))
        m_unresolvedChats.append(info);
    enrollInfo(*info);
    return info;
}

void Resolver::reResolveChat(AChatInfo& chat)
{
    ASSERT_ON(m_io);
    LOG(Log::DBG, "DVL::UI::Resolver[%p] need re resolve chat %s", static_cast<void*>(this),
        chat.chat().toLogString().c_str());
    m_unresolvedChats.append(&chat);
    // Cleared before addTask: if the new task looks this chat up while RESOLVE_AGAIN is still set,
    // findChatInfo or getChatInfo would come back here again.
    chat.clearFlagBits(AObjectInfo::RESOLVED | AChatInfo::LOADED | AChatInfo::RESOLVE_AGAIN);
    // Being on the list starts nothing by itself. The added task is what can get a run posted, and
    // the run sends the request.
    addTask(new UnlockObjectTask(&chat));
}

void Resolver::invalidateChat(AChatInfo& chat)
{
    ASSERT_ON(m_io);
    // Read before invalidate, which may change the flags, because the steps below depend on the
    // state the chat had until now.
    const bool wasResolved = chat.flags() & AObjectInfo::RESOLVED;
    chat.invalidate();
    // A chat that was not resolved is still waiting for its description, so it needs neither a
    // resync nor another place on the list.
    if (!wasResolved) {
        LOG(Log::DBG, "DVL::UI::Resolver[%p] chat %s is not yet resolved, skip invalidate", static_cast<void*>(this),
            chat.chat().toLogString().c_str());
        return;
    }
    if (m_netClient && m_netClient->core())
        if (RefObj::Ptr<BaseChatImpl> core = m_netClient->core()->impl().chats().getChat(chat.chat())) {
            LOG(Log::DBG, "DVL::UI::Resolver[%p] chat %s found in DVL chat manager on invalidate, resync",
                static_cast<void*>(this), chat.chat().toLogString().c_str());
            chat.syncWithDVLChat(*core, this);
        }
    // The resync from the core client may have resolved the chat again. No request is needed then,
    // and the UI gets a copy if the chat was already released to it.
    if (chat.flags() & AObjectInfo::RESOLVED) {
        if (chat.isUnlocked())
            chat.syncUI(this);
        return;
    }
    LOG(Log::DBG, "DVL::UI::Resolver[%p] re-resolve chat %s", static_cast<void*>(this),
        chat.chat().toLogString().c_str());
    // This sends nothing itself; the chat is asked for when runTasks next builds a round.
    m_unresolvedChats.append(&chat);
}

AGuestInfo* Resolver::getGuestInfo(const UserChatID& chat, uint64_t guestId)
{
    ASSERT_ON(m_io);
    // Creates the chat's info too when it is missing, so asking for a guest can start resolving
    // the chat.
    AChatInfo* info = getChatInfo(chat, 0, false);
    if (AGuestInfo* found = info->findGuest(guestId))
        return found;
    // The chat's guest map holds the guest; the creator's reference goes.
    RefObj::Ptr<AGuestInfo> created;
    created.attach(createGuestInfo(*info, guestId));
    AGuestInfo* guest = created.get();
    info->addGuest(*guest);
    // Guests get no unlock task. An unresolved one waits on the list for sweepResolved, while a
    // resolved one goes to the UI now, provided that its chat is unlocked and unlock returns true.
    if (!guest->isResolved()) {
        // m_list is set when append returns true, and is cleared wherever the guest is unlinked:
        // in the sweep, in unlinkGuest and in the destructor.
        if (m_unresolvedGuests.append(guest))
            guest->m_list = this;
    } else if (info->isUnlocked() && guest->unlock()) {
        guest->syncUI(this);
    }
    return guest;
}

// Searches the map directly and not through findChatInfo, so it creates nothing and does not start
// a re-resolution of the chat.
AGuestInfo* Resolver::findGuestInfo(const UserChatID& chat, uint64_t guestId)
{
    auto it = m_chats.find(chat);
    return it == m_chats.end() ? nullptr : it->second->findGuest(guestId);
}

void Resolver::unlinkGuest(AGuestInfo& guest)
{
    ASSERT_ON(m_io);
    m_unresolvedGuests.unlink(&guest);
    guest.m_list = nullptr;
}

// Also changes the users: the group is removed from each network user in the map, and those for
// which removeGroup returns true are copied to the UI. An own user held just in m_ownUser is not
// visited.
void Resolver::syncUsersOfGroup(uint64_t groupId)
{
    ASSERT_ON(m_io);
    for (auto& [uid, user] : m_users)
        if (auto* netUser = dynamic_cast<ANetUserInfo*>(user.get()); netUser && netUser->removeGroup(groupId))
            netUser->syncUI(this);
}

void Resolver::syncUsersUI2()
{
    ASSERT_ON(m_io);
    // Unresolved users are passed over, as they have no description to hand on yet.
    for (auto& [uid, user] : m_users)
        if (user->flags() & AObjectInfo::RESOLVED)
            user->syncUI2(this);
}

// ---- dumps

void Resolver::dumpState(std::string& out) const
{
    // Without an own user the line shows id 0 and the name N/A. The channel is printed unsigned,
    // so an unset -1 appears as 4294967295.
    const uint64_t ownId = m_ownUser ? m_ownUser->uid() : 0;
    const std::string ownName = m_ownUser ? m_ownUser->profile().name : "N/A";
    Utils::appendFormat(out, "Resolver for owner %lu channel %u, locked: %s, have request: %s : [%lu] [%s]\r\n",
                                  m_owner, static_cast<uint32_t>(m_channel), yesNo(isLocked()),
                                  yesNo(isRequestPending()), ownId, ownName.c_str());
}

void Resolver::dump(std::string& out) const
{
    dumpState(out);
    Utils::appendFormat(out, 
        "  users: %u (unresolved %u), chats: %u (unresolved: %u), active tasks: %u, queued tasks: %u\r\n",
        static_cast<uint32_t>(m_users.size()), static_cast<uint32_t>(m_unresolvedUsers.size()),
        static_cast<uint32_t>(m_chats.size()), static_cast<uint32_t>(m_unresolvedChats.size()), m_active.size(),
        m_queued.size());
    for (const auto& [uid, user] : m_users) {
        std::string groups;
        // The first group opens the bracket and later ones add a comma: groups 7 and 9 give "[7,
        // 9]", and a user without groups gives "[]".
        for (uint64_t group : user->groups())
            Utils::appendFormat(groups, groups.empty() ? "[%lu" : ", %lu", group);
        groups += groups.empty() ? "[]" : "]";
        Utils::appendFormat(out, "User %lu [%s], groups: %s, resolved: %s\r\n", uid,
                                      user->profile().name.c_str(), groups.c_str(),
                                      yesNo(user->flags() & AObjectInfo::RESOLVED));
    }
    for (const auto& [key, chat] : m_chats)
        Utils::appendFormat(out, "Chat %s version: %lu, resolved: %s\r\n", key.toLogString().c_str(),
                                      chat->version(), yesNo(chat->flags() & AObjectInfo::RESOLVED));
    auto tasks = [&out](const char* title, const TaskQueue& queue) {
        // An empty queue leaves out its title as well.
        if (queue.empty())
            return;
        out += title;
        for (ResolvTask* task = queue.first(); task; task = TaskQueue::next(task))
            out += "    Task " + task->name() + "\r\n";
    };
    tasks("Active tasks:\r\n", m_active);
    tasks("Queued tasks:\r\n", m_queued);
}

void Resolver::dumpUser(std::string& out, uint64_t uid) const
{
    Utils::appendFormat(out, "Resolver for %lu\r\n", m_owner);
    auto it = m_users.find(uid);
    // The own user may be missing from the map. Past this check, reaching the end of the map means
    // that uid is the owner and m_ownUser is set, which the choice below relies on.
    if (it == m_users.end() && !(uid == m_owner && m_ownUser)) {
        Utils::appendFormat(out, "User %lu not found\r\n", uid);
        return;
    }
    (it == m_users.end() ? m_ownUser : it->second)->dump(out);
}

} // namespace DVL::UI
