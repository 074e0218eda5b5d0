#pragma once
// DVL::UI::AccessTokenManager: keeps one account's access token fresh. A
// check timer looks at the token's expiry (first 20 s after init, then every
// 10 minutes); a token due within 12 hours (or expired) is traded for a new
// pair at the token service (a refresh-token grant over HTTPS), 10 s later.
// New tokens, a started refresh and a revoked refresh token ("invalid_grant")
// are posted to the main client's UI thread; any other failure is retried
// every 10 s until an answer is taken, the token is revoked or the manager
// is stopped.
//
// The tokens are secrets: no log line carries them, nor the answer's body.
//
// Thread: network thread. Ownership: reference counted; held by the token
// collection and by its refresh in progress (which it holds in turn until
// it lets it go). stop() makes late timer ticks and answers harmless.

#include "ASIO/Fwd.h"
#include "DVL/UI/Client/TokensAPIInfo.h"
#include "RefObj.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ASIO {
class Timer;
}

namespace DVL::UI {

class NetClient;
class RefreshRequest;

// The fixed timings of token refresh; tests shorten them.
struct TokenTimings
{
    uint32_t firstCheckMs = 20000;
    uint32_t checkPeriodMs = 600000;
    uint32_t retryMs = 10000;
    uint32_t ioTimeoutSeconds = 20;
    // Server seconds now; empty: the NetClient's server time.
    std::function<uint32_t()> serverTime;
};

class AccessTokenManager : public RefObj
{
public:
    // A token expiring within this many seconds is refreshed at the check.
    static constexpr int32_t kRefreshAheadSeconds = 43199;

    AccessTokenManager(uint64_t account, NetClient* netClient, TokensAPIInfo* service,
                       const TokenTimings& timings = TokenTimings());
    ~AccessTokenManager() override;

    void init(const std::string& accessToken, const std::string& refreshToken, uint32_t expiry);
    void forceRefresh();
    void stop();

    uint64_t account() const noexcept { return m_account; }
    const std::string& accessToken() const noexcept { return m_accessToken; }
    const std::string& refreshToken() const noexcept { return m_refreshToken; }
    uint32_t expiry() const noexcept { return m_expiry; }
    bool revoked() const noexcept { return m_revoked; }
    bool refreshing() const noexcept { return static_cast<bool>(m_refresh); }
    NetClient* netClient() const noexcept { return m_netClient; }
    const TokensAPIInfo& service() const noexcept { return *m_service; }
    const TokenTimings& timings() const noexcept { return m_timings; }
    // The timings of the checks armed and the requests started from now on;
    // a request already out keeps its I/O time-out.
    void setTimings(const TokenTimings& timings);

    // The refresh's outcomes (called by the refresh in progress).
    void onNewToken(const std::string& accessToken, const std::string& refreshToken, uint32_t expiresIn);
    void onTokenRevoked();

private:
    void onTimerTick();
    void doStart(bool delayed);
    void armCheck(uint32_t ms);
    void releaseRefresh();
    uint32_t serverTime() const;
    // Posts step(client) to the main client's UI thread.
    void postToClient(std::function<void(class AClient&)> step);

    const uint64_t m_account;
    NetClient* m_netClient;
    boost::asio::io_context* const m_io; // the network loop; none without a bridge
    RefObj::Ptr<TokensAPIInfo> m_service;
    std::string m_accessToken;
    std::string m_refreshToken;
    uint32_t m_expiry = 0;
    bool m_revoked = false;
    RefObj::Ptr<ASIO::Timer> m_checkTimer;
    RefObj::Ptr<RefreshRequest> m_refresh;
    TokenTimings m_timings;
};

} // namespace DVL::UI
