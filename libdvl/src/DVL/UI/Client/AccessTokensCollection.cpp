/*
 * Maps account numbers to token managers for one NetClient. Tokens come in through configure(),
 * for the account in the connection settings, or through setPersonaTokens(); both end in
 * setTokens(), which keeps, replaces or creates the account's manager. The managers share one
 * service-settings object, which configure() fills again at each call. clear() ends them all and
 * drops the NetClient pointer.
 */
#include "DVL/UI/Client/AccessTokensCollection.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/ConnectionSettings.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Utils/EString.h"

namespace DVL::UI {

AccessTokensCollection::AccessTokensCollection(NetClient* netClient)
    : m_netClient(netClient), m_service(new TokensAPIInfo())
{
}

AccessTokensCollection::~AccessTokensCollection() { clear(); }

void AccessTokensCollection::configure(const ConnectionSettings& settings)
{
    ASSERT_ON(m_netClient ? &m_netClient->io() : nullptr);
    m_service->init(settings);
    const uint64_t account = Utils::EString(settings.login).leadingUInt64();
    // When a part is missing, a manager made by an earlier configure() stays as it is; nothing is
    // stopped here.
    if (account != 0 && !settings.accessToken.empty() && !settings.refreshToken.empty() && m_service->configured()) {
        LOG(Log::DBG, "Need configure token manager for main subscription %lu", account);
        setTokens(account, settings.accessToken, settings.refreshToken, settings.tokenExpiry);
    } else
        LOG(Log::DBG, "DVL::UI don't need configure token manager for main subscription");
}

void AccessTokensCollection::setTokens(uint64_t account, const std::string& accessToken,
                                       const std::string& refreshToken, uint32_t expiry)
{
    ASSERT_ON(m_netClient ? &m_netClient->io() : nullptr);
    // operator[] inserts an empty pointer for a new account, so the null checks below tell a new
    // account from a known one, and the new manager is stored through the same reference.
    RefObj::Ptr<AccessTokenManager>& entry = m_managers[account];
    // Compared with the refresh token the manager holds now. On a match, the access token and
    // expiry passed in are dropped and the manager keeps its own.
    if (entry && entry->refreshToken() == refreshToken) {
        LOG(Log::DBG, "DVL::UI refresh token for account %lu is unchanged, keep current manager", account);
        return;
    }
    if (entry) {
        LOG(Log::EVT, "DVL::UI refresh token for account %lu changed, reinit token manager", account);
        // A refresh in progress holds its own reference to the manager, so replacing the entry
        // alone would not end the old one.
        entry->stop();
    } else
        LOG(Log::EVT, "DVL::UI create token manager for account %lu", account);
    entry = RefObj::Ptr<AccessTokenManager>(new AccessTokenManager(account, m_netClient, m_service.get(), m_timings));
    entry->init(accessToken, refreshToken, expiry);
}

void AccessTokensCollection::setPersonaTokens(const AccountAuthInfo& info)
{
    ASSERT_ON(m_netClient ? &m_netClient->io() : nullptr);
    setTokens(info.account, info.accessToken, info.refreshToken, info.expiry);
}

void AccessTokensCollection::forceRefresh(uint64_t account)
{
    ASSERT_ON(m_netClient ? &m_netClient->io() : nullptr);
    AccessTokenManager* manager = find(account);
    if (!manager) {
        LOG(Log::FLT, "DVL::UI unable refresh token for not found account %lu", account);
        return;
    }
    LOG(Log::INF, "DVL::UI force token refresh for account %lu", account);
    manager->forceRefresh();
}

void AccessTokensCollection::clear()
{
    // Each manager is stopped before the map lets go of it, since a refresh in progress can keep
    // it alive longer. A second call finds an empty map and does nothing more.
    for (auto& [account, manager] : m_managers)
        if (manager)
            manager->stop();
    m_managers.clear();
    m_netClient = nullptr;
}

AccessTokenManager* AccessTokensCollection::find(uint64_t account) const
{
    auto it = m_managers.find(account);
    return it == m_managers.end() ? nullptr : it->second.get();
}

} // namespace DVL::UI
