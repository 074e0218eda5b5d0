// DVL::UI::Resolver: following the session of its account. The decisions
// are SessionFollowing's; here they become tasks on the main resolver (or
// this one), an unlocked queue, a roster request and the channel of the
// account's model requests.
//
// Thread: NET.

#include "DVL/UI/NetClient.h"
#include "DVL/UI/Resolver.h"
#include "DVL/UI/SessionTasks.h"
#include "Log/Log.h"

#include <vector>

namespace DVL::UI {

namespace {

// The session records of the bridge's resolvers, the main account's first.
std::vector<SessionAccount*> sessionAccounts(const NetClient& netClient)
{
    std::vector<SessionAccount*> out;
    for (Resolver* resolver : netClient.resolvers())
        out.push_back(const_cast<SessionAccount*>(&resolver->session()));
    return out;
}

ResolvTask* makeTask(const SessionTaskOrder& order)
{
    switch (order.kind) {
    case SessionTaskOrder::LoginOk: return new LoginOkTask();
    case SessionTaskOrder::SubChannel: return new SubChannelTask(order.account, order.channel, order.token);
    case SessionTaskOrder::SessionReady: break;
    }
    return new SessionReadyTask(order.account, order.channel);
}

} // namespace

// A new sync collects every user's groups afresh: the groups collected by
// an earlier one must not leak into it.
void Resolver::startRosterSync()
{
    for (auto& [uid, user] : m_users)
        if (auto* netUser = dynamic_cast<ANetUserInfo*>(user.get()))
            netUser->startRosterSync();
}

RosterMode Resolver::rosterMode() const
{
    // Option bit 1: the roster is fetched by request after the connection.
    if ((m_netClient->flags() & 0x2) == 0)
        return RosterMode::ByLogin;
    return m_netClient->isLimitedSession() ? RosterMode::Limited : RosterMode::ByRequest;
}

void Resolver::queueSessionTasks(const SessionSteps& steps)
{
    if (steps.tasks.empty() || !m_netClient)
        return;
    Resolver* target = steps.toMain ? m_netClient->mainResolver() : this;
    for (const SessionTaskOrder& order : steps.tasks)
        target->addTask(makeTask(order));
}

void Resolver::unlockQueue()
{
    while (!m_queue.empty() && !isLocked()) {
        std::unique_ptr<ResolvTask> task = std::move(m_queue.front());
        m_queue.pop_front();
        run(std::move(task));
    }
}

void Resolver::initPersona(uint64_t account, int32_t channel)
{
    LOG(Log::EVT, "DVL::UI::Resolver[%p]::initPersona(%lu, %u)", static_cast<void*>(this), account,
        static_cast<uint32_t>(channel));
    m_session.owner = account;
    m_session.channel = channel;
    m_main = m_netClient && (account == 0 || account == m_netClient->myUID()) && channel == 0;
}

void Resolver::prepareRosterSync()
{
    LOG(Log::EVT, "DVL::UI prepare roster to sync");
    startRosterSync();
}

void Resolver::onClientConnected(int32_t channel)
{
    if (!m_netClient)
        return;
    LOG(Log::DBG, "DVL::UI::Resolver[%p] client connected with channel %u", static_cast<void*>(this),
        static_cast<uint32_t>(channel));
    const RosterMode mode = rosterMode();
    if (mode == RosterMode::ByLogin)
        LOG(Log::EVT, "DVL::UI drain missed roster members");
    else if (mode == RosterMode::Limited)
        LOG(Log::DBG, "DVL::UI don't load roster for limited session");
    const SessionSteps steps = SessionFollowing::onClientConnected(m_session, sessionAccounts(*m_netClient), channel, mode);
    queueSessionTasks(steps);
    if (steps.unlock) {
        unlockQueue();
        m_requests.setChannel(channel);
    }
    if (steps.requestRoster)
        requestRoster();
}

void Resolver::requestRoster()
{
    LOG(Log::INF, "DVL::UI::Resolver[%p] request roster for persona %lu", static_cast<void*>(this), owner());
    startRosterSync();
    // Waiting for the contacts' roster sync request, whose answer reports
    // here: until it exists the roster counts as received at once.
    onRosterReceived();
}

void Resolver::onRosterReceived()
{
    if (!m_netClient)
        return;
    LOG(Log::INF, "DVL::UI::Resolver[%p] roster for persona %lu received", static_cast<void*>(this), owner());
    queueSessionTasks(SessionFollowing::onRosterReceived(m_session, sessionAccounts(*m_netClient)));
}

void Resolver::onSecondLogin(const std::string& token)
{
    if (!m_netClient)
        return;
    queueSessionTasks(SessionFollowing::onSecondLogin(m_session, sessionAccounts(*m_netClient), token));
}

void Resolver::onSessionReady()
{
    if (!m_netClient)
        return;
    queueSessionTasks(SessionFollowing::onSessionReady(m_session, sessionAccounts(*m_netClient)));
    m_requests.setChannel(channel());
}

void Resolver::onPersonaReady()
{
    LOG(Log::INF, "DVL::UI::Resolver[%p] unlock for persona %lu with %u queued tasks", static_cast<void*>(this),
        owner(), static_cast<uint32_t>(m_queue.size()));
    const SessionSteps steps = SessionFollowing::onPersonaReady(m_session);
    unlockQueue();
    if (steps.requestRoster)
        requestRoster();
}

void Resolver::onClientDisconnected()
{
    m_queue.clear();
    SessionFollowing::onClientDisconnected(m_session);
    m_requests.onDisconnected();
}

} // namespace DVL::UI
