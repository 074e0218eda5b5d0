// Access-token refresh against a real local token service (token_peer.py,
// HTTPS with a certificate of the test CA, trusted through SSL_CERT_FILE),
// scripted per test: new tokens, an answer without a refresh token, a
// revoked refresh token, other client errors, server errors and no answer;
// the form body byte for byte; the check and retry timings (shortened); the
// service URL policy; and logs free of secrets with every log bit on.

#include "UIHarness.h"

#include "DVL/UI/Client/AccessTokensCollection.h"
#include "JSON/Object.h"
#include "Log/Log.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TestCA.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

using DVL::UI::AccessTokenManager;
using DVL::UI::AccessTokensCollection;
using DVL::UI::TokenTimings;
using uitest::Harness;

constexpr uint64_t kAccount = 1001;
constexpr uint32_t kNow = 1000000; // the server time the managers see

const support::TestCA::Issued& serverCertificate()
{
    static support::TestCA ca;
    static const support::TestCA::Issued issued = [] {
        setenv("SSL_CERT_FILE", ca.caFile().c_str(), 1);
        setenv("SSL_CERT_DIR", ca.dir().c_str(), 1); // no other roots
        return ca.issue("tokens", {.commonName = "localhost", .dnsNames = {"localhost"}, .ipAddresses = {"127.0.0.1"}});
    }();
    return issued;
}

// The scripted token service.
class TokenPeer
{
public:
    TokenPeer()
        : m_process({"/usr/bin/python3", TOKEN_PEER_SCRIPT, "--tls-cert", serverCertificate().chainFile, "--tls-key",
                     serverCertificate().keyFile})
    {
        std::unique_ptr<JSON::Object> ready = nextRecord("ready", support::kPatienceMs);
        if (!ready)
            throw std::runtime_error("token peer did not start: " + m_process.output());
        m_port = ready->getUInt("port", 0);
    }

    std::string url() const { return "https://localhost:" + std::to_string(m_port); }
    // Queues the answer to the next request and waits until the service
    // confirms it: a request can come 20 ms after the tokens are configured,
    // sooner than a loaded service may read its commands. Any records before
    // the confirmation (of earlier requests) are skipped.
    [[nodiscard]] bool answer(uint32_t status, const std::string& json)
    {
        m_process.write(R"({"cmd":"answer","status":)" + std::to_string(status) + R"(,"json":)" + json + "}\n");
        return nextRecord("queued", support::kPatienceMs) != nullptr;
    }
    // The same for a request that gets no answer.
    [[nodiscard]] bool silent()
    {
        m_process.write("{\"cmd\":\"silent\"}\n");
        return nextRecord("queued", support::kPatienceMs) != nullptr;
    }

    // The next record of that event, skipping others.
    std::unique_ptr<JSON::Object> nextRecord(const std::string& event, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::optional<std::string> line = m_process.nextLine(static_cast<int>(left.count()) + 1);
            if (!line)
                return nullptr;
            auto record = std::make_unique<JSON::Object>();
            record->parse(Utils::EString(*line));
            if (record->getString("ev", "") == event)
                return record;
        }
        return nullptr;
    }
    std::unique_ptr<JSON::Object> nextRequest(int timeoutMs = support::kPatienceMs)
    {
        return nextRecord("request", timeoutMs);
    }

private:
    support::ChildProcess m_process;
    uint32_t m_port = 0;
};

DVL::UI::ConnectionSettings tokenSettings(const std::string& serviceUrl, uint32_t expiresIn)
{
    DVL::UI::ConnectionSettings s;
    s.login = std::to_string(kAccount) + "@robots";
    s.accessToken = "acc-OLD-1";
    s.refreshToken = "ref-OLD-1";
    s.tokenExpiry = kNow + expiresIn;
    s.tokenServiceUrl = serviceUrl;
    s.tokenClientId = "robot";
    s.tokenClientSecret = "s3cr&t +x";
    s.deviceUid = "dev-1";
    s.deviceName = "Robo Box";
    return s;
}

class AccessTokenTest : public ::testing::Test
{
protected:
    static TokenTimings shortTimings()
    {
        TokenTimings t;
        t.firstCheckMs = 20;
        t.checkPeriodMs = 60000;
        t.retryMs = 150;
        // The product's: requests that must be answered do not race a
        // shortened time-out on a busy machine. The one test of a request
        // left unanswered shortens it for that case alone.
        t.ioTimeoutSeconds = 20;
        t.serverTime = [] { return kNow; };
        return t;
    }

    void configure(const DVL::UI::ConnectionSettings& settings, const TokenTimings& timings = shortTimings())
    {
        h.net().run([&] {
            m_tokens = std::make_unique<AccessTokensCollection>(h.client().netClient());
            m_tokens->setTimings(timings);
            m_tokens->configure(settings);
        });
    }
    // Runs on the network thread with the account's manager (or null).
    template <class Step>
    auto withManager(Step step)
    {
        return h.net().run([&] { return step(m_tokens->find(kAccount)); });
    }
    bool waitRevoked()
    {
        return support::waitUntil([&] { return withManager([](AccessTokenManager* m) { return m && m->revoked(); }); });
    }
    bool waitTokens(const std::string& access)
    {
        return support::waitUntil([&] {
            return withManager([&](AccessTokenManager* m) { return m && m->accessToken() == access && !m->refreshing(); });
        });
    }
    void TearDown() override
    {
        h.net().run([&] {
            if (m_tokens)
                m_tokens->clear();
            m_tokens.reset();
        });
    }

    Harness h;
    std::unique_ptr<AccessTokensCollection> m_tokens;
};

TEST_F(AccessTokenTest, RefreshPostsTheFormAndHandsOverNewTokens)
{
    support::LogCapture log(Log::EVT | Log::INF | Log::FLT | Log::PNC);
    TokenPeer peer;
    ASSERT_TRUE(peer.answer(200, R"({"access_token":"acc-NEW-2","refresh_token":"ref-NEW-2","expires_in":3600})"));
    configure(tokenSettings(peer.url() + "/", 100));

    std::unique_ptr<JSON::Object> request = peer.nextRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getString("method", ""), "POST");
    EXPECT_EQ(request->getString("path", ""), "/token");
    EXPECT_EQ(request->getString("content_type", ""), "application/x-www-form-urlencoded");
    EXPECT_EQ(request->getString("body", ""), "client_id=robot&client_secret=s3cr%26t%20%2Bx&grant_type=refresh_token"
                                              "&refresh_token=ref-OLD-1&device_id=dev-1&device_name=Robo%20Box");
    ASSERT_TRUE(waitTokens("acc-NEW-2"));
    EXPECT_EQ(withManager([](AccessTokenManager* m) { return m->refreshToken() + " " + std::to_string(m->expiry()); }),
              "ref-NEW-2 " + std::to_string(kNow + 3600));
    // The main client heard of the start and of the new tokens.
    ASSERT_TRUE(support::waitUntil([&] { return log.matching("auth token updated for account 1001").size() == 1; }));
    EXPECT_EQ(log.matching("start auth token refresh for 1001").size(), 1u);
    EXPECT_EQ(log.count("EVT", "DVL::UI access token for 1001 expired in 100 seconds (at 1000100), start refresh now"),
              1u);
}

// Every failure is retried after the retry interval with the same body;
// the stored tokens stay as they were until an answer is taken.
TEST_F(AccessTokenTest, FailuresAreRetriedUntilAnAnswerIsTaken)
{
    struct Case
    {
        const char* name;
        uint32_t status; // 0: no answer
        const char* json;
        const char* logged;
    };
    const Case cases[] = {
        {"no refresh token", 200, R"({"access_token":"acc-X","expires_in":60})",
         "Exception in refresh token manager: Refresh token not found"},
        {"no access token", 201, R"({"refresh_token":"ref-X"})",
         "Exception in refresh token manager: Access token not found"},
        {"other client error", 400, R"({"error":"invalid_request"})", "DVL::UI unknown error on token refresh"},
        {"forbidden", 403, R"({"error":"access_denied"})", "DVL::UI unknown error on token refresh"},
        {"server error", 500, R"({"error":"invalid_grant"})", "DVL::UI failed update access token"},
        {"not JSON", 400, R"("text")", "DVL::UI failed update access token"},
        {"no answer", 0, "", "DVL::UI failed update access token"},
    };
    // One token service for every case (each case takes exactly its two
    // answers): starting it took most of a case's time.
    TokenPeer peer;
    TokenTimings timings = shortTimings();
    timings.retryMs = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::LogCapture log(Log::PNC | Log::DBG);
        // Both answers are in the peer's queue before the first request
        // (nothing is in flight here: the records skipped are the last
        // case's).
        ASSERT_TRUE(c.status == 0 ? peer.silent() : peer.answer(c.status, c.json));
        ASSERT_TRUE(peer.answer(200, R"({"access_token":"acc-NEW-3","refresh_token":"ref-NEW-3","expires_in":60})"));
        if (c.status != 0) {
            configure(tokenSettings(peer.url(), 0), timings);
        } else {
            // The request left unanswered fails at the time-out, here a short
            // one that covers it alone: it is forced (no check starts one) and,
            // in the same step, the manager takes back the product's time-out
            // for the retry, which must be answered.
            TokenTimings unanswered = timings;
            unanswered.firstCheckMs = unanswered.checkPeriodMs;
            unanswered.ioTimeoutSeconds = 1;
            configure(tokenSettings(peer.url(), 0), unanswered);
            h.net().run([&] {
                m_tokens->forceRefresh(kAccount);
                m_tokens->find(kAccount)->setTimings(timings);
            });
        }

        std::unique_ptr<JSON::Object> first = peer.nextRequest();
        ASSERT_TRUE(first);
        std::unique_ptr<JSON::Object> second = peer.nextRequest();
        ASSERT_TRUE(second);
        // The interval from the service's own arrival stamps: the first is
        // taken before its answer went out, so before the client armed the
        // retry; the test thread reads the record later, by as much as a
        // busy host delays it, and a span measured from there fell short.
        const auto firstAt = static_cast<int64_t>(first->getUInt64("at_ns", 0));
        const auto secondAt = static_cast<int64_t>(second->getUInt64("at_ns", 0));
        ASSERT_GT(firstAt, 0);
        EXPECT_GE(std::chrono::nanoseconds(secondAt - firstAt), std::chrono::milliseconds(timings.retryMs));
        EXPECT_EQ(second->getString("body", ""), first->getString("body", ""));
        EXPECT_EQ(log.matching(c.logged).size() >= 1, true) << c.logged;
        EXPECT_EQ(log.count("DBG", "DVL::UI retry update toke in 10 seconds"), 1u);
        ASSERT_TRUE(waitTokens("acc-NEW-3"));
        TearDown();
    }
}

TEST_F(AccessTokenTest, InvalidGrantRevokesOnce)
{
    support::LogCapture log(Log::FLT | Log::DBG);
    TokenPeer peer;
    ASSERT_TRUE(peer.answer(400, R"({"error":"invalid_grant","error_description":"revoked"})"));
    configure(tokenSettings(peer.url(), 0));
    ASSERT_TRUE(peer.nextRequest());
    ASSERT_TRUE(waitRevoked());
    ASSERT_TRUE(support::waitUntil([&] { return log.matching("auth token revoked for account 1001").size() == 1; }));
    EXPECT_EQ(log.count("FLT", "DVL::UI token revoked"), 1u);
    // A forced refresh is ignored, and nothing more reaches the service
    // within several retry intervals.
    h.net().run([&] { m_tokens->forceRefresh(kAccount); });
    EXPECT_EQ(log.count("DBG", "DVL::UI access token manager 1001 ignore start (1, 0)"), 1u);
    EXPECT_FALSE(peer.nextRequest(800));
    EXPECT_EQ(log.matching("auth token revoked for account").size(), 1u);
}

// The check: a token due within 43,199 s is refreshed, one due later only
// logged; the check's request waits the retry interval, a forced refresh
// meanwhile is ignored.
TEST_F(AccessTokenTest, CheckStartsRefreshOnlyWithinTheLeadTime)
{
    support::LogCapture log(Log::EVT | Log::DBG);
    TokenPeer peer;
    TokenTimings timings = shortTimings();
    timings.checkPeriodMs = 100;
    timings.retryMs = 1000;
    configure(tokenSettings(peer.url(), 43200), timings);
    ASSERT_TRUE(support::waitUntil(
        [&] { return log.count("DBG", "DVL::UI access token for 1001 expired in 43200 seconds") >= 2; }));
    EXPECT_FALSE(withManager([](AccessTokenManager* m) { return m->refreshing(); }));

    // New tokens (another refresh token) due one second sooner.
    ASSERT_TRUE(peer.answer(200, R"({"access_token":"acc-NEW-4","refresh_token":"ref-NEW-4","expires_in":50000})"));
    const auto setAt = std::chrono::steady_clock::now();
    h.net().run([&] { m_tokens->setTokens(kAccount, "acc-2", "ref-2", kNow + 43199); });
    // Forced while the check's request waits: checked and forced in one step.
    ASSERT_TRUE(support::waitUntil([&] {
        return withManager([&](AccessTokenManager* m) {
            if (!m->refreshing())
                return false;
            m_tokens->forceRefresh(kAccount);
            return true;
        });
    }));
    EXPECT_EQ(log.count("EVT", "DVL::UI access token for 1001 expired in 43199 seconds (at 1043199), start refresh now"),
              1u);
    EXPECT_EQ(log.count("DBG", "DVL::UI AcessTokenManager 1001 force refresh ignored, refresh in progress"), 1u);
    std::unique_ptr<JSON::Object> request = peer.nextRequest();
    ASSERT_TRUE(request);
    EXPECT_GE(std::chrono::steady_clock::now() - setAt, std::chrono::milliseconds(20 + 1000));
    EXPECT_NE(request->getString("body", "").find("refresh_token=ref-2&"), std::string::npos);
    EXPECT_FALSE(peer.nextRequest(300)); // the forced refresh sent nothing
    ASSERT_TRUE(waitTokens("acc-NEW-4"));
}

TEST_F(AccessTokenTest, SameRefreshTokenKeepsTheManager)
{
    support::LogCapture log(Log::DBG | Log::EVT);
    configure(tokenSettings("https://localhost:9", 50000));
    AccessTokenManager* first = withManager([](AccessTokenManager* m) { return m; });
    h.net().run([&] { m_tokens->setTokens(kAccount, "acc-other", "ref-OLD-1", kNow + 10); });
    EXPECT_EQ(withManager([](AccessTokenManager* m) { return m; }), first);
    EXPECT_EQ(withManager([](AccessTokenManager* m) { return m->accessToken(); }), "acc-OLD-1");
    EXPECT_EQ(log.count("DBG", "DVL::UI refresh token for account 1001 is unchanged, keep current manager"), 1u);
    h.net().run([&] { m_tokens->setTokens(kAccount, "acc-other", "ref-other", kNow + 10); });
    EXPECT_EQ(log.count("EVT", "DVL::UI refresh token for account 1001 changed, reinit token manager"), 1u);
    EXPECT_EQ(withManager([](AccessTokenManager* m) { return m->accessToken(); }), "acc-other");
}

// The secret and the refresh token travel only over TLS, or in clear to
// this machine; any other service URL disables refreshing with an error.
TEST_F(AccessTokenTest, ServiceUrlMustBeHttpsOrLoopback)
{
    struct Case
    {
        const char* url;
        bool accepted;
    };
    for (const Case c : {Case{"http://192.0.2.10:8080", false}, Case{"ftp://localhost/", false},
                         Case{"not a url", false}, Case{"https://tokens.example.net/v1", true},
                         Case{"http://127.0.0.1:9/", true}, Case{"http://localhost:9", true}}) {
        SCOPED_TRACE(c.url);
        support::LogCapture log(Log::FLT | Log::DBG);
        configure(tokenSettings(c.url, 50000));
        EXPECT_EQ(h.net().run([&] { return m_tokens->service().configured(); }), c.accepted);
        EXPECT_EQ(log.matching("DVL::UI token service refused, token refresh disabled").size(), c.accepted ? 0u : 1u);
        TearDown();
    }
}

// With every log bit on, a refresh run (a failure, then new tokens) logs
// neither the secret nor any token nor the answer's body.
TEST_F(AccessTokenTest, LogsCarryNoSecrets)
{
    support::LogCapture log(0xFFFFFFFFu);
    TokenPeer peer;
    ASSERT_TRUE(peer.answer(500, R"({"access_token":"acc-LEAK-5","refresh_token":"ref-LEAK-5","detail":"body-LEAK"})"));
    ASSERT_TRUE(peer.answer(200, R"({"access_token":"acc-NEW-5","refresh_token":"ref-NEW-5","expires_in":60})"));
    configure(tokenSettings(peer.url(), 0));
    ASSERT_TRUE(peer.nextRequest());
    ASSERT_TRUE(peer.nextRequest());
    ASSERT_TRUE(waitTokens("acc-NEW-5"));
    ASSERT_TRUE(support::waitUntil([&] { return log.matching("auth token updated for account 1001").size() == 1; }));
    const std::string text = log.text();
    for (const char* secret : {"s3cr", "acc-OLD-1", "ref-OLD-1", "LEAK", "acc-NEW-5", "ref-NEW-5", "refresh_token="})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

} // namespace
