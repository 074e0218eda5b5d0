// Products: the request packets of commands 1 to 6 byte for byte against
// the service stand-in, each answer reaching the manager under its request
// number; the products-list reader on a hand-written answer; the feature
// grammar; and the confirmations' changes to the stored rates.

#include "UIHarness.h"

#include "DVL/Error.h"
#include "DVL/UI/Client/ProductsManager.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/ServicePeer.h"
#include "support/TestSupport.h"
#include "ZWT/KVReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using DVL::UI::ProductFeature;
using DVL::UI::ProductInfo;
using DVL::UI::ProductsList;
using DVL::UI::ProductsManager;
using uitest::Harness;
using uitest::TestClient;

// Stands in for the client's products manager and records its notifications instead of acting on
// them. The callbacks only count or append, so a test can compare numbers, their order and the
// change count afterwards.
class TestProductsManager : public ProductsManager
{
public:
    using ProductsManager::ProductsManager;

    void onProductsChanged() override { ++changes; }
    void onRequestCompleted(uint32_t number) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        completed.push_back(number);
    }
    // Keeps the error's kind and code beside the request number; the error's text is not recorded.
    void onRequestFailed(uint32_t number, const DVL::Error2& error) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        failed.push_back({number, error.kind, error.code});
    }

    // Filled by a braced list in onRequestFailed, so the order number, kind, code must match
    // there; swapping members would still compile and mix the values up.
    struct Failure
    {
        uint32_t number, kind, code;
    };
    std::atomic<int> changes{0};
    std::mutex mutex;
    std::vector<uint32_t> completed;
    std::vector<Failure> failed;
};

// Replaces just the products model. A Harness built with these factories has a TestProductsManager
// behind productsManager(), which is what makes the downcast in ProductRequests::onManager valid.
TestClient::ModelFactories withProducts()
{
    TestClient::ModelFactories models;
    models.products = [](DVL::UI::NetClient& nc) { return new TestProductsManager(nc, 0); };
    return models;
}

// The 32 zero bytes that close every product packet's fixed part.
const std::string kZero32(64, '0');

// One row of the packet table: a call on the manager and the two hex strings its packet must match
// exactly.
struct Sent
{
    const char* name;
    std::function<uint32_t(ProductsManager&)> call; // returns the request number (0: none)
    // The fixed part is 40 bytes: four that begin with the command number in little-endian order,
    // four zero bytes, then kZero32.
    std::string fixedHex;
    // Entries follow each other without padding. Each starts with a little-endian word holding the
    // key in the low bytes and the type in the top one: b9000001 is key 0xb9 = 185, type 1. Type 1
    // continues with a length byte and the text, type 5 with eight bytes of value.
    std::string bodyHex;
};

// Rows run in this order on one manager, and the load comes first because activating is what sends
// it. Optional arguments left empty or zero must produce no entry: BuyBare is Buy without the note
// and the value, so entries 71 and 200 are missing from its body.
const std::vector<Sent>& sentPackets()
{
    static const std::vector<Sent> table = {
        {"Load", [](ProductsManager& m) { m.setActive(true); return 0u; }, "01000100" "00000000" + kZero32, ""},
        {"Buy", [](ProductsManager& m) { return m.buyProduct("gold", 2, "note", 5); }, "02000000" "00000000" + kZero32,
         "b9000001" "04" "676f6c64"       // 185 "gold"
         "ba000005" "0200000000000000"    // 186 rate 2
         "47000001" "04" "6e6f7465"       // 71 "note"
         "c8000005" "0500000000000000"},  // 200 value 5
        {"BuyBare", [](ProductsManager& m) { return m.buyProduct("gold", 2, "", 0); }, "02000000" "00000000" + kZero32,
         "b9000001" "04" "676f6c64" "ba000005" "0200000000000000"},
        {"Cancel", [](ProductsManager& m) { return m.cancelProduct("gold", 2); }, "03000000" "00000000" + kZero32,
         "b9000001" "04" "676f6c64" "ba000005" "0200000000000000"},
        {"Renew", [](ProductsManager& m) { return m.renewProduct("gold", 2); }, "04000000" "00000000" + kZero32,
         "b9000001" "04" "676f6c64" "ba000005" "0200000000000000"},
        {"Update",
         [](ProductsManager& m) {
             // Numbers go out as digits, one entry 194 each: "+1 (555) 010-0" becomes "15550100",
             // length 8. The vector dies when the lambda returns, so the call has to be done with
             // the pointer by then.
             const std::vector<std::string> numbers = {"+1 (555) 010-0", "22"};
             return m.updateProduct("gold", 2, 9, &numbers);
         },
         "05000000" "00000000" + kZero32,
         "b9000001" "04" "676f6c64" "ba000005" "0200000000000000"
         "c1000005" "0900000000000000"        // 193 value 9
         "c2000001" "08" "3135353530313030"   // 194 "15550100"
         "c2000001" "02" "3232"},             // 194 "22"
        {"InApp",
         [](ProductsManager& m) { return m.inAppPurchase({"a", "b", "gold", "", "t", ""}); },
         "06000000" "00000000" + kZero32,
         "a2000001" "01" "61"            // 162 "a"
         "03000001" "01" "62"            // 3 "b"
         "b9000001" "04" "676f6c64"      // 185 "gold"
         "13000001" "01" "74"},          // 19 "t" (empty texts left out)
    };
    return table;
}

class ProductRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The account has to be known to the peer before the client connects with it.
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer.port()), true); });
        // READY is polled through the UI thread. A timeout here is a fatal failure in SetUp, so
        // the test body does not run against a manager that cannot send.
        ASSERT_TRUE(support::waitUntil([&] {
            bool ready = false;
            onManager([&](TestProductsManager& m) { ready = (m.flags() & ProductsManager::READY) != 0; });
            return ready;
        }));
    }
    // Runs the step on the UI thread. Callers read the locals their step captured as soon as this
    // returns, so it depends on onUI waiting for the step to finish. The cast holds because the
    // fixture's Harness is built with withProducts().
    void onManager(const std::function<void(TestProductsManager&)>& step)
    {
        h.onUI([&](TestClient& c) { step(static_cast<TestProductsManager&>(*c.productsManager())); });
    }

    // Declared before the harness, so it is destroyed after it: the client shuts down while its
    // peer still exists.
    support::ServicePeer peer;
    Harness h{nullptr, withProducts()};
};

// Every command's packet as written, and every answer reported under the
// number the call returned.
TEST_F(ProductRequests, PacketsAndNumbers)
{
    std::vector<uint32_t> numbers;
    for (const Sent& sent : sentPackets()) {
        SCOPED_TRACE(sent.name);
        uint32_t number = 0;
        onManager([&](TestProductsManager& m) { number = sent.call(m); });
        // Waiting inside the loop ties each packet to the row that caused it. The wait must yield
        // a new packet every turn, since consecutive rows expect different bytes.
        const JSON::Object& packet = peer.waitFor(support::ServicePeer::packet(47));
        EXPECT_EQ(packet.getString("fixed_hex", ""), sent.fixedHex);
        EXPECT_EQ(packet.getString("body_hex", ""), sent.bodyHex);
        // The load returns 0 and is left out of the list. Seven rows therefore give six numbers,
        // and a load reported as a completed request would break the comparison below.
        if (number) {
            EXPECT_EQ(static_cast<uint32_t>(packet.getInt("reqid", 0)), number);
            numbers.push_back(number);
        }
    }
    // Answers arrive after the packets were seen, so the count is awaited before the contents are
    // compared.
    ASSERT_TRUE(support::waitUntil([&] {
        size_t n = 0;
        onManager([&](TestProductsManager& m) { n = m.completed.size(); });
        return n == numbers.size();
    }));
    onManager([&](TestProductsManager& m) {
        // Vector equality checks the order too: requests complete in the order they were sent.
        EXPECT_EQ(m.completed, numbers);
        EXPECT_TRUE(m.failed.empty());
        // The exact comparison also shows that LOAD_NEEDED is gone once the load was answered.
        EXPECT_EQ(m.flags(), ProductsManager::READY | ProductsManager::ACTIVE);
    });
}

// A failed request reaches the manager with its number and the error; a
// reload asked for during a load goes out after its answer.
TEST_F(ProductRequests, FailureAndReloadDuringALoad)
{
    // The rules match on the command number, here called subtype: 4, the renewal, is answered with
    // an error, and 1, the load, is held back. Both must be in place before the calls that trigger
    // them.
    peer.command(R"({"cmd":"rule","match":{"type":"ProductPacket","subtype":4},"error":{"code":7,"text":"no"}})");
    peer.command(R"({"cmd":"rule","match":{"type":"ProductPacket","subtype":1},"withhold":true})");
    uint32_t number = 0;
    onManager([&](TestProductsManager& m) { number = m.renewProduct("gold", 2); });
    ASSERT_TRUE(support::waitUntil([&] {
        size_t n = 0;
        onManager([&](TestProductsManager& m) { n = m.failed.size(); });
        return n == 1;
    }));
    onManager([&](TestProductsManager& m) {
        EXPECT_EQ(m.failed[0].number, number);
        EXPECT_EQ(m.failed[0].kind, 5u);
        // The code is the 7 from the rule, so the service's error comes through unchanged.
        EXPECT_EQ(m.failed[0].code, 7u);
        // A failed request must not be reported as completed as well.
        EXPECT_TRUE(m.completed.empty());
        // Starts the first load, whose answer the second rule holds back.
        m.setActive(true);
    });
    // Without this wait the reload could be requested before the first load reached the peer, and
    // the test would no longer prove anything about a load in flight.
    peer.waitFor(support::ServicePeer::event("withheld"));
    onManager([](TestProductsManager& m) {
        m.requestReload();
        m.setActive(false); // does not stop the load in flight
        m.setActive(true);
    });
    // Lets the first load's answer go, which in turn allows the postponed reload to be sent.
    peer.command(R"({"cmd":"release"})");
    const auto isLoad = [](const JSON::Object& r) {
        return r.getString("ev", "") == "api_request" && r.getInt("command", 0) == 1;
    };
    peer.waitFor(isLoad); // the second load, after the first's answer
    // Counts over the whole record. Two means that the reload request and the switch off and on
    // during the load together led to one further load, not two.
    size_t loads = 0;
    for (const auto& record : peer.records())
        loads += isLoad(*record);
    EXPECT_EQ(loads, 2u);
}

// One product answer with every kind of entry, unknown keys at each level.
TEST(ProductsList, ReaderKeepsKnownKeysAndSkipsTheRest)
{
    // Indentation follows the nesting. A word of type 0 opens a group and a zero word closes it,
    // so a missing or extra "00000000" would shift every later entry to another level.
    const std::string answer = support::fromHex(
        "b9000000"                                // product group
        "1a000001" "04" "676f6c64"                // 26 name "gold"
        "55000001" "05" "6561726c79"              // 85 url before any feature
        "bc000001" "04" "24725f33"                // 188 "$r_3"
        "55000001" "01" "75"                      // 85 url "u"
        "bf000003" "01000000"                     // 191 mask 1
        "a2000003" "2a000000"                     // 162 value 42
        "47000000"                                // number group
        "62000001" "0e" "2b31202835353529203031302d30" //   98 "+1 (555) 010-0"
        "38000003" "02000000"                     //   56 value 2
        "e7030003" "00000000"                     //   999: unknown
        "00000000"
        "47000000"                                // number group
        "62000001" "08" "2830292031322d33"        //   98 "(0) 12-3"
        "5c000001" "03" "393939"                  //   92 "999" replaces it
        "00000000"
        "ba000000"                                // rate group
        "1a000005" "0200000000000000"             //   26 id 2
        "c0000003" "01000000"                     //   192 active
        "bc000001" "02" "2178"                    //   188 "!x"
        "f4010003" "00000000"                     //   500: unknown
        "00000000"
        "4d000003" "01000000"                     // 77: unknown
        "2d010000" "1a000001" "01" "7a" "00000000" // 301: an unknown group, skipped whole
        "00000000"
        "2c010003" "05000000");                   // 300 at the top: unknown
    // Must exist before the reader runs, because the skipped entries are logged while reading.
    support::LogCapture log(Log::PNC);
    ZWT::KVReader reader(answer.data(), answer.size());
    const ProductsList list = DVL::UI::readProductsList(reader);
    ASSERT_EQ(list.size(), 1u);
    const ProductInfo& gold = list[0];
    EXPECT_EQ(gold.name, "gold");
    EXPECT_EQ(gold.value162, 42u);
    EXPECT_TRUE(gold.rateReference);
    // The "!x" entry sits inside the rate group and must land in the rate's features, leaving the
    // product with one.
    ASSERT_EQ(gold.features.size(), 1u);
    // A url belongs to the feature read before it. "early" comes before any feature, so it is
    // dropped with a log line, and "u" goes to "$r_3".
    EXPECT_EQ(gold.features[0].url, "u");
    // Entry 191 replaces the mask of 3 that parsing a feature's text gives it.
    EXPECT_EQ(gold.features[0].mask, 1u);
    // The text counts rates from 1 and the index from 0, so "$r_3" gives 2.
    EXPECT_EQ(gold.features[0].rateIndex, 2);
    ASSERT_EQ(gold.numbers.size(), 2u);
    EXPECT_EQ(gold.numbers[0].number, "15550100");
    EXPECT_EQ(gold.numbers[0].value56, 2u);
    // Key 92 follows key 98 in the same group and the later text wins, so nothing of "(0) 12-3"
    // remains.
    EXPECT_EQ(gold.numbers[1].number, "999");
    ASSERT_EQ(gold.rates.size(), 1u);
    EXPECT_EQ(gold.rates[0].id, 2u);
    EXPECT_EQ(gold.rates[0].state.active, 1u);
    ASSERT_EQ(gold.rates[0].features.size(), 1u);
    EXPECT_EQ(gold.rates[0].features[0].mode, ProductFeature::BANG);
    // The list is exact and in reading order. Each line shows the whole entry word: bytes e7030003
    // read as 0x030003e7, type 3 and key 999. The unknown group 301 gives a single line; its inner
    // name "z" is neither logged nor allowed to replace "gold".
    EXPECT_EQ(log.messagesAt("PNC"), (std::vector<std::string>{
                                         "DVL::UI receive URL for no feature",
                                         "DVL::UI ignore entry 0x030003e7 in product number info",
                                         "DVL::UI ignore entry 0x030001f4 in product rate info",
                                         "DVL::UI ignore entry 0x0300004d in product info",
                                         "DVL::UI ignore entry 0x0000012d in product info",
                                         "DVL::UI ignore entry 0x0300012c in products list",
                                     }));
}

// An update's answer carries rate states without products around them, and the reader returns them
// keyed by rate id. Unknown entries are skipped at both levels, and the log text tells which level
// it was.
TEST(ProductsList, RateStatesOfAnUpdateAnswer)
{
    const std::string answer = support::fromHex("ba000000" "1a000005" "0700000000000000" "c0000003" "01000000"
                                      "d6000003" "01000000" "63000003" "00000000" "00000000"
                                      "0b000003" "00000000");
    support::LogCapture log(Log::PNC);
    ZWT::KVReader reader(answer.data(), answer.size());
    const DVL::UI::ProductRateStates states = DVL::UI::readRateStates(reader);
    ASSERT_EQ(states.size(), 1u);
    // Entries 192 and 214 supply the two ones; fields the answer does not mention stay 0.
    EXPECT_EQ(states.at(7), (DVL::UI::ProductRateState{1, 0, 0, 1}));
    EXPECT_EQ(log.messagesAt("PNC"), (std::vector<std::string>{
                                         "DVL::UI skip entry 0x03000063 in product rate state",
                                         "DVL::UI skip entry 0x0300000b in PMUpdate response",
                                     }));
}

// The prefix selects the mode and is cut from the name. Just one prefix is taken, so "+-x" keeps
// "-x" as its name. Plain text gets the same mode as "-", and "$x" stays whole because "$" counts
// only as part of "$r_". A reference without a number, "$r_", has rate index -1.
TEST(ProductFeatureText, Grammar)
{
    struct Case
    {
        const char* text;
        uint32_t mode;
        const char* name;
        int32_t rateIndex;
    };
    for (const Case& c : std::vector<Case>{{"$r_3", 4, "3", 2},
                                           {"$r_", 4, "", -1},
                                           {"+voice", 1, "voice", -1},
                                           {"!video", 3, "video", -1},
                                           {"-fax", 2, "fax", -1},
                                           {"sms", 2, "sms", -1},
                                           {"", 2, "", -1},
                                           {"+-x", 1, "-x", -1},
                                           {"$x", 2, "$x", -1}}) {
        const ProductFeature f = ProductFeature::parse(c.text);
        EXPECT_EQ(f.mode, c.mode) << c.text;
        EXPECT_EQ(f.name, c.name) << c.text;
        EXPECT_EQ(f.rateIndex, c.rateIndex) << c.text;
        // The mask after parsing, before an answer's entry 191 can change it.
        EXPECT_EQ(f.mask, 3u) << c.text;
    }
}

// The confirmations against a stored list, in order; each step names the
// stored states of rates 1 and 2 after it (active, pending cancel, pending
// active) and the numbers.
TEST(ProductsConfirmations, ChangeTheStoredRates)
{
    using DVL::UI::ProductRateState;
    using States = DVL::UI::ProductRateStates;
    struct Step
    {
        const char* what;
        std::function<void(ProductsManager&)> op;
        const char* state; // "a c p / a c p / numbers"
        // Running total since the list was stored, not the changes of this step; an equal value in
        // two neighbouring rows means the later one notified nobody.
        int changes;
    };
    // Each step starts from the state the previous one left, so rows cannot be moved or inserted
    // without recomputing those after them. A cancel with value 1 leaves the rate active but
    // pending; value 0 ends it at once. An update clears rates missing from its states, as with
    // rate 1, and removes one occurrence per listed number: "111" turns 111,222,111 into 222,111.
    // Buying rate 2 while it is active and pending counts as a change although the printed state
    // stays the same.
    const std::vector<Step> steps = {
        {"cancel, value 1", [](ProductsManager& m) { m.onCancelConfirmed("gold", 1, 1); }, "110/000/111,222,111", 1},
        {"renew", [](ProductsManager& m) { m.onRenewConfirmed("gold", 1); }, "100/000/111,222,111", 2},
        {"renew, not pending", [](ProductsManager& m) { m.onRenewConfirmed("gold", 1); }, "100/000/111,222,111", 2},
        {"cancel, value 0", [](ProductsManager& m) { m.onCancelConfirmed("gold", 1, 0); }, "000/000/111,222,111", 3},
        {"cancel, inactive", [](ProductsManager& m) { m.onCancelConfirmed("gold", 1, 0); }, "000/000/111,222,111", 3},
        {"renew, inactive", [](ProductsManager& m) { m.onRenewConfirmed("gold", 1); }, "000/000/111,222,111", 3},
        {"buy", [](ProductsManager& m) { m.onBuyConfirmed("gold", 1); }, "100/000/111,222,111", 4},
        {"buy, active", [](ProductsManager& m) { m.onBuyConfirmed("gold", 1); }, "100/000/111,222,111", 4},
        {"buy, no rate", [](ProductsManager& m) { m.onBuyConfirmed("gold", 9); }, "100/000/111,222,111", 4},
        {"buy, no product", [](ProductsManager& m) { m.onBuyConfirmed("tin", 1); }, "100/000/111,222,111", 4},
        {"update, rate 2 pending active, one number",
         [](ProductsManager& m) { m.onUpdateConfirmed("gold", States{{2, ProductRateState{1, 0, 0, 1}}}, {"111"}); },
         "000/101/222,111", 5},
        {"buy, active and pending active", [](ProductsManager& m) { m.onBuyConfirmed("gold", 2); },
         "000/101/222,111", 6},
        {"update, nothing", [](ProductsManager& m) { m.onUpdateConfirmed("gold", States{{2, {1, 0, 0, 1}}}, {"7"}); },
         "000/101/222,111", 6},
        {"update, reset", [](ProductsManager& m) { m.onUpdateConfirmed("gold", States{}, {}); }, "000/000/222,111", 7},
    };
    Harness h;
    h.onUI([&](TestClient& c) {
        // A separate manager, not the client's own, so no service answer interferes with the
        // stored list.
        RefObj::Ptr<TestProductsManager> m(new TestProductsManager(*c.netClient(), 0));
        ProductsList list(1);
        list[0].name = "gold";
        list[0].rates.resize(2);
        list[0].rates[0].id = 1;
        // With rate 2 pending below, the state before the first step reads 100/001/111,222,111.
        list[0].rates[0].state.active = 1;
        list[0].rates[1].id = 2;
        list[0].rates[1].state.pendingActive = 1;
        // The duplicate is deliberate: it shows that an update removes one match, not every equal
        // number.
        for (const char* n : {"111", "222", "111"})
            list[0].numbers.emplace_back().number = n;
        // The cancel of rate 1 also ends rate 2's pending activation.
        ProductsList copy = list;
        m->onProductsList(copy);
        // Storing the first list already counted as a change; the steps count from zero.
        m->changes = 0;
        for (const Step& step : steps) {
            step.op(*m);
            // Looked up again in each step, so it stays valid even if the operation rebuilt the
            // stored list.
            const ProductInfo& gold = m->products()[0];
            std::string state;
            for (const auto& rate : gold.rates)
                state += std::to_string(rate.state.active) + std::to_string(rate.state.pendingCancel) +
                         std::to_string(rate.state.pendingActive) + "/";
            // The last number is recognised by address, not by value: "111" occurs twice, and
            // comparing texts would drop the comma after the first one.
            for (const auto& number : gold.numbers)
                state += number.number + (&number == &gold.numbers.back() ? "" : ",");
            EXPECT_EQ(state, step.state) << step.what;
            // Read straight after the call, so the notification has to come from within the
            // operation itself.
            EXPECT_EQ(m->changes.load(), step.changes) << step.what;
        }
        EXPECT_EQ(m->flags(), ProductsManager::LOAD_NEEDED); // confirmations leave the flags alone
    });
}

// An equal list (features compared without url and rate index) is not a
// change; another list is.
TEST(ProductsConfirmations, SameListIsNoChange)
{
    Harness h;
    h.onUI([&](TestClient& c) {
        support::LogCapture log(Log::DBG | Log::INF);
        RefObj::Ptr<TestProductsManager> m(new TestProductsManager(*c.netClient(), 0));
        ProductsList list(1);
        list[0].name = "gold";
        list[0].features.push_back(ProductFeature::parse("$r_1"));
        // The manager gets copies, so the original can be edited and sent again whatever the call
        // does with its argument.
        ProductsList first = list;
        m->onProductsList(first);
        // Parsing "$r_1" gave an empty url and rate index 0; both now differ from the stored
        // feature, yet the lists must still compare equal.
        list[0].features[0].url = "elsewhere";
        list[0].features[0].rateIndex = 5;
        ProductsList second = list;
        m->onProductsList(second);
        EXPECT_EQ(m->changes.load(), 1);
        EXPECT_EQ(log.matching("DVL::UI receive same products list").size(), 1u);
        // The mask does take part in the comparison: 3 from parsing against 1 makes this a
        // different list.
        list[0].features[0].mask = 1;
        m->onProductsList(list);
        EXPECT_EQ(m->changes.load(), 2);
        // The first and the third list were stored; the second produced the "same" message
        // instead.
        EXPECT_EQ(log.matching("DVL::UI products list updated").size(), 2u);
    });
}

} // namespace
