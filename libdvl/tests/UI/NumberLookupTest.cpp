// Number look-up: the request bytes against the service stand-in, the ten
// minutes an answer is kept (on an injected clock), look-ups waiting for
// the client to be ready, answers read and applied, error answers that are
// not kept as answers, and numbers too long for the cache's key.

#include "UIHarness.h"

#include "DVL/UI/Calls/ANLCache.h"
#include "support/ServicePeer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using DVL::UI::ANLCache;
using DVL::UI::NLCEntry;
using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;

std::atomic<int64_t> g_now{1000};

class TestNLCache : public ANLCache
{
public:
    explicit TestNLCache(DVL::UI::NetClient& nc) : ANLCache(&nc, 0)
    {
        setClock([] { return g_now.load(); });
    }
    std::vector<std::string> seen; // "update <number> <uid> <call> <msg> <country> <name>" or "failed ..."

protected:
    void onEntryUpdate(NLCEntry* e) override
    {
        seen.push_back("update " + e->number + " " + std::to_string(e->userId) + " " + std::to_string(e->callPrice) +
                       " " + std::to_string(e->msgPrice) + " " + e->country + " " + e->name);
    }
    void onEntryFailed(NLCEntry* e, bool pstn) override { seen.push_back(pstn ? "failed pstn" : "failed"); }
};

TestClient::ModelFactories withCache()
{
    TestClient::ModelFactories models;
    models.nlCache = [](DVL::UI::NetClient& nc) { return new TestNLCache(nc); };
    return models;
}

const std::string kZero24(48, '0');

class NumberLookup : public ::testing::Test
{
protected:
    NumberLookup() { peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})"); }
    ~NumberLookup() override { h.close(); }

    void connect()
    {
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer.port()), true); });
        ASSERT_TRUE(support::waitUntil([&] {
            bool ready = false;
            h.onUI([&](TestClient&) { ready = cache().isReady(); });
            return ready;
        }));
    }
    TestNLCache& cache() { return static_cast<TestNLCache&>(*h.client().nlCache()); }
    NLCEntry* lookup(const std::string& number, bool pstn = false, uint64_t first = 0, uint64_t second = 0)
    {
        NLCEntry* entry = nullptr;
        h.onUI([&](TestClient&) { entry = cache().lookup(Utils::EString(number), first, second, pstn); });
        return entry;
    }
    std::vector<std::string> seen()
    {
        std::vector<std::string> out;
        h.onUI([&](TestClient&) { out = cache().seen; });
        return out;
    }
    bool waitSeen(size_t n)
    {
        return support::waitUntil([&] { return seen().size() >= n; });
    }
    const JSON::Object& nextLookup() { return peer.waitFor(ServicePeer::event("number_lookup")); }
    // A look-up of a marker number: the next request is that one when the
    // look-ups before it sent nothing.
    void expectNothingSentBefore(const std::string& marker)
    {
        lookup(marker);
        EXPECT_EQ(nextLookup().getString("number", ""), "+" + marker);
    }

    ServicePeer peer;
    Harness h{nullptr, withCache()};
};

TEST_F(NumberLookup, RequestBytes)
{
    connect();
    struct Case
    {
        const char* number;
        bool pstn;
        uint64_t first, second;
        std::string fixedHex, bodyHex;
    };
    const std::vector<Case> cases = {
        {"49 30 123 45", false, 1, 2, "03000600" "00000000" + kZero24,
         "ad000006" "0100000000000000" "0200000000000000" "47000001" "0a" "2b343933303132333435"},
        {"+1 (555) 0100", true, 0, 0, "03000600" "01000000" + kZero24,
         "ad000006" + std::string(32, '0') + "47000001" "09" "2b3135353530313030"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        lookup(c.number, c.pstn, c.first, c.second);
        const JSON::Object& packet = peer.waitFor([](const JSON::Object& r) {
            return ServicePeer::packet(36)(r) && ServicePeer::fixed(r, "object_type") == 3;
        });
        EXPECT_EQ(packet.getString("fixed_hex", ""), c.fixedHex);
        EXPECT_EQ(packet.getString("body_hex", ""), c.bodyHex);
    }
}

// An answer is kept for 599,999 ms; at 600,000 the number is asked again,
// and an unchanged answer then calls no hook.
TEST_F(NumberLookup, AnswerKeptForTenMinutes)
{
    peer.command(R"({"cmd":"number_info","number":"+4930","name":"Ann","uid":77,"country":"DE","call_price":5,"msg_price":2})");
    connect();
    g_now = 1000;
    NLCEntry* entry = lookup("4930");
    nextLookup();
    ASSERT_TRUE(waitSeen(1));
    EXPECT_EQ(seen()[0], "update 4930 77 5 2 DE Ann");
    EXPECT_EQ(entry->infoTime, 1000);

    g_now = 1000 + 599999;
    EXPECT_EQ(lookup("+4930"), entry);
    expectNothingSentBefore("11");

    g_now = 1000 + 600000;
    EXPECT_EQ(lookup("4930"), entry);
    EXPECT_EQ(nextLookup().getString("number", ""), "+4930");
    ASSERT_TRUE(support::waitUntil([&] {
        int64_t t = 0;
        h.onUI([&](TestClient&) { t = entry->infoTime; });
        return t == 1000 + 600000;
    }));
    EXPECT_EQ(seen().size(), 2u) << "the marker's first answer only";
}

// Two look-ups of one number before its answer send one request; a look-up
// before the client is ready waits for it, and every ready sends what is
// still pending again.
TEST_F(NumberLookup, PendingUntilReadyAndResentOnReady)
{
    peer.command(R"({"cmd":"rule","match":{"type":"ObjectInfo","object_type":3},"withhold":true,"count":0})");
    NLCEntry* first = lookup("4930");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(lookup("+49 30"), first);
    EXPECT_EQ(peer.tryWaitFor(ServicePeer::event("number_lookup"), 200), nullptr);
    connect();
    EXPECT_EQ(nextLookup().getString("number", ""), "+4930");
    h.onUI([&](TestClient&) { cache().onClientReady(); });
    EXPECT_EQ(nextLookup().getString("number", ""), "+4930");
    EXPECT_EQ(peer.tryWaitFor(ServicePeer::event("number_lookup"), 200), nullptr);
    peer.command(R"({"cmd":"clear_rules"})");
    peer.command(R"({"cmd":"release"})");
    ASSERT_TRUE(waitSeen(1));
    h.drainUI();
    EXPECT_EQ(seen().size(), 1u) << "the second answer is unchanged";
}

// An error answer is a failure, not an answer: the entry keeps nothing,
// the hook of failures is told, and the next look-up asks again.
TEST_F(NumberLookup, ErrorAnswerIsNotKept)
{
    connect();
    peer.command(R"({"cmd":"rule","match":{"type":"ObjectInfo","object_type":3},"error":{"code":9,"text":"busy"}})");
    NLCEntry* entry = lookup("4930");
    ASSERT_TRUE(waitSeen(1));
    EXPECT_EQ(seen(), std::vector<std::string>{"failed"});
    h.onUI([&](TestClient&) {
        EXPECT_EQ(entry->infoTime, 0);
        EXPECT_EQ(entry->pstnInfoTime, 0);
    });
    nextLookup();
    lookup("4930");
    EXPECT_EQ(nextLookup().getString("number", ""), "+4930");
    ASSERT_TRUE(waitSeen(2));
    EXPECT_EQ(seen()[1], "update  0 -1 -1  ") << "a bare answer";
}

// The answer's number: key 92 wins over key 71 in either order; an answer
// for a number without an account serves a PSTN look-up too; after a reset
// the same answer is a change again.
TEST_F(NumberLookup, AnswersApplied)
{
    peer.command(R"({"cmd":"number_info","number":"+4930","both":true,"call_price":3,"msg_price":1})");
    connect();
    NLCEntry* entry = lookup("4930");
    nextLookup();
    ASSERT_TRUE(waitSeen(1));
    EXPECT_EQ(seen()[0], "update 4930 0 3 1  ");
    EXPECT_EQ(lookup("4930", true), entry);
    h.onUI([&](TestClient&) {
        EXPECT_EQ(entry->pstnCallPrice, 3);
        EXPECT_EQ(entry->pstnMsgPrice, 1);
    });
    expectNothingSentBefore("12");
    ASSERT_TRUE(waitSeen(2));

    h.onUI([&](TestClient&) { cache().reset(); });
    lookup("4930");
    ASSERT_TRUE(waitSeen(3));
    EXPECT_EQ(seen()[2], "update 4930 0 3 1  ");
}

// Numbers whose digits do not fit the key are refused instead of wrapping
// or aliasing another number's entry.
TEST_F(NumberLookup, OverlongNumbersRefused)
{
    connect();
    const std::string max18 = "999999999999999999";
    NLCEntry* fits = lookup(max18);
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(nextLookup().getString("number", ""), "+" + max18);
    for (const char* number : {"1000000000000000000", "18446744073709551617", "+12 345 678 901 234 567 890"}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(lookup(number), nullptr);
    }
    expectNothingSentBefore("13");
}

TEST(NumberKey, InternationalAndAsTyped)
{
    struct Case
    {
        const char* text;
        bool international;
        uint64_t key;
    };
    const Case cases[] = {
        {"+49 30 123 45", true, 493012345 | ANLCache::kInternational},
        {"49 30 123 45", true, 493012345 | ANLCache::kInternational},
        {"030 123 45", false, 3012345},
        {"", true, ANLCache::kInternational},
        {"abc", false, 0},
        {"999 999 999 999 999 999", false, 999999999999999999},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ANLCache::numberKey(Utils::EString(c.text), c.international), c.key) << c.text;
    uint64_t key = 0;
    EXPECT_FALSE(ANLCache::makeKey(Utils::EString("1 000 000 000 000 000 000"), false, key));
}

} // namespace
