#pragma once
// DVL::UI::AccessTokensCollection: the per-account access-token managers of
// one NetClient. Stand-in until token refresh over HTTP comes: it keeps the
// tokens of each account and logs the requests it is given.
//
// Thread: network thread. Ownership: owned by its NetClient.

#include "DVL/UI/AccountAuthInfo.h"

#include <cstdint>
#include <map>

namespace DVL::UI {

struct ConnectionSettings;
class NetClient;

class AccessTokensCollection
{
public:
    explicit AccessTokensCollection(NetClient& netClient) : m_netClient(&netClient) {}

    void configure(const ConnectionSettings& settings);
    void setupAccount(const AccountAuthInfo& info);
    void forceRefresh(uint64_t account);
    // Forgets every account and the NetClient.
    void clear();

private:
    NetClient* m_netClient;
    std::map<uint64_t, AccountAuthInfo> m_accounts;
};

} // namespace DVL::UI
