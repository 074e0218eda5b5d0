#pragma once
// DVL::UI::AccessTokensCollection: the access-token managers of one
// NetClient, one per account, and the token service settings they share.
//
// Thread: network thread (reached through the NetClient's posted steps).
// Ownership: owned by its NetClient; cleared at the NetClient's close.

#include "DVL/UI/Client/AccessTokenManager.h"
#include "DVL/UI/Client/AccountAuthInfo.h"
#include "DVL/UI/Client/TokensAPIInfo.h"
#include "RefObj.h"

#include <cstdint>
#include <map>
#include <string>

namespace DVL::UI {

struct ConnectionSettings;
class NetClient;

class AccessTokensCollection
{
public:
    explicit AccessTokensCollection(NetClient* netClient);
    ~AccessTokensCollection();
    AccessTokensCollection(const AccessTokensCollection&) = delete;
    AccessTokensCollection& operator=(const AccessTokensCollection&) = delete;

    // At each connect: the service settings, and the main subscription's
    // manager when its tokens and the service are there.
    void configure(const ConnectionSettings& settings);
    // Keeps a manager with the same refresh token; else replaces it.
    void setTokens(uint64_t account, const std::string& accessToken, const std::string& refreshToken,
                   uint32_t expiry);
    void setPersonaTokens(const AccountAuthInfo& info);
    void forceRefresh(uint64_t account);
    // Stops every manager and forgets the NetClient.
    void clear();

    // Timings of managers made from now on.
    void setTimings(const TokenTimings& timings) { m_timings = timings; }
    AccessTokenManager* find(uint64_t account) const;
    const TokensAPIInfo& service() const noexcept { return *m_service; }

private:
    NetClient* m_netClient;
    RefObj::Ptr<TokensAPIInfo> m_service;
    std::map<uint64_t, RefObj::Ptr<AccessTokenManager>> m_managers;
    TokenTimings m_timings;
};

} // namespace DVL::UI
