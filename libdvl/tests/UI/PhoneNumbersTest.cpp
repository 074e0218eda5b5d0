// Phone-number manager against the service stand-in: every request's bytes,
// the answers' lists applied (numbers, text records, porting numbers, the
// number limit), the loads that wait for connection and activity, reloads
// asked for during a load, and a failed load that is tried again instead
// of holding every later load back.

#include "UIHarness.h"

#include "DVL/Error.h"
#include "DVL/UI/Calls/APhoneNumberManager.h"
#include "support/ServicePeer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using DVL::UI::APhoneNumberManager;
using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;

class TestPNM : public APhoneNumberManager
{
public:
    // Short retry delays let the failed-load test see two retries within its normal waiting time.
    explicit TestPNM(DVL::UI::NetClient& nc) : APhoneNumberManager(&nc, 0) { setRetryDelays(1, 4); }
    std::vector<std::string> seen; // "done <id>" / "failed <id> <code>"
    int changes = 0;

protected:
    // The id and the error code are joined into one text, so a test can compare order and content
    // of all reports with a plain list.
    void onRequestFailed(uint32_t id, const DVL::Error2& e) override
    {
        seen.push_back("failed " + std::to_string(id) + " " + std::to_string(e.code));
    }
    void onRequestCompleted(uint32_t id) override { seen.push_back("done " + std::to_string(id)); }
    void numbersChanged() override { ++changes; }
};

// Makes the client create a TestPNM as its phone number manager. The cast in onManager relies on
// it.
TestClient::ModelFactories withNumbers()
{
    TestClient::ModelFactories models;
    models.phoneNumbers = [](DVL::UI::NetClient& nc) { return new TestPNM(nc); };
    return models;
}

class PhoneNumbers : public ::testing::Test
{
protected:
    // The account must be known to the peer before a test connects. Its uid 1001 is the one that
    // addNumber writes for an assigned number, e903 in the expected bytes.
    PhoneNumbers() { peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})"); }
    ~PhoneNumbers() override { h.close(); }

    // Returns once the manager itself has noted the connection, not merely after the client was
    // told to connect. A load asked for earlier would have to wait, and the first request would
    // come at a less certain moment.
    void connect()
    {
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer.port()), true); });
        ASSERT_TRUE(support::waitUntil([&] { return (flags() & APhoneNumberManager::CONNECTED) != 0; }));
    }
    void onManager(const std::function<void(TestPNM&)>& step)
    {
        h.onUI([&](TestClient& c) { step(static_cast<TestPNM&>(*c.phoneNumberManager())); });
    }
    // Copies the flags out of onUI, so that waitUntil can poll them from the test without touching
    // the manager directly.
    uint32_t flags()
    {
        uint32_t f = 0;
        onManager([&](TestPNM& m) { f = m.loadFlags(); });
        return f;
    }
    std::vector<std::string> seen()
    {
        std::vector<std::string> out;
        onManager([&](TestPNM& m) { out = m.seen; });
        return out;
    }
    // Waits for the decoded form of a request, with its command and flags; nextPacket waits for
    // the raw bytes of the same kind of message.
    const JSON::Object& nextRequest() { return peer.waitFor(ServicePeer::event("pnm_request")); }
    const JSON::Object& nextPacket() { return peer.waitFor(ServicePeer::packet(45)); }

    // The order of the two members matters: the peer outlives the harness, whose client is
    // connected to it.
    ServicePeer peer;
    Harness h{nullptr, withNumbers()};
};

struct Sent
{
    const char* name;
    // Makes the request and returns its id, which must equal the reqid of the packet the peer
    // receives.
    std::function<uint32_t(TestPNM&)> call;
    std::string fixedHex;
    // A run of entries, each with its key in the first byte and its type in the fourth. Type 05 is
    // a 64-bit number, low byte first: 1a000005 is key 26, and 0500000000000000 after it is 5.
    // Type 01 is a text behind its length, so 47000001 08 starts key 71 with eight characters.
    std::string bodyHex;
};

TEST_F(PhoneNumbers, RequestBytes)
{
    APhoneNumberManager::PortInfo port;
    // The fields differ from each other so that a swapped pair shows in the bytes. The three
    // numbers share key 95: 0x0102 goes out as 02 01, then 03, then -2 as the single byte fe. The
    // eight texts left empty are still written, each with length 00.
    port.number = "1";
    port.text189 = "b";
    port.text218 = "c";
    port.text140 = "d";
    port.value16 = 0x0102;
    port.value8 = 0x03;
    port.valueS16 = -2;
    // The load has to be the first row. setActive(true) sends it on its own, with flags 3 in the
    // third byte, and in a later row that packet would be taken for another request's answer to
    // nextPacket.
    const std::vector<Sent> table = {
        {"Load", [](TestPNM& m) { m.setActive(true); return m.loadRequestId(); }, "01000300" "00000000", ""},
        {"Update", [](TestPNM& m) { return m.updateNumber(5, 1001); }, "02000000" "00000000",
         "1a000005" "0500000000000000" "41000005" "e903000000000000"},
        {"Release", [](TestPNM& m) { return m.releaseNumber(5); }, "03000000" "00000000", "1a000005" "0500000000000000"},
        {"Force", [](TestPNM& m) { return m.forceUpdate(); }, "04000000" "00000000", ""},
        {"Add", [](TestPNM& m) { return m.addNumber("15550100", "US", true); }, "06000000" "00000000",
         "47000001" "08" "3135353530313030" "61000001" "02" "5553" "41000005" "e903000000000000"},
        {"AddUnassigned", [](TestPNM& m) { return m.addNumber("1", "US", false); }, "06000000" "00000000",
         "47000001" "01" "31" "61000001" "02" "5553" "41000005" "0000000000000000"},
        {"Restore", [](TestPNM& m) { return m.restoreNumber(5); }, "07000000" "00000000", "1a000005" "0500000000000000"},
        {"CreatePort", [&](TestPNM& m) { return m.createPortNumber(port); }, "09000000" "00000000",
         "47000001" "01" "31" "bd000001" "01" "62" "da000001" "01" "63" "8c000001" "01" "64"
         "5f000003" "020103fe"
         "e2000001" "00" "03000001" "00" "0a000001" "00" "de000001" "00" "df000001" "00" "e0000001" "00"
         "e1000001" "00" "e4000001" "00"},
        {"CancelPort", [](TestPNM& m) { return m.cancelPortNumber(9); }, "0a000000" "00000000",
         "db000005" "0900000000000000"},
    };
    connect();
    // One packet is read for each request, so a request that sent two would shift every row after
    // it and fail there.
    for (const Sent& sent : table) {
        SCOPED_TRACE(sent.name);
        uint32_t id = 0;
        onManager([&](TestPNM& m) { id = sent.call(m); });
        const JSON::Object& packet = nextPacket();
        EXPECT_EQ(packet.getString("fixed_hex", ""), sent.fixedHex);
        EXPECT_EQ(packet.getString("body_hex", ""), sent.bodyHex);
        EXPECT_EQ(static_cast<uint32_t>(packet.getInt("reqid", 0)), id);
    }
}

// The load's answer replaces the numbers and text records (key 56 bit 0);
// a later answer that carries only the porting list (56 = 2) leaves them
// and reports its request as completed.
TEST_F(PhoneNumbers, AnswersApplied)
{
    // Key 56 is 1, so the porting entry (key 219) in this answer must be ignored even though it is
    // present. Key 158 sets the limit to 2, which the two numbers, 5 and 6, already reach;
    // canAddNumber is false for that reason.
    peer.command(R"({"cmd":"pnm_answer","command":1,"entries":[{"k":56,"t":"u32","v":1},{"k":158,"t":"s32","v":2},{"k":13,"t":"u32","v":7},{"k":300,"t":"u32","v":1},{"k":71,"t":"group","items":[{"k":26,"t":"u64","v":5},{"k":3,"t":"str","v":"main"},{"k":65,"t":"u64","v":1001},{"k":102,"t":"u32","v":2},{"k":49,"t":"u32","v":1},{"k":400,"t":"u32","v":1}]},{"k":71,"t":"group","items":[{"k":26,"t":"u64","v":6},{"k":102,"t":"u32","v":2},{"k":49,"t":"u32","v":1}]},{"k":217,"t":"group","items":[{"k":97,"t":"str","v":"US"},{"k":98,"t":"str","v":"x"}]},{"k":219,"t":"group","items":[{"k":26,"t":"u64","v":9}]}]})");
    // Answers the update (command 2) with a porting list only, so that the two numbers and the new
    // porting entry can be checked side by side.
    peer.command(R"({"cmd":"pnm_answer","command":2,"entries":[{"k":56,"t":"u32","v":2},{"k":219,"t":"group","items":[{"k":26,"t":"u64","v":9},{"k":97,"t":"str","v":"DE"},{"k":49,"t":"u32","v":3}]}]})");
    connect();
    onManager([](TestPNM& m) { m.setActive(true); });
    ASSERT_TRUE(support::waitUntil([&] { return (flags() & APhoneNumberManager::LOADED) != 0; }));
    onManager([](TestPNM& m) {
        ASSERT_EQ(m.numbers().size(), 2u);
        EXPECT_EQ(m.numbers()[0].numberId, 5u);
        EXPECT_EQ(m.numbers()[0].name, "main");
        EXPECT_EQ(m.numbers()[0].userId, 1001u);
        EXPECT_EQ(m.numbers()[1].numberId, 6u);
        ASSERT_EQ(m.textRecords().size(), 1u);
        EXPECT_EQ(m.textRecords()[0].text97, "US");
        EXPECT_EQ(m.textRecords()[0].text98, "x");
        EXPECT_TRUE(m.portingNumbers().empty()) << "key 56 named the numbers only";
        EXPECT_EQ(m.numberLimit(), 2);
        EXPECT_FALSE(m.canAddNumber());
        EXPECT_EQ(m.loadFlags() & APhoneNumberManager::LOAD_IN_FLIGHT, 0u);
        // Only the assignment goes: number 5 belonged to 1001 and now has user 0, but it stays in
        // the list.
        m.onPersonaRemoved(1001);
        EXPECT_EQ(m.numbers()[0].userId, 0u);
    });
    uint32_t id = 0;
    onManager([&](TestPNM& m) { id = m.updateNumber(6, 1001); });
    ASSERT_TRUE(support::waitUntil([&] { return !seen().empty(); }));
    // The exact comparison also shows that the earlier load was not reported as completed; the
    // update is the only entry.
    EXPECT_EQ(seen(), std::vector<std::string>{"done " + std::to_string(id)});
    onManager([](TestPNM& m) {
        EXPECT_EQ(m.numbers().size(), 2u);
        ASSERT_EQ(m.portingNumbers().size(), 1u);
        EXPECT_EQ(m.portingNumbers()[0].portingId, 9u);
        EXPECT_EQ(m.portingNumbers()[0].countryCode, "DE");
        EXPECT_EQ(m.portingNumbers()[0].value49, 3u);
    });
}

// Without activity no load goes out, however often one is asked for.
TEST_F(PhoneNumbers, InactiveManagerNeverLoads)
{
    connect();
    onManager([](TestPNM& m) {
        m.requestLoad();
        m.requestForcedLoad();
        // forceUpdate is sent without activity and serves as the marker. Had one of the two loads
        // above gone out, its command 1 would have arrived first.
        m.forceUpdate();
    });
    EXPECT_EQ(nextRequest().getInt("command", 0), 4) << "the marker is the first request";
}

// Reloads asked for during a load go out in one load after its answer; a
// disconnection during a load makes its reloads due again.
TEST_F(PhoneNumbers, ReloadsDuringALoad)
{
    peer.command(R"({"cmd":"rule","match":{"type":"PNMPacket","subtype":1},"withhold":true})");
    connect();
    onManager([](TestPNM& m) { m.setActive(true); });
    EXPECT_EQ(nextRequest().getInt("flags", 0), 3);
    // The release below must find a request to let go, so the test first makes sure the peer is
    // holding it.
    peer.waitFor(ServicePeer::event("withheld"));
    onManager([](TestPNM& m) {
        m.requestLoad();
        m.requestForcedLoad();
    });
    peer.command(R"({"cmd":"release"})");
    EXPECT_EQ(nextRequest().getInt("flags", 0), 3) << "one more load serving both";

    peer.command(R"({"cmd":"rule","match":{"type":"PNMPacket","subtype":1},"withhold":true})");
    // A load asked for while another is in flight would only be noted. Waiting for the end of the
    // second makes the next requestLoad a request of its own, with flags 2 because no forced load
    // was asked for.
    ASSERT_TRUE(support::waitUntil([&] { return (flags() & APhoneNumberManager::LOAD_IN_FLIGHT) == 0; }));
    onManager([](TestPNM& m) { m.requestLoad(); });
    EXPECT_EQ(nextRequest().getInt("flags", 0), 2);
    onManager([](TestPNM& m) {
        // The callbacks are invoked by hand and the connection itself stays up, so the peer can
        // see the repeated load. The zero request id shows that the interrupted load was given up
        // before onClientReady sends its flags again.
        m.onClientDisconnected();
        EXPECT_EQ(m.loadRequestId(), 0u);
        m.onClientReady();
    });
    EXPECT_EQ(nextRequest().getInt("flags", 0), 2) << "the same load again";
}

// A failed load is reported and tried again after the retry delay, with
// the reloads it served; its success ends the retries.
TEST_F(PhoneNumbers, FailedLoadIsRetried)
{
    // The rule covers two requests, so the third attempt is the one that succeeds.
    peer.command(R"({"cmd":"rule","match":{"type":"PNMPacket","subtype":1},"error":{"code":7,"text":"no"},"count":2})");
    connect();
    uint32_t first = 0;
    onManager([&](TestPNM& m) {
        m.setActive(true);
        // The manager is connected, so activating it starts the load at once and its id can be
        // read here. The first failure must name this id.
        first = m.loadRequestId();
    });
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(nextRequest().getInt("flags", 0), 3) << attempt;
    ASSERT_TRUE(support::waitUntil([&] { return (flags() & APhoneNumberManager::LOADED) != 0; }));
    const std::vector<std::string> failures = seen();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], "failed " + std::to_string(first) + " 7");
    // Neither a load nor a reload may be left over; a leftover reload would send another request,
    // which the next line watches for.
    EXPECT_EQ(flags() & (APhoneNumberManager::LOAD_IN_FLIGHT | APhoneNumberManager::RELOADS), 0u);
    EXPECT_EQ(peer.tryWaitFor(ServicePeer::event("pnm_request"), 200), nullptr);
}

} // namespace
