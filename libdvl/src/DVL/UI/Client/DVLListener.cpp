/*
 * Receives the core's notifications, drops them once the bridge has no client, and routes the rest
 * by what identifies them. A channel number picks a resolver through resolverOf, an account id
 * picks one through getResolver or travels inside a posted closure, and a notification with
 * neither goes to the bridge, to the client or to all resolvers. Roster and presence changes are
 * merged into the resolver's user record first, and the UI is synced only when the merge reports a
 * change. Request progress finds its way back by request number through track.
 */
#include "DVL/UI/Client/DVLListener.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/ClientImpl.h"
#include "DVL/ContactStatus.h"
#include "DVL/Error.h"
#include "DVL/GuestInfo.h"
#include "DVL/Messages.h"
#include "DVL/ProgressStatus.h"
#include "STQ7V/StorageInfo.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Contacts/ContactRequests.h"
#include "DVL/UI/Contacts/SuggestedListTask.h"
#include "DVL/UI/Resolver/DefaultResolver.h"
#include "DVL/UI/Resolver/ResolveRecords.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "DVL/UI/Chats/ChatEventTasks.h"
#include "DVL/UI/Resolver/EventTask.h"
#include "DVL/UI/Resolver/RequestTrackerTask.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "DVL/UI/Resolver/SessionTasks.h"
#include "Log/Log.h"
#include "Utils/Time.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/MessagePackets.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace DVL::UI {

// The explicit addRef gives the listener a counted reference of its own, which the Ptr member
// drops at destruction, so the destructor needs no code for it.
DVLListener::DVLListener(NetClient& netClient) : m_netClient(&netClient) { netClient.addRef(); }

DVLListener::~DVLListener() = default;

// A null client marks the closed UI side. Handlers test this before they look up a resolver or
// post anything.
bool DVLListener::clientSet() const { return m_netClient->client() != nullptr; }

// The result is dereferenced directly, so the channel must already have a resolver when a
// notification for it arrives.
Resolver& DVLListener::resolverOf(uint32_t channel) const { return *m_netClient->findResolver(channel); }

void DVLListener::postToClient(std::function<void(NetClient&)> fn)
{
    // The closure runs later and on another thread, so callers capture values or copies, not
    // references to the core's arguments. The client number that the bridge passes along is
    // dropped, since these posts need just the NetClient.
    m_netClient->io_safePost2UI1([fn = std::move(fn)](NetClient& nc, uint32_t) { fn(nc); });
}

void DVLListener::track(uint32_t channel, uint32_t number, const ProgressStatus& status, bool past,
                        bool reportedAgain)
{
    if (!clientSet())
        return;
    Resolver& resolver = resolverOf(channel);
    auto* task = new RequestTrackerTask(number, status, reportedAgain);
    past ? resolver.addTask(task) : resolver.postTask(task);
}

void DVLListener::dvlOnRequestStarted(uint32_t)
{
    ASSERT_ON(m_netClient->io());
    if (clientSet())
        m_netClient->io_postIOBusy();
}

void DVLListener::dvlOnRequestFinished(uint32_t)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    // One pass of the loop later: what the request's end queued reaches the
    // UI before the idle report.
    RefObj::Ptr<NetClient> nc = m_netClient;
    // The closure captures a counted pointer instead of this, so it does not depend on the
    // listener still existing when it runs. The client is tested again inside because the UI side
    // may close in between.
    nc->postIO([nc] {
        if (nc->client())
            nc->io_postIOIdle();
    });
}

void DVLListener::dvlOnClosedOnMessage(uint32_t number)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::INF, "DVL::Listener::dvlOnClosedOnMessage(%u): the connection closed before its answer", number);
    if (clientSet())
        m_netClient->io_closedOnMessage(number);
}

void DVLListener::dvlOnServerTime(ZWT::Timestamp time)
{
    ASSERT_ON(m_netClient->io());
    // The server's time is handed over together with the local milliseconds since start, read at
    // the same moment, so that both values describe one instant.
    if (clientSet())
        m_netClient->io_setServerTime(time.value(), static_cast<uint64_t>(Utils::msecSinceStart()));
}

void DVLListener::dvlStateChanged(uint32_t state)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlStateChanged(%u)", state);
    if (clientSet())
        m_netClient->io_connectionChanged(state);
}

void DVLListener::dvlError(Error& error)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlError(%i, %s)", static_cast<int>(error.code), error.message.c_str());
    if (clientSet())
        m_netClient->io_postServerError(error);
}

void DVLListener::dvlOnStorageInfo(const STQ7V::StorageInfo& info)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    postToClient([info](NetClient& nc) {
        LOG(Log::DBG, "DVL:: accept storage info [%s] from server", info.url.c_str());
        nc.client()->setLoginStorageInfo(info);
    });
}

void DVLListener::dvlOnEventsSync(ZWT::Timestamp time)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    // The notification names no channel or account, so its time applies to the resolver of each
    // account.
    for (Resolver* resolver : m_netClient->resolvers())
        resolver->setFlushTime(time.value());
}

void DVLListener::dvlOnPong()
{
    ASSERT_ON(m_netClient->io());
    // The main resolver's suspended flag stands for all accounts: if it is not suspended, the pong
    // does nothing, otherwise each resolver is resumed. One that has no channel merely loses its
    // flag and sends nothing yet.
    if (!clientSet() || !m_netClient->mainResolver()->requests().isSuspended())
        return;
    for (Resolver* resolver : m_netClient->resolvers())
        resolver->requests().onChannelResumed();
}

void DVLListener::dvlOnUserData(uint64_t owner, uint32_t key, uint64_t value, const char* data, uint32_t length)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    // User data comes with an account id rather than a channel, hence getResolver and not
    // resolverOf. Key 1 is the favorites record; other keys are logged and dropped.
    if (key == 1)
        m_netClient->getResolver(owner)->favorites().onUserData(value, data, length);
    else
        LOG(Log::WRN, "DVL:: Ignore user data %u", key);
}

void DVLListener::dvlOnUserDataProgress(uint64_t owner, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    // The status's value field carries the user data key here, so it is compared with the same 1
    // as in dvlOnUserData.
    if (status.value == 1)
        m_netClient->getResolver(owner)->favorites().onSaveProgress(number, status);
    else
        LOG(Log::PNC, "DVL:: Skip user data progress for key %u", static_cast<uint32_t>(status.value));
}

void DVLListener::dvlOnPersonalInvite(const PersonalInviteRecord& invite)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlOnPersonalInvite(%s)", invite.text40.c_str());
    if (clientSet())
        postToClient([invite](NetClient& nc) { nc.client()->onPersonalInvite(invite); });
}

void DVLListener::dvlOnSelfInfo(uint64_t vipValue, bool ottFlag)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlOnSelfInfo(%lu, %i)", vipValue, ottFlag ? 1 : 0);
    if (clientSet())
        postToClient([vipValue, ottFlag](NetClient& nc) { nc.client()->onMyViP(vipValue, ottFlag); });
}

void DVLListener::onSecondLoginProgress(uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::onSecondLoginProgress(%u, 0x%08x, '%s')", number, status.code, status.text.c_str());
    // This status comes without a channel, so track could not pick a resolver for it; the number
    // is completed directly on the bridge instead.
    if (clientSet())
        RequestTrackerTask::CompleteNow(m_netClient.get(), number, status);
}

void DVLListener::dvlOnSubChannelReady(uint32_t channel, uint64_t uid, const std::string& token)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlOnSubChannelReady(%u, %lu)", channel, uid);
    if (clientSet())
        m_netClient->assignChannel(uid, channel)->onSecondLogin(token);
}

void DVLListener::dvlOnSessionReady(uint32_t channel, uint64_t owner)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlOnSessionReady(%lu) for nc %p : %lu", owner, static_cast<void*>(m_netClient.get()),
        m_netClient->myUID());
    if (clientSet())
        resolverOf(channel).onSessionReady();
}

void DVLListener::dvlOnReadyChat(uint32_t channel, uint64_t owner, const ZWT::ChatID& chat)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlOnReadyChat(%lu, %s)", owner, chatText(chat).c_str());
    if (!clientSet())
        return;
    // The chat id is paired with the account, since two accounts may have the same chat. The
    // lookup waits until the UI thread runs the closure, and a chat that is not found there is
    // ignored.
    postToClient([chat = UserChatID{chat, owner}](NetClient& nc) {
        if (AChat* found = nc.client()->findChat(chat))
            found->onReadyReceived();
    });
}

void DVLListener::dvlOnCloseChat(uint32_t channel, uint64_t owner, const ZWT::ChatID& chat)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlOnCloseChat(%lu, %s)", owner, chatText(chat).c_str());
    if (!clientSet())
        return;
    postToClient([chat = UserChatID{chat, owner}](NetClient& nc) {
        if (AChat* found = nc.client()->findChat(chat))
            found->onCloseReceived();
        else
            LOG(Log::WRN, "DVL:: chat %s not found for close", chat.toLogString().c_str());
    });
}

void DVLListener::dvlOnRequestProgress(uint32_t channel, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    track(channel, number, status);
}

// The core sees only the base type, while the object made here is the model's own subclass.
RosterContactInfo* DVLListener::createRosterContactInfo() { return new UIRosterContactInfo(); }

void DVLListener::dvlOnRosterItem(uint32_t channel, RosterContactInfo& item, uint8_t added)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    // While flag bit 0x2 is clear and the connection is not up, an item counts as added whatever
    // the core said: an added of 0 becomes 1. Once either condition changes, the core's value
    // passes through.
    if ((m_netClient->flags() & 0x2) == 0 && !m_netClient->isConnected())
        added = 1;
    Resolver& resolver = resolverOf(channel);
    auto* user = static_cast<ANetUserInfo*>(resolver.getUser(item.uid));
    // The second argument tells the record whether the item is the account's own entry. The UI is
    // synced only if the roster data changed something.
    if (user->syncFromRoster(item, item.uid == resolver.owner(), added))
        user->syncUI(&resolver);
}

void DVLListener::dvlOnRosterItemRemoved(uint32_t channel, RosterContactInfo& item)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    Resolver& resolver = resolverOf(channel);
    // A uid with all bits set names no user: it means the group itself was dropped. Just groupId
    // matters then, and the users of that group are synced instead of a single one.
    if (item.uid == ~0ULL) {
        LOG(Log::DBG, "DVL::UI:: drop roster group %lu ...", item.groupId);
        resolver.syncUsersOfGroup(item.groupId);
        return;
    }
    auto* user = static_cast<ANetUserInfo*>(resolver.findUser(item.uid));
    LOG(Log::DBG, "DVL::UI:: try remove UserInfo[%p] %lu from group %lu ...", static_cast<void*>(user), item.uid,
        item.groupId);
    // The user may be unknown, as findUser makes no record; the trace above prints the pointer
    // without following it.
    if (user && user->removeGroup(item.groupId))
        user->syncUI(&resolver);
}

void DVLListener::dvlOnContactStatus(uint32_t channel, uint64_t uid, uint32_t location, ContactStatus& status)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    LOG(Log::EVT, "DVL::UI:: receive contact status %u for user %lu location %u", status.code, uid, location);
    Resolver& resolver = resolverOf(channel);
    auto* user = static_cast<ANetUserInfo*>(resolver.findUser(uid));
    // The order of the tests matters: setDeviceStatus runs even while disconnected, so the status
    // is stored, and only the UI sync is left out until the connection is up.
    if (user && user->setDeviceStatus(location, status) && m_netClient->isConnected())
        user->syncUI(&resolver);
}

void DVLListener::dvlOnContactOffline(uint32_t channel, uint64_t uid, uint32_t location)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    LOG(Log::EVT, "DVL::UI:: receive contact offline for user %lu location %u", uid, location);
    Resolver& resolver = resolverOf(channel);
    auto* user = static_cast<ANetUserInfo*>(resolver.findUser(uid));
    // As with a new status, the device is removed whether connected or not; the connection decides
    // just about the UI sync.
    if (user && user->removeDeviceStatus(location) && m_netClient->isConnected())
        user->syncUI(&resolver);
}

void DVLListener::dvlOnUserInfo(uint32_t channel, uint64_t uid, ZWT::KVReader& reader)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    LOG(Log::EVT, "DVL::UI:: receive user info for %lu", uid);
    Resolver& resolver = resolverOf(channel);
    // True means the resolver took the data for a user it knows, and nothing is left to do.
    if (resolver.updateUserInfo(uid, reader, false, true))
        return;
    // An unknown user only refreshes a watched contact; the resolver does
    // not keep it.
    ParsedUser record;
    parseResolvedUser(reader, record);
    RefObj::Ptr<AUserInfo> info = makeRef<AUserInfo>(uid);
    ZWTUserInfo::update(*info, record);
    const uint64_t owner = resolver.owner();
    // The closure carries the account id and looks the users list up again on the client's own
    // thread, because the list may be gone by then. Its counted copy of info keeps the record
    // alive until each post has run.
    const auto refresh = [owner, info](NetClient& nc, uint32_t number) {
        if (AUsersList* users = nc.findUsersList(number, owner))
            users->syncWatchedContact(*info);
    };
    // Number 0 is the main client; the second client gets the same refresh under its own id, if
    // there is one.
    m_netClient->uix_safePost2UI(0, refresh);
    if (AClient2* client2 = m_netClient->client2())
        m_netClient->uix_safePost2UI(client2->id(), refresh);
}

void DVLListener::dvlOnContactInfo(uint32_t channel, ZWT::PKT::ContactCmd* packet)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    LOG(Log::EVT, "DVL::UI:: receive conact info packet");
    uint32_t clientNumber = 0;
    bool both = false;
    // Three outcomes: without a second client the task goes to client 0; with one, and a contacts
    // list on the main persona, it goes to both; with one but no such list, it goes to the second
    // client alone.
    if (AClient2* client2 = m_netClient->client2()) {
        APersona* main = m_netClient->client()->mainPersona();
        if (main && main->contactsList())
            both = true;
        else
            clientNumber = client2->id();
    }
    RefObj::Ptr<ContactInfoTask> task(new ContactInfoTask(false, clientNumber, both));
    task->addResponse(*packet);
    // detach gives up the local reference, so the Ptr does not release the task that the resolver
    // now has.
    resolverOf(channel).postTask(task.detach());
}

void DVLListener::dvlOnSuggestedList(uint32_t channel, ZWT::PKT::ContactCmd* packet)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    LOG(Log::EVT, "DVL::UI:: receive suggested list for channel %u", channel);
    RefObj::Ptr<SuggestedListTask> task(new SuggestedListTask());
    // The packet is read before the task is posted, so the core's raw pointer does not travel with
    // a task that runs later.
    task->readPacket(*packet);
    resolverOf(channel).postTask(task.detach());
}

void DVLListener::dvlOnSubscriptionUpdated(uint64_t subscription, uint64_t version)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    LOG(Log::EVT, "DVL::UI:: receive subscription %lu update to version %lu", subscription, version);
    // A subscription belongs to no channel, so the update skips the resolvers and goes straight to
    // the client.
    postToClient([subscription, version](NetClient& nc) { nc.client()->onSubscriptionUpdated(subscription, version); });
}

} // namespace DVL::UI
