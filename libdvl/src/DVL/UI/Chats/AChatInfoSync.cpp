// AChatInfo: last activity, the exchange with the core chat, resolution,
// and everything that crosses to the UI thread.
#include "DVL/UI/Chats/AChatInfo.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/BaseChatImpl.h"
#include "DVL/GroupChatImpl.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Resolver/AGuestInfo.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Client/ModelFwd.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"

#include <functional>
#include <vector>

namespace DVL::UI {

namespace {

// Runs step on the UI thread with the chats list of the chat; a missing
// list or chat is logged and the step dropped.
void postToChat(NetClient& netClient, const UserChatID& chat, std::function<bool(BaseChatsList&)> step)
{
    // The list is looked up when the step runs on the UI thread, not when it is posted, so a list
    // gone in the meantime ends in the log. A step that returns false is logged the same way. The
    // chat id and the step travel by value, because the caller has returned by then.
    netClient.io_safePost2UI1([chat, step = std::move(step)](NetClient& nc, uint32_t) {
        BaseChatsList* list = nc.client() ? nc.client()->findChatsList(chat) : nullptr;
        if (!list || !step(*list))
            LOG(Log::PNC, "DVL::UI chat %s not found", chat.toLogString().c_str());
    });
}

// With this bit clear, allMembersResolved answers true without looking at a single member and
// requestMembers does nothing, so a chat can become resolved without its users.
bool resolvesUsers(const NetClient& netClient) { return (netClient.flags() & 0x1) != 0; }

// The connection was made without a login.
bool guestMode(const NetClient& netClient) { return netClient.isLimitedSession(); }

} // namespace

bool AChatInfo::forMainClient(const NetClient&) const
{
    // Only the main client is attached: a conference chat goes to it (the
    // conference targets start with bit 0), so does every other chat.
    return true;
}

// Returns true only when the time moved forward. With 100 stored, 90 and 100 are both refused and
// 101 is taken. A refused time also leaves REMOVED set, so only newer activity brings a removed
// chat back.
bool AChatInfo::touch(uint64_t time, bool postToUI, NetClient* netClient)
{
    if (m_lastActivity >= time) {
        LOG(Log::DBG, "DVL::UI ignore LA to %lu for chat %s, have %lu", time, logName().c_str(), m_lastActivity);
        return false;
    }
    LOG(Log::DBG, "DVL::UI update LA to %lu for chat %s", time, logName().c_str());
    m_lastActivity = time;
    // For an unresolved chat the time is just stored here; no step is posted for the chats list.
    if (postToUI && isResolved()) {
        if (!netClient)
            LOG(Log::PNC, "AChatInfo::touch - already resolved and need syncUI, but NC is NULL");
        else if (forMainClient(*netClient))
            postToChat(*netClient, chat(), [chat = chat(), time](BaseChatsList& list) {
                return list.touchChat(chat, time);
            });
    }
    if (isRemoved()) {
        LOG(Log::INF, "DVL::UI cancel removed flag for chat %s by touch", logName().c_str());
        clearFlagBits(REMOVED);
    }
    return true;
}

// Merges the core chat into the master and returns true when the info is resolved but the UI copy
// is out of step, which tells the caller a sync is due. The steps do not post the new state
// themselves, apart from the activity time in touch; they clear UI_IN_STEP.
bool AChatInfo::syncWithDVLChat(const BaseChatImpl& core, Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    NetClient* nc = resolver ? resolver->netClient() : nullptr;
    // Activity and guests are taken before the version check, so they get through even when the
    // core chat's version is older than the record's.
    touch(core.time(), true, nc);
    syncGuests(core, resolver);
    if (core.isGroup()) {
        const auto& group = static_cast<const GroupChatImpl&>(core);
        const uint64_t version = group.version();
        // An equal version passes, since members and read marks can differ without a new one. With
        // 7 in the record, 6 stops here, while 7 and 8 go on to title and members. Chats that are
        // not groups have no version check.
        if (version < m_record.version) {
            LOG(Log::WRN, "DVL::UI::AChatInfo::syncWithDVLChat ignored by versions %lu >= %lu, sync guests only",
                m_record.version, version);
            return false;
        }
        m_record.version = version;
        if (std::string uuid = group.launchText(); uuid != m_record.uuid) {
            m_record.uuid = std::move(uuid);
            clearFlagBits(UI_IN_STEP);
        }
        if (m_record.profile.updateFromChat(group))
            clearFlagBits(UI_IN_STEP);
    }
    // The member map is rebuilt and compared as a whole. Member equality covers read mark, mark
    // time and joining time, so one moved read mark is enough to swap the map and clear
    // UI_IN_STEP.
    Members members;
    for (const auto& [uid, m] : core.members())
        members[uid] = Member{m.first, m.second, m.since};
    if (members != m_record.members) {
        m_record.members.swap(members);
        clearFlagBits(UI_IN_STEP);
    }
    // In a limited session the core chat alone counts as the loaded data, so needsResolve turns
    // false and no repeat is left pending.
    if (nc && guestMode(*nc)) {
        setFlagBits(LOADED);
        clearFlagBits(RESOLVE_AGAIN);
    }
    // Only members are waited for here; checkResolved also asks for the guests.
    if (!isResolved() && (!nc || !resolvesUsers(*nc) || allMembersResolved(resolver)))
        setFlagBits(RESOLVED);
    return isResolved() && !isInStep();
}

// Makes the guest map match the core chat's guest ids and returns whether anything changed. Known
// ids are struck from the fresh set on the way, so what is left at the end are the newcomers. With
// guests 1 and 2 in the map and 2 and 3 in the core, 1 is erased, 2 is updated and 3 is added.
bool AChatInfo::syncGuests(const BaseChatImpl& core, Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    std::vector<uint64_t> ids;
    core.getGuestUIDs(ids);
    std::set<uint64_t> fresh(ids.begin(), ids.end());
    if (fresh.empty() && m_record.guests.empty())
        return false;
    bool any = false;
    for (auto it = m_record.guests.begin(); it != m_record.guests.end();) {
        const uint64_t id = it->first;
        if (!fresh.erase(id)) {
            LOG(Log::DBG, "ZWT::UI guest %lu leave room (sync)", id);
            // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
            // skips the increment below.
            it = m_record.guests.erase(it);
            any = true;
            continue;
        }
        if (it->second->update(core.getGuest(id))) {
            LOG(Log::DBG, "ZWT::UI guest %lu updated (sync)", id);
            any = true;
        }
        ++it;
    }
    for (uint64_t id : fresh) {
        LOG(Log::DBG, "ZWT::UI guest %lu join room (sync)", id);
        AGuestInfo* guest = resolver ? resolver->getGuestInfo(chat(), id) : nullptr;
        if (!guest) {
            // The local reference ends with this block; the raw pointer used after it stays valid
            // through the reference the guest map holds.
            RefObj::Ptr<AGuestInfo> made(new AGuestInfo(chat(), id));
            addGuest(*made);
            guest = made.get();
        }
        guest->update(core.getGuest(id));
        any = true;
    }
    if (any)
        clearFlagBits(UI_IN_STEP);
    return any;
}

// Sets RESOLVED once the data is loaded and members and guests are all resolved. It does nothing
// on a chat already resolved, so it can be called again after each answer.
void AChatInfo::checkResolved(Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    if (isResolved() || (flags() & LOADED) == 0)
        return;
    const bool members = allMembersResolved(resolver);
    if (members && allGuestsResolved())
        setFlagBits(RESOLVED);
}

// The own account is skipped and does not hold the chat back. The loop does not stop at the first
// unresolved user, so every missing one is looked up and logged.
bool AChatInfo::allMembersResolved(Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    NetClient* nc = resolver ? resolver->netClient() : nullptr;
    if (!nc || !resolvesUsers(*nc))
        return true;
    bool all = true;
    for (const auto& entry : m_record.members) {
        if (entry.first == nc->myUID())
            continue;
        AUserInfo* user = resolver->getUser(entry.first);
        if (user && user->isResolved())
            continue;
        LOG(Log::DBG, "DVL::UI::Resolver user %lu not resolved for chat %s", entry.first, logName().c_str());
        all = false;
    }
    return all;
}

bool AChatInfo::allGuestsResolved() const
{
    for (const auto& entry : m_record.guests)
        if (!entry.second->isResolved())
            return false;
    return true;
}

void AChatInfo::requestMembers(Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    NetClient* nc = resolver ? resolver->netClient() : nullptr;
    if (!nc || !resolvesUsers(*nc))
        return;
    for (const auto& entry : m_record.members)
        if (entry.first != nc->myUID())
            resolver->getUser(entry.first);
}

void AChatInfo::doSyncUI1(Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    NetClient* nc = resolver ? resolver->netClient() : nullptr;
    if (nc && forMainClient(*nc))
        postCloneToUI(*resolver);
}

void AChatInfo::doSyncUI2(Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    // The second client takes the conference chats when it is one of their
    // targets, and its active chat.
    NetClient* nc = resolver ? resolver->netClient() : nullptr;
    if (!nc)
        return;
    // Bit 1 of the conference targets stands for the second client: targets 0x1 stop here, 0x2 and
    // 0x3 go on. Any other chat goes out only while it is that client's active chat.
    const bool conference = chat().chat.kind() == 3;
    if (conference ? (nc->conferenceTargets() & 0x2) == 0 : !(nc->c2ActiveChat() == chat()))
        return;
    // The clone is made on the network thread and the posted task holds a reference to it, so the
    // second client does not read the master while it changes.
    RefObj::Ptr<AObjectInfo> copy(clone());
    nc->io_post2Client2([copy](AClient2& client2) { client2.onConfChatInfo(static_cast<AChatInfo*>(copy.get())); });
}

void AChatInfo::forceSyncUI2(Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    NetClient* nc = resolver ? resolver->netClient() : nullptr;
    if (nc && hasClient2(*nc))
        doSyncUI2(resolver);
}

void AChatInfo::applyToUI(NetClient& netClient, uint64_t)
{
    ASSERT_ON(netClient.uiThread());
    BaseChatsList* list = netClient.client() ? netClient.client()->findChatsList(chat()) : nullptr;
    if (!list) {
        LOG(Log::PNC, "DVL::UI chat list for %s not found", logName().c_str());
        return;
    }
    list->syncChatInfo(this);
}

// Activity may arrive between the removal request and its confirmation; touch has then cleared
// REMOVED, and the confirmation must not drop the chat from the list.
void AChatInfo::onRemoveConfirmed(NetClient& netClient)
{
    ASSERT_ON(netClient.io());
    if (!isRemoved()) {
        LOG(Log::INF, "DVL::UI chat %s remove confirmed, but chat remove flag is not set", logName().c_str());
        return;
    }
    clearFlagBits(UI_IN_STEP);
    postDropChat(netClient, chat());
}

void AChatInfo::postDropChat(NetClient& netClient, const UserChatID& chat)
{
    ASSERT_ON(netClient.io());
    postToChat(netClient, chat, [chat](BaseChatsList& list) { return list.dropChat(chat); });
}

void AChatInfo::postNotResolved(NetClient& netClient, const UserChatID& chat)
{
    ASSERT_ON(netClient.io());
    postToChat(netClient, chat, [chat](BaseChatsList& list) { return list.letGoUnresolved(chat); });
}

void AChatInfo::postMemberMRS(NetClient& netClient, uint64_t uid, uint64_t value, uint64_t time) const
{
    if (!forMainClient(netClient))
        return;
    postToChat(netClient, chat(), [chat = chat(), uid, value, time](BaseChatsList& list) {
        return list.setMemberMRS(chat, uid, value, time);
    });
}

} // namespace DVL::UI
