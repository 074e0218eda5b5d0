// Account information: the load the persona starts when it becomes ready,
// the answer's keys read (unknown ones skipped), following the
// changed event and a lost connection, and the service-list operations.

#include "UIHarness.h"

#include "DVL/UI/Client/AccountInfo.h"
#include "DVL/UI/Contacts/BlockList.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

using DVL::UI::AccountInfo;
using uitest::Harness;
using uitest::TestClient;

class TestAccountInfo : public AccountInfo
{
public:
    using AccountInfo::AccountInfo;
    std::atomic<int> changes{0};

protected:
    DVL::UI::BlockList* createBlockList(uint64_t account) override
    {
        return new DVL::UI::BlockList(netClient(), clientNumber(), account);
    }
    void onChanged() override
    {
        AccountInfo::onChanged();
        ++changes;
    }
};

TestClient::ModelFactories withAccountInfo()
{
    TestClient::ModelFactories models;
    models.accountInfo = [](DVL::UI::NetClient& nc) { return new TestAccountInfo(nc, 0); };
    return models;
}

std::string text(const Utils::SharedString& s) { return s.data() ? s.c_str() : "<none>"; }

// "name=value,..." of the services, absent texts as <none>.
std::string services(const AccountInfo& info)
{
    std::string out;
    for (const AccountInfo::Service& service : info.info().services)
        out += (out.empty() ? "" : ",") + text(service.name) + "=" + text(service.value);
    return out;
}

constexpr const char* kAnswer = R"({"cmd":"api_answer","type":"APIRequest","command":8,"entries":[
    {"k":56,"t":"u32","v":7},{"k":97,"t":"str","v":"Alice A."},{"k":92,"t":"str","v":""},
    {"k":215,"t":"group","items":[{"k":26,"t":"str","v":"google_oauth2"},{"k":1,"t":"str","v":"g-17"},
                                  {"k":77,"t":"u32","v":1}]},
    {"k":215,"t":"group","items":[{"k":1,"t":"str","v":"nameless"}]},
    {"k":300,"t":"u32","v":5},{"k":301,"t":"group","items":[{"k":26,"t":"str","v":"inner"}]},
    {"k":220,"t":"str","v":"v220"}]})";

class AccountInfoLoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        std::string answer = kAnswer;
        std::erase(answer, '\n');
        peer.command(answer);
        h.onUI([](TestClient& c) { c.setTimings(uitest::shortReconnects()); });
    }
    void connect()
    {
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer.port()), true); });
    }
    // Runs step with the main persona's account info on the UI thread.
    void onInfo(const std::function<void(TestAccountInfo&)>& step)
    {
        h.onUI([&](TestClient& c) { step(static_cast<TestAccountInfo&>(*c.mainPersona()->accountInfo())); });
    }
    int changes()
    {
        int n = 0;
        onInfo([&](TestAccountInfo& info) { n = info.changes.load(); });
        return n;
    }
    uint32_t flags()
    {
        uint32_t f = 0;
        onInfo([&](TestAccountInfo& info) { f = info.flags(); });
        return f;
    }
    size_t loadsSeen()
    {
        peer.command(R"({"cmd":"status"})");
        size_t n = 0;
        for (const auto& record : peer.records())
            n += record->getString("ev", "") == "api_request" && record->getInt("command", 0) == 8;
        return n;
    }

    support::ServicePeer peer;
    Harness h{nullptr, withAccountInfo()};
};

// A reload asked for before the persona is ready waits for it; the answer's
// keys land in the record, absent and empty texts alike, unknown keys and
// groups are skipped whole.
TEST_F(AccountInfoLoad, LoadsWhenReadyAndReadsTheAnswer)
{
    support::LogCapture log(Log::PNC);
    onInfo([](TestAccountInfo& info) {
        info.markForReload();
        EXPECT_EQ(info.flags(), AccountInfo::LOAD_NEEDED);
    });
    connect();
    const JSON::Object& sent = peer.waitFor(support::ServicePeer::packet(41));
    EXPECT_EQ(sent.getString("fixed_hex", ""), "0800000000000000");
    EXPECT_EQ(sent.getInt("channel", -1), 0);
    ASSERT_TRUE(support::waitUntil([&] { return changes() == 1; }));
    onInfo([](TestAccountInfo& info) {
        const AccountInfo::Info& got = info.info();
        EXPECT_EQ(got.value56, 7u);
        EXPECT_EQ(text(got.text97), "Alice A.");
        EXPECT_EQ(text(got.text92), "<none>");
        EXPECT_EQ(text(got.text102), "<none>");
        EXPECT_EQ(text(got.text220), "v220");
        EXPECT_EQ(services(info), "google_oauth2=g-17,<none>=nameless");
        EXPECT_EQ(info.flags(), AccountInfo::READY);
        ASSERT_NE(info.blockList(), nullptr);
        EXPECT_EQ(info.blockList()->channel(), 0);
    });
    EXPECT_EQ(log.matching("skip entry 0x0300004d in account service info").size(), 1u);
    EXPECT_EQ(log.matching("skip entry 0x0300012c in account info").size(), 1u);
    EXPECT_EQ(log.matching("skip entry 0x0000012d in account info").size(), 1u);
    EXPECT_EQ(log.matching("in account").size(), 3u);
    EXPECT_EQ(loadsSeen(), 1u);
}

// The changed event during a load sends the next load as soon as the answer
// is in; an identical answer is "unchanged" and still reported.
TEST_F(AccountInfoLoad, ChangedEventDuringALoadLoadsAgain)
{
    support::LogCapture log(Log::INF | Log::EVT);
    peer.command(R"({"cmd":"rule","match":{"type":"APIRequest","subtype":8},"withhold":true})");
    connect();
    peer.waitFor(support::ServicePeer::event("withheld"));
    onInfo([](TestAccountInfo& info) {
        info.onChangedEvent(0);
        EXPECT_EQ(info.flags(), AccountInfo::READY | AccountInfo::LOAD_NEEDED | AccountInfo::LOAD_IN_FLIGHT);
    });
    peer.command(R"({"cmd":"release"})");
    ASSERT_TRUE(support::waitUntil([&] { return changes() == 2; }));
    EXPECT_EQ(loadsSeen(), 2u);
    EXPECT_EQ(flags(), AccountInfo::READY);
    // The main persona's info keeps the account id it was made with.
    uint64_t account = 1;
    onInfo([&](TestAccountInfo& info) { account = info.account(); });
    const std::string id = std::to_string(account);
    EXPECT_EQ(log.matching("DVL::UI Receive Account Info " + id + " chnaged event").size(), 1u);
    EXPECT_EQ(log.matching("DVL::UI AcountInfo " + id + " updated").size(), 1u);
    EXPECT_EQ(log.matching("DVL::UI AcountInfo " + id + " unchanged").size(), 1u);
}

// A load lost with the connection is sent again once the persona is ready
// again.
TEST_F(AccountInfoLoad, LostLoadIsSentAfterReconnect)
{
    peer.command(R"({"cmd":"rule","match":{"type":"APIRequest","subtype":8},"withhold":true})");
    connect();
    peer.waitFor(support::ServicePeer::event("withheld"));
    peer.command(R"({"cmd":"drop"})");
    ASSERT_TRUE(support::waitUntil([&] { return changes() == 1; }));
    EXPECT_EQ(loadsSeen(), 2u);
    EXPECT_EQ(flags(), AccountInfo::READY);
}

// The service list: the operations act on the first entry of a name, an
// empty value equals an absent one, and only changes are reported (except
// by removeService, which always reports).
TEST(AccountInfoServices, OperationsAndReports)
{
    struct Step
    {
        std::function<void(AccountInfo&)> op;
        const char* services;
        int changes;
    };
    const auto s = [](const char* t) { return Utils::SharedString(t); };
    const std::vector<Step> steps = {
        {[&](AccountInfo& a) { a.setService(true, s("g1")); }, "google_oauth2=g1", 1},
        {[&](AccountInfo& a) { a.setService(false, s("")); }, "google_oauth2=g1,apple=<none>", 2},
        {[&](AccountInfo& a) { a.setService(true, s("g2")); }, "google_oauth2=g2,apple=<none>", 3},
        {[&](AccountInfo& a) { a.onServiceChanged(s("apple"), s("")); }, "google_oauth2=g2,apple=<none>", 3},
        {[&](AccountInfo& a) { a.onServiceChanged(s("x"), s("1")); }, "google_oauth2=g2,apple=<none>,x=1", 4},
        {[&](AccountInfo& a) { a.onServiceChanged(s("x"), s("2")); }, "google_oauth2=g2,apple=<none>,x=2", 5},
        {[&](AccountInfo& a) { a.onServiceDisconnected(s("y")); }, "google_oauth2=g2,apple=<none>,x=2", 5},
        {[&](AccountInfo& a) { a.onServiceDisconnected(s("x")); }, "google_oauth2=g2,apple=<none>", 6},
        {[&](AccountInfo& a) { a.removeService(false); }, "google_oauth2=g2", 7},
        {[&](AccountInfo& a) { a.removeService(false); }, "google_oauth2=g2", 8},
    };
    Harness h;
    h.onUI([&](TestClient& c) {
        RefObj::Ptr<TestAccountInfo> info(new TestAccountInfo(*c.netClient(), 0));
        info->init(1001);
        for (size_t i = 0; i < steps.size(); ++i) {
            steps[i].op(*info);
            EXPECT_EQ(services(*info), steps[i].services) << "step " << i;
            EXPECT_EQ(info->changes.load(), steps[i].changes) << "step " << i;
        }
    });
}

} // namespace
