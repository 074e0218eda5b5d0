// How the resolver follows its account's session: set-up, connection,
// roster, second login, session ready, persona ready and disconnection.
// The small core the client model needs to log in and get ready; the
// roster and second-client steps log only.

#include "DVL/UI/Resolver.h"

#include "DVL/UI/NetClient.h"
#include "DVL/UI/Tasks.h"
#include "Log/Log.h"

namespace DVL::UI {

namespace {

bool isMainResolver(const Resolver& resolver)
{
    const NetClient* netClient = resolver.netClient();
    return netClient && netClient->mainResolver() == &resolver;
}

} // namespace

void Resolver::initPersona(uint64_t owner, int32_t channel)
{
    LOG(Log::EVT, "DVL::UI::Resolver[%p]::initPersona(%lu, %u)", static_cast<void*>(this), owner,
        static_cast<uint32_t>(channel));
    m_owner = owner;
    m_channel = channel;
}

void Resolver::initForClient2() {}

void Resolver::prepareRosterSync() { LOG(Log::EVT, "DVL::UI prepare roster to sync"); }

void Resolver::requestRoster() {}

void Resolver::onRosterReceived() { setFlag(kRosterReceived, true); }

void Resolver::onClientConnected(int32_t channel)
{
    m_channel = channel;
    LOG(Log::DBG, "DVL::UI::Resolver[%p] client connected with channel %u", static_cast<void*>(this),
        static_cast<uint32_t>(channel));
    if (isMainResolver(*this))
        addTask(new LoginOkTask());
    else
        m_requests.onChannelReady(channel);
    if (!m_active.empty())
        postRunTasks();
}

void Resolver::onSecondLogin(const std::string& token)
{
    m_subChannelToken = token;
    setFlag(kSubChannelReady, true);
    addTask(new SubChannelTask(m_owner, m_channel, token));
}

void Resolver::onSessionReady()
{
    setFlag(kSessionReady, true);
    if (isMainResolver(*this)) {
        addTask(new SessionReadyTask());
        m_requests.onChannelReady(0);
    }
}

void Resolver::onPersonaReady()
{
    LOG(Log::INF, "DVL::UI::Resolver[%p] unlock for persona %lu with %u queued tasks", static_cast<void*>(this), m_owner,
        m_queued.size());
    setFlag(kLocked, false);
    while (ResolvTask* task = m_queued.pop())
        addTask(task);
}

void Resolver::onClientDisconnected()
{
    if (m_channel != 0)
        m_channel = -1;
    abortTasks();
    setFlag(kSubChannelReady | kSessionReady, false);
    setFlag(kLocked, true);
    m_unresolvedUsers.drain([this](ANetUserInfo* user) {
        LOG(Log::DBG, "DVL::UI::Resolver[%p] drop unresolved user %p", static_cast<void*>(this), static_cast<void*>(user));
        m_users.erase(user->uid());
    });
    m_unresolvedChats.drain([this](AChatInfo* chat) {
        LOG(Log::DBG, "DVL::UI::Resolver[%p] drop unresolved chat %p", static_cast<void*>(this), static_cast<void*>(chat));
        m_chats.erase(chat->chat());
    });
    if ((isRequestPending() || m_failures != 0) && m_netClient)
        m_netClient->io_postIOIdle();
    m_failures = 0;
    cancelRetry();
    if (isRequestPending()) {
        cancelResolveRequest();
        setFlag(kRequestPending, false);
    }
    m_requests.onClientDisconnected(m_owner);
}

} // namespace DVL::UI
