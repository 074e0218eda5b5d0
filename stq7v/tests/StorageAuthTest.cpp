// The storage configuration's authorisation: which plug-in each type gives
// and the header line it writes, the ways a basic credential is split, and
// that the credential never reaches the log.

#include "ASIO/HTTPLoaderPlugin.h"
#include "Log/Log.h"
#include "STQ7V/StorageInfo.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct PluginRelease
{
    void operator()(ASIO::HTTPLoaderPlugin* p) const { p->release(); }
};

// The header lines the plug-in adds ("" without a plug-in).
std::string authLines(uint32_t type, const std::string& credential)
{
    STQ7V::StorageInfo info;
    info.authType = type;
    info.authString = credential;
    std::unique_ptr<ASIO::HTTPLoaderPlugin, PluginRelease> plugin(info.createHTTPAuth());
    std::string out;
    if (plugin)
        plugin->addHeaders(out);
    return out;
}

TEST(StorageAuth, EachTypeGivesItsHeader)
{
    struct Case
    {
        uint32_t type;
        std::string credential;
        std::string lines;
    };
    const Case cases[] = {
        {1, "robot:secret", "Authorization: Basic cm9ib3Q6c2VjcmV0\r\n"},          // robot / secret
        {1, "robot::secret", "Authorization: Basic cm9ib3Q6OnNlY3JldA==\r\n"},     // password ":secret"
        {1, "::robot:secret", "Authorization: Basic cm9ib3Q6c2VjcmV0\r\n"},        // leading colons skipped
        {1, "robot", "Authorization: Basic cm9ib3Q6\r\n"},                         // "robot" + ":" + ""
        {1, "robot:", "Authorization: Basic cm9ib3Q6Og==\r\n"},                    // "robot:" + ":" + ""
        {2, "tok-1", "Authorization: Bearer tok-1\r\n"},
        {2, "tok\r\nX-Evil: 1", ""}, // no header line can carry it
        {3, "robot:secret", ""},
        {0, "robot:secret", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " [" + c.credential + "]");
        EXPECT_EQ(authLines(c.type, c.credential), c.lines);
    }
}

TEST(StorageAuth, MalformedBasicCredentialIsLoggedWithoutItself)
{
    support::LogCapture log(Log::PNC | Log::FLT | Log::WRN | Log::INF | Log::EVT | Log::DBG);
    authLines(1, "only-a-secret-word");
    ASSERT_EQ(log.matching("bad authString").size(), 1u);
    EXPECT_TRUE(log.matching("only-a-secret-word").empty());
}

} // namespace
