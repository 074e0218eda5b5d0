/*
 * Keeps the latest auth info of each account in a map and logs what a token manager would be asked
 * to do. setupAccount fills the map, forceRefresh only looks an account up in it, and clear
 * empties it, after which each account counts as new again.
 */
#include "DVL/UI/AccessTokens.h"

#include "DVL/ConnectionSettings.h"
#include "Log/Log.h"

namespace DVL::UI {

void AccessTokensCollection::configure(const ConnectionSettings& settings)
{
    LOG(Log::DBG, "DVL::UI main subscription %s a token manager",
        settings.refreshToken.empty() ? "does not need" : "needs");
}

void AccessTokensCollection::setupAccount(const AccountAuthInfo& info)
{
    auto it = m_accounts.find(info.account);
    if (it == m_accounts.end())
        LOG(Log::DBG, "DVL::UI create token manager for account %lu", info.account);
    else if (it->second.refreshToken != info.refreshToken)
        LOG(Log::DBG, "DVL::UI refresh token for account %lu changed, reinit token manager", info.account);
    else
        LOG(Log::DBG, "DVL::UI refresh token for account %lu is unchanged, keep current manager", info.account);
    // Stored in all three cases, since fields other than the refresh token may differ too; the
    // lookup above only picks the log line.
    m_accounts[info.account] = info;
}

void AccessTokensCollection::forceRefresh(uint64_t account)
{
    if (m_accounts.find(account) == m_accounts.end()) {
        LOG(Log::FLT, "DVL::UI unable refresh token for not found account %lu", account);
        return;
    }
    LOG(Log::INF, "DVL::UI force token refresh for account %lu", account);
}

void AccessTokensCollection::clear()
{
    m_accounts.clear();
    m_netClient = nullptr;
}

} // namespace DVL::UI
