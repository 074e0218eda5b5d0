// DVL::UI::Resolver: following the session of its account. The decisions
// are SessionFollowing's, over a view of the session bits of every
// resolver of the bridge; here they become tasks on the main resolver (or
// this one), an unlocked queue, a roster request and the channel of the
// account's model requests.
//
// Thread: NET.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/ContactRequests.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "DVL/UI/Client/SessionFollowing.h"
#include "DVL/UI/Resolver/SessionTasks.h"
#include "Log/Log.h"

#include <vector>

namespace DVL::UI {

namespace {

// The session records of the bridge's resolvers, the main account's first,
// with self's record among them.
struct SessionView
{
    std::vector<SessionAccount> records;
    std::vector<SessionAccount*> accounts;
    SessionAccount* self = nullptr;

    explicit SessionView(const Resolver& resolver)
    {
        std::vector<Resolver*> all = resolver.netClient()->resolvers();
        // The pointers in accounts and self aim into records, so it must not reallocate once they
        // are taken. The extra slot is for the record appended below: two listed resolvers reserve
        // room for three.
        records.reserve(all.size() + 1);
        for (Resolver* r : all)
            records.push_back({r->owner(), r->channel(), r->flags() & SessionAccount::SESSION_MASK,
                               r->subChannelToken()});
        for (size_t i = 0; i < all.size(); ++i) {
            accounts.push_back(&records[i]);
            if (all[i] == &resolver)
                self = &records[i];
        }
        // A resolver that the bridge does not list gets a record of its own, so self is not null
        // afterwards. That record stays out of accounts and so out of span().
        if (!self) {
            records.push_back({resolver.owner(), resolver.channel(),
                               resolver.flags() & SessionAccount::SESSION_MASK, resolver.subChannelToken()});
            self = &records.back();
        }
    }
    SessionAccounts span() const { return accounts; }
};

ResolvTask* makeTask(const SessionTaskOrder& order)
{
    switch (order.kind) {
    case SessionTaskOrder::LoginOk: return new LoginOkTask();
    case SessionTaskOrder::SubChannel: return new SubChannelTask(order.account, order.channel, order.token);
    case SessionTaskOrder::SessionReady: break;
    }
    return new SessionReadyTask(order.account, order.channel);
}

// The limited-session test counts only when bit 1 is set: flags 0x5 give ByLogin either way, flags
// 0x6 give Limited or ByRequest.
RosterMode rosterMode(const NetClient& netClient)
{
    // Option bit 1: the roster is fetched by request after the connection.
    if ((netClient.flags() & 0x2) == 0)
        return RosterMode::ByLogin;
    return netClient.isLimitedSession() ? RosterMode::Limited : RosterMode::ByRequest;
}

} // namespace

// SessionFollowing works on a copied record, and its changes take effect only here. The state is
// stored before a task is added, so code reached through addTask sees the new flags, channel and
// token. Records of other accounts are not written back.
void Resolver::applySession(const SessionAccount& session, const SessionSteps& steps)
{
    ASSERT_ON(m_io);
    // Bits outside the mask survive: with a mask of 0x0F, say, flags 0x35 and a session of 0x02
    // become 0x32. session.flags is not masked here, so callers must fill it with session bits
    // only.
    m_flags = (m_flags & ~SessionAccount::SESSION_MASK) | session.flags;
    m_channel = session.channel;
    m_subChannelToken = session.token;
    if (!m_netClient)
        return;
    Resolver* target = steps.toMain ? m_netClient->mainResolver() : this;
    for (const SessionTaskOrder& order : steps.tasks)
        target->addTask(makeTask(order));
    // Comes after the loop above, so when the target is this resolver the held tasks are added
    // behind the session tasks. A null from pop() ends the loop.
    if (steps.unlock) {
        while (ResolvTask* task = m_queued.pop())
            addTask(task);
    }
}

// A new sync collects every user's groups afresh: the groups collected by
// an earlier one must not leak into it.
void Resolver::startRosterSync()
{
    ASSERT_ON(m_io);
    for (auto& [uid, user] : m_users)
        if (auto* netUser = dynamic_cast<ANetUserInfo*>(user.get()))
            netUser->prepareRosterSync();
}

// The sync is over: each user takes the groups it collected.
void Resolver::finishRosterSync()
{
    ASSERT_ON(m_io);
    for (auto& [uid, user] : m_users)
        if (auto* netUser = dynamic_cast<ANetUserInfo*>(user.get()))
            netUser->finishRosterSync(this);
}

// The phone-call manager is taken as the main resolver holds it at this moment; one that main gets
// later is not passed on from here.
void Resolver::initPersona(uint64_t owner, int32_t channel)
{
    LOG(Log::EVT, "DVL::UI::Resolver[%p]::initPersona(%lu, %u)", static_cast<void*>(this), owner,
        static_cast<uint32_t>(channel));
    m_owner = owner;
    m_channel = channel;
    m_phoneCalls.setPersonaId(owner);
    // Every account's phone calls go to the one manager of the client.
    if (Resolver* main = m_netClient ? m_netClient->mainResolver() : nullptr; main && main != this)
        m_phoneCalls.setManager(main->phoneCalls().manager());
}

void Resolver::initForClient2()
{
    ASSERT_ON(m_io);
    NetClient* nc = m_netClient.get();
    if (!nc || !nc->client2())
        return;
    // Copied into locals so that the posted lambdas hold plain values and not this resolver, whose
    // channel may have changed by the time they run.
    const uint64_t owner = m_owner;
    const int32_t channel = m_channel;
    if (channel != 0)
        nc->io_post2Client2([owner](AClient2& client2) { client2.getPersona(owner); });
    syncUsersUI2();
    const Resolver* main = nc->mainResolver();
    if (main && (main->flags() & kRosterReceived) != 0 && (m_flags & kSubChannelReady) != 0)
        nc->io_post2Client2([owner, channel](AClient2& client2) { client2.onPersonaChannel(owner, channel); });
    // A locked account posts nothing more here; onPersonaReady makes the channel-ready post
    // itself.
    if (isLocked())
        return;
    postChannelReady2();
}

void Resolver::postChannelReady2()
{
    ASSERT_ON(m_io);
    NetClient* nc = m_netClient.get();
    if (!nc || !nc->client2())
        return;
    // A limited session gets a call of its own, without owner or channel, in place of
    // onChannelReady.
    if (nc->isLimitedSession()) {
        nc->io_post2Client2([](AClient2& client2) { client2.onLimitedSessionReady(); });
        return;
    }
    const uint64_t owner = m_owner;
    const int32_t channel = m_channel;
    nc->io_post2Client2([owner, channel](AClient2& client2) { client2.onChannelReady(owner, channel); });
}

void Resolver::prepareRosterSync()
{
    ASSERT_ON(m_io);
    LOG(Log::EVT, "DVL::UI prepare roster to sync");
    startRosterSync();
}

void Resolver::onClientConnected(int32_t channel)
{
    ASSERT_ON(m_io);
    if (!m_netClient)
        return;
    LOG(Log::DBG, "DVL::UI::Resolver[%p] client connected with channel %u", static_cast<void*>(this),
        static_cast<uint32_t>(channel));
    m_events.onClientConnected(*this);
    const RosterMode mode = rosterMode(*m_netClient);
    if (mode == RosterMode::ByLogin) {
        LOG(Log::EVT, "DVL::UI drain missed roster members");
        finishRosterSync();
    } else if (mode == RosterMode::Limited) {
        LOG(Log::DBG, "DVL::UI don't load roster for limited session");
    }
    SessionView view(*this);
    const SessionSteps steps = SessionFollowing::onClientConnected(*view.self, view.span(), channel, mode);
    applySession(*view.self, steps);
    if (mode == RosterMode::Limited)
        postChannelReady2();
    // The model requests are let out only together with the task queue. An account that is not
    // unlocked here gets this call from onSessionReady.
    if (steps.unlock)
        m_requests.onChannelReady(channel);
    m_phoneCalls.onChannelReady();
    m_phoneCalls.unlock();
    // Follows applySession because the request is built from this resolver, which by now holds the
    // new session state.
    if (steps.requestRoster)
        requestRoster();
    // With tasks active after two failures, idle is false, runTasks is not posted and the log
    // shows (1,0). onClientDisconnected resets both conditions so that a reconnect can start idle.
    const bool idle = !isRequestPending() && m_failures == 0;
    if (!m_active.empty() && idle) {
        LOG(Log::DBG, "DVL::UI::Resolver[%p] have active task, post runTasks ...", static_cast<void*>(this));
        postRunTasks();
    } else {
        LOG(Log::DBG, "DVL::UI::Resolver[%p] don't post runTasks (%i,%i)", static_cast<void*>(this),
            m_active.empty() ? 0 : 1, idle ? 1 : 0);
    }
    m_favorites.onPersonaReady(m_owner, channel);
}

void Resolver::requestRoster()
{
    ASSERT_ON(m_io);
    LOG(Log::INF, "DVL::UI::Resolver[%p] request roster for persona %lu", static_cast<void*>(this), m_owner);
    // The qualified name calls BaseRequest's own send, whatever the derived class declares.
    // Without a core nothing is sent, yet the collected groups are still reset below.
    if (m_netClient && m_netClient->core())
        (new DVLSyncRosterRequest(*this))->BaseRequest::send();
    startRosterSync();
}

void Resolver::onRosterReceived()
{
    ASSERT_ON(m_io);
    if (!m_netClient)
        return;
    LOG(Log::INF, "DVL::UI::Resolver[%p] roster for persona %lu received", static_cast<void*>(this), m_owner);
    // Users take their groups first, so the tasks queued by applySession come after the roster is
    // in place.
    finishRosterSync();
    SessionView view(*this);
    applySession(*view.self, SessionFollowing::onRosterReceived(*view.self, view.span()));
}

void Resolver::onSecondLogin(const std::string& token)
{
    ASSERT_ON(m_io);
    if (!m_netClient)
        return;
    SessionView view(*this);
    applySession(*view.self, SessionFollowing::onSecondLogin(*view.self, view.span(), token));
}

void Resolver::onSessionReady()
{
    ASSERT_ON(m_io);
    if (!m_netClient)
        return;
    m_events.sync(*this);
    SessionView view(*this);
    applySession(*view.self, SessionFollowing::onSessionReady(*view.self, view.span()));
    // Must follow applySession, which may have given m_channel a new value.
    m_requests.onChannelReady(m_channel);
    m_phoneCalls.onChannelReady();
}

void Resolver::onPersonaReady()
{
    ASSERT_ON(m_io);
    LOG(Log::INF, "DVL::UI::Resolver[%p] unlock for persona %lu with %u queued tasks", static_cast<void*>(this), m_owner,
        m_queued.size());
    // A bare record is enough, with no view of the other accounts: this decision is given only the
    // account itself.
    SessionAccount session{m_owner, m_channel, m_flags & SessionAccount::SESSION_MASK, m_subChannelToken};
    const SessionSteps steps = SessionFollowing::onPersonaReady(session);
    applySession(session, steps);
    m_phoneCalls.unlock();
    postChannelReady2();
    if (steps.requestRoster)
        requestRoster();
}

void Resolver::onClientDisconnected()
{
    ASSERT_ON(m_io);
    SessionAccount session{m_owner, m_channel, m_flags & SessionAccount::SESSION_MASK, m_subChannelToken};
    SessionFollowing::onClientDisconnected(session);
    // m_channel still holds its value from before the disconnect, as the edited record is stored
    // further down; zero marks the main account.
    m_phoneCalls.onClientDisconnected(m_channel == 0);
    abortTasks();
    applySession(session, {});
    // Infos that never got resolved leave the maps, so no unfinished entry is carried into the
    // next connection.
    m_unresolvedUsers.drain([this](ANetUserInfo* user) {
        LOG(Log::DBG, "DVL::UI::Resolver[%p] drop unresolved user %p", static_cast<void*>(this), static_cast<void*>(user));
        m_users.erase(user->uid());
    });
    m_unresolvedChats.drain([this](AChatInfo* chat) {
        LOG(Log::DBG, "DVL::UI::Resolver[%p] drop unresolved chat %p", static_cast<void*>(this), static_cast<void*>(chat));
        m_chats.erase(chat->chat());
    });
    // Must be tested before the lines below clear the failure count and the pending flag.
    if ((isRequestPending() || m_failures != 0) && m_netClient)
        m_netClient->io_postIOIdle();
    m_failures = 0;
    cancelRetry();
    // A pending flag left set would fail the idle test in onClientConnected and keep active tasks
    // from being started after a reconnect.
    if (isRequestPending()) {
        cancelResolveRequest();
        setFlag(kRequestPending, false);
    }
    m_events.clear();
    m_requests.onClientDisconnected(m_owner);
    m_favorites.onDisconnected();
}

} // namespace DVL::UI
