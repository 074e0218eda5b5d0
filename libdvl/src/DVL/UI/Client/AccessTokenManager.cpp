/*
 * Keeps one account's access token usable, working on the network io thread. A periodic check
 * compares the expiry with the server time and starts a RefreshRequest when the token is close to
 * its end; forceRefresh starts one at once. A non-null m_refresh means a refresh is in progress,
 * and the request repeats itself after failures until it yields new tokens or learns of a
 * revocation. Both results are passed to the client on the UI thread. The manager and its request
 * hold each other, so releaseRefresh or stop has to break that cycle.
 */
#include "DVL/UI/Client/AccessTokenManager.h"

#include "ASIO/Timer.h"
#include "JSON/Object.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/NetClient.h"
#include "ASIO/BaseHTTPLoader.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/QueryBuilder.h"
#include "Protocols/HTTP/UrlEncoding.h"

namespace DVL::UI {

// The refresh-token grant of one manager, on the network io object. The
// same request is run again after each failure until the manager takes an
// answer or lets it go.
class RefreshRequest : public ASIO::BaseHTTPLoader
{
public:
    // The base is initialized before m_manager, so the manager is still readable here and is moved
    // only afterwards. Its NetClient must not be null at this point.
    explicit RefreshRequest(RefObj::Ptr<AccessTokenManager> manager)
        : BaseHTTPLoader(manager->netClient()->io(), 4096), m_manager(std::move(manager))
    {
    }
    ~RefreshRequest() override { stopRetry(); }

    void start();
    // Waits one retry interval before the first run. Nothing has run yet, so there is no earlier
    // state to reset.
    void startWithDelay() { armRetry(false); }
    void stopRetry()
    {
        if (m_retryTimer)
            m_retryTimer->stop();
    }

protected:
    // Every status is read: an error answer's body tells a revoked token.
    bool isAcceptableStatus(uint32_t) override { return true; }
    void onStateChanged() override;

private:
    void onFinished();
    void onUnknownError();
    void armRetry(bool resetFirst);
    void buildBody();

    RefObj::Ptr<AccessTokenManager> m_manager;
    RefObj::Ptr<ASIO::Timer> m_retryTimer;
};

// Built anew for each attempt from the manager's current refresh token. The device fields are left
// out when empty.
void RefreshRequest::buildBody()
{
    const TokensAPIInfo& service = m_manager->service();
    Protocols::HTTP::QueryBuilder form(0);
    form.add("client_id", service.clientId.c_str());
    form.add("client_secret", service.clientSecret.c_str());
    form.add("grant_type", "refresh_token");
    form.add("refresh_token", m_manager->refreshToken().c_str());
    if (!service.deviceId.empty())
        form.add("device_id", service.deviceId.c_str());
    if (!service.deviceName.empty())
        form.add("device_name", service.deviceName.c_str());
    m_body = form.text();
}

void RefreshRequest::start()
{
    try {
        std::string url = m_manager->service().baseUrl;
        Protocols::HTTP::appendPath(url, Utils::EString("token"));
        setURL(url);
        m_method = 2; // POST
        buildBody();
        m_contentType = "application/x-www-form-urlencoded";
        m_ioTimeout = m_manager->timings().ioTimeoutSeconds;
        run();
    } catch (const std::exception& e) {
        // A failure while preparing the request takes the same retry path as a failed answer, so
        // the exception does not end the refresh.
        LOG(Log::PNC, "Exception in refresh token manager: %s", e.what());
        onUnknownError();
    }
}

void RefreshRequest::armRetry(bool resetFirst)
{
    if (!m_retryTimer)
        m_retryTimer = RefObj::Ptr<ASIO::Timer>(new ASIO::Timer(m_io));
    // The callback keeps the request alive while the timer is armed, which is why stopRetry is
    // needed to let it go early. The NetClient test covers a manager that was stopped in the
    // meantime.
    m_retryTimer->start(m_manager->timings().retryMs, [self = retain(this), resetFirst] {
        if (!self->m_manager->netClient())
            return;
        // A loader that has already run must be put back to its initial state before it can run
        // again.
        if (resetFirst)
            self->reset();
        self->start();
    });
}

void RefreshRequest::onStateChanged()
{
    if (!m_manager->netClient()) {
        LOG(Log::PNC, "DVL::UI ignore response for not alive access token manager %p",
            static_cast<void*>(m_manager.get()));
        return;
    }
    // Intermediate states are passed over; only a final one is evaluated.
    if (m_state < kFinalState)
        return;
    // The exchange ended without a usable response header, so there is no status to judge and the
    // request is retried.
    if (m_state != FINISHED || !m_responseHdr) {
        onUnknownError();
        return;
    }
    try {
        // Parse errors and the exceptions raised for missing tokens are caught here and lead to a
        // retry.
        onFinished();
    } catch (const std::exception& e) {
        LOG(Log::PNC, "Exception in refresh token manager: %s", e.what());
        onUnknownError();
    } catch (...) {
        LOG(Log::PNC, "Unknown exception in refresh token manager");
        onUnknownError();
    }
}

void RefreshRequest::onFinished()
{
    const uint32_t status = m_responseHdr->status();
    // 503 is retried without reading the body. From 400 to 499 the body decides: invalid_grant
    // ends the refresh for good, another error is retried. Lower statuses must carry both tokens.
    if (status < 200 || status >= 500) {
        onUnknownError();
        return;
    }
    JSON::Object answer;
    answer.parse(Utils::EString(m_readBuffer.data(), m_readBuffer.size()));
    if (status >= 400) {
        if (answer.getString("error", "") == "invalid_grant") {
            LOG(Log::FLT, "DVL::UI token revoked");
            // No retry is armed on this path, since repeating a rejected refresh token cannot
            // succeed.
            m_manager->onTokenRevoked();
            return;
        }
        LOG(Log::PNC, "DVL::UI unknown error on token refresh");
        onUnknownError();
        return;
    }
    const std::string access = answer.getString("access_token", "");
    const std::string refresh = answer.getString("refresh_token", "");
    if (access.empty())
        Exception::raise("Access token not found");
    if (refresh.empty())
        Exception::raise("Refresh token not found");
    // expires_in is a lifetime in seconds, not a point in time; the manager adds the server time
    // to it.
    m_manager->onNewToken(access, refresh, answer.getUInt("expires_in", 0));
}

void RefreshRequest::onUnknownError()
{
    // The status and the body length at most: the body may hold tokens.
    LOG(Log::PNC, "DVL::UI failed update access token");
    LOG(Log::DBG, "DVL::UI retry update toke in 10 seconds");
    // There is no limit on attempts: the cycle goes on until an answer settles it or the manager
    // calls stopRetry. The wait is retryMs from the manager's timings.
    armRetry(true);
}

AccessTokenManager::AccessTokenManager(uint64_t account, NetClient* netClient, TokensAPIInfo* service,
                                       const TokenTimings& timings)
    : m_account(account), m_netClient(netClient), m_io(netClient ? &netClient->io() : nullptr), m_service(service),
      m_timings(timings)
{
    // Takes the reference that m_service holds from here on.
    service->addRef();
    LOG(Log::DBG, "DVL::UI::AccessTokenManager[%p]::AccessTokenManager(%lu)", static_cast<void*>(this), account);
}

AccessTokenManager::~AccessTokenManager()
{
    LOG(Log::DBG, "DVL::UI::AcessTokenManager[%p]::~AcessTokenManager(%lu)", static_cast<void*>(this), m_account);
}

void AccessTokenManager::init(const std::string& accessToken, const std::string& refreshToken, uint32_t expiry)
{
    ASSERT_ON(m_io);
    m_accessToken = accessToken;
    m_refreshToken = refreshToken;
    m_expiry = expiry;
    // init may run again. The old timer is stopped before it is replaced, so that two check cycles
    // do not run side by side.
    if (m_checkTimer)
        m_checkTimer->stop();
    m_checkTimer = RefObj::Ptr<ASIO::Timer>(new ASIO::Timer(m_netClient->io()));
    armCheck(m_timings.firstCheckMs);
}

// The callback holds the manager as a plain pointer: stop() stops the timer
// before the manager can go.
void AccessTokenManager::armCheck(uint32_t ms)
{
    ASSERT_ON(m_io);
    m_checkTimer->start(ms, [this] { onTimerTick(); });
}

// A clock supplied in the timings takes precedence; without one, m_netClient must not be null.
uint32_t AccessTokenManager::serverTime() const
{
    return m_timings.serverTime ? m_timings.serverTime() : m_netClient->getServerTime();
}

void AccessTokenManager::onTimerTick()
{
    ASSERT_ON(m_io);
    // Returning here also ends the periodic check, because the timer is armed again only at the
    // end of this method.
    if (!m_netClient || m_revoked)
        return;
    // While a refresh runs the expiry is not examined, but the checks keep going.
    if (!m_refresh) {
        // The cast makes an expired token negative: expiry 1000 at server time 1030 wraps to
        // 4294967266 unsigned and becomes -30. Without it the token would seem to have a very long
        // life left.
        const auto seconds = static_cast<int32_t>(m_expiry - serverTime());
        if (seconds > kRefreshAheadSeconds)
            LOG(Log::DBG, "DVL::UI access token for %lu expired in %i seconds", m_account, seconds);
        else {
            LOG(Log::EVT, "DVL::UI access token for %lu expired in %i seconds (at %u), start refresh now", m_account,
                seconds, m_expiry);
            // A refresh found by the timer waits one retry interval first, whereas forceRefresh
            // sends at once.
            doStart(true);
        }
    }
    if (m_netClient && m_checkTimer)
        armCheck(m_timings.checkPeriodMs);
}

void AccessTokenManager::setTimings(const TokenTimings& timings)
{
    ASSERT_ON(m_io);
    m_timings = timings;
}

// m_netClient must not be null. The client is looked up twice: here to reach its UI thread, and
// again inside the closure, because it may have gone by the time the step runs.
void AccessTokenManager::postToClient(std::function<void(AClient&)> step)
{
    AClient* client = m_netClient->client();
    if (!client)
        return;
    m_netClient->addRef();
    client->postToUI([nc = RefObj::Ptr<NetClient>(m_netClient), step = std::move(step)] {
        if (AClient* current = nc->client())
            step(*current);
    });
}

// Does not check for a running refresh. Callers must make sure that m_refresh is empty, or the
// running request would be replaced without being closed.
void AccessTokenManager::doStart(bool delayed)
{
    ASSERT_ON(m_io);
    if (!m_netClient)
        return;
    if (m_revoked || !m_service->configured()) {
        LOG(Log::DBG, "DVL::UI access token manager %lu ignore start (%i, %i)", m_account, m_revoked ? 1 : 0,
            m_service->configured() ? 0 : 1);
        return;
    }
    const uint64_t account = m_account;
    postToClient([account](AClient& client) { client.processAuthTokenRefreshStarted(account); });
    LOG(Log::INF, "DVL::UI start access token refresh for account %lu", m_account);
    // releaseRefresh posts the matching idle notice.
    m_netClient->io_postIOBusy();
    // Stored before the request starts, so m_refresh already marks the refresh as running.
    m_refresh = RefObj::Ptr<RefreshRequest>(new RefreshRequest(retain(this)));
    if (delayed)
        m_refresh->startWithDelay();
    else
        m_refresh->start();
}

void AccessTokenManager::forceRefresh()
{
    ASSERT_ON(m_io);
    if (m_refresh) {
        LOG(Log::DBG, "DVL::UI AcessTokenManager %lu force refresh ignored, refresh in progress", m_account);
        return;
    }
    doStart(false);
}

void AccessTokenManager::releaseRefresh()
{
    ASSERT_ON(m_io);
    if (!m_refresh)
        return;
    // Moving the request into a local empties m_refresh at once and keeps the request alive
    // through the calls below, even when it is the request that led here.
    RefObj::Ptr<RefreshRequest> refresh(std::move(m_refresh));
    // An armed retry would hold the request and run it again after it was let go.
    refresh->stopRetry();
    refresh->postClose();
    if (m_netClient)
        m_netClient->io_postIOIdle();
}

void AccessTokenManager::onNewToken(const std::string& accessToken, const std::string& refreshToken,
                                    uint32_t expiresIn)
{
    ASSERT_ON(m_io);
    releaseRefresh();
    m_accessToken = accessToken;
    m_refreshToken = refreshToken;
    // Turns the lifetime into an absolute server time: 3600 seconds received at 1000 gives 4600.
    m_expiry = expiresIn + serverTime();
    const uint64_t account = m_account;
    const uint32_t expiry = m_expiry;
    postToClient([account, accessToken, refreshToken, expiry](AClient& client) {
        client.processAuthTokenUpdated(account, accessToken, refreshToken, expiry);
    });
}

void AccessTokenManager::onTokenRevoked()
{
    ASSERT_ON(m_io);
    // From here on ticks return without arming the timer and doStart refuses, so the revoked token
    // is not tried again.
    m_revoked = true;
    releaseRefresh();
    const uint64_t account = m_account;
    postToClient([account](AClient& client) { client.processAuthTokenRevoked(account); });
}

void AccessTokenManager::stop()
{
    ASSERT_ON(m_io);
    if (m_refresh) {
        m_refresh->stopRetry();
        m_refresh->postClose();
    }
    // Cleared so that a late answer or retry callback, both of which test netClient(), finds null
    // and does nothing.
    m_netClient = nullptr;
    if (m_checkTimer) {
        m_checkTimer->stop();
        m_checkTimer = nullptr;
    }
    // The request holds this manager: letting it go breaks the cycle.
    m_refresh = nullptr;
}

} // namespace DVL::UI
