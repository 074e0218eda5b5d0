// Phone calls against the service stand-in: an announced call reaches the
// manager on the UI thread, accept and hang-up leave as their exact bytes,
// every command an action writes is read back by the stand-in's own codec,
// an outgoing call is confirmed by its local number, and a call carried by
// a chat becomes one phone call that is joined (one subscription) and left
// (the phone call closes, and stays closed while its conference lasts).

#include "CallsFixtures.h"
#include "UIHarness.h"

#include "DVL/UI/Calls/ChatCallInfo.h"
#include "DVL/UI/Calls/PhoneCall.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UserChatID.h"
#include "JSON/Object.h"
#include "support/ServicePeer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace DVL::UI;
using calltest::RecordingManager;
using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;

constexpr uint64_t kAlice = 1001;
// 0x77 is 119, which is how the JSON commands and the hook lines write it; the expected packets
// carry it as the little-endian bytes 77 00 00 and so on.
constexpr uint64_t kCall = 0x77;
const ZWT::ChatID kPrivate = ZWT::ChatID::privateChat(1001, 1002);

// Drops white space so that expected packets can be written in groups by field and still compare
// equal to plain hex. The predicate takes unsigned char because std::isspace is undefined for
// negative values.
std::string compact(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

// Writes the low 32 bits as hex with the lowest byte first: 0x28 becomes "28000000". Higher bits
// are dropped.
std::string le32(uint64_t value)
{
    // Eight hex digits and the terminating zero.
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", unsigned(value & 0xFF), unsigned((value >> 8) & 0xFF),
                  unsigned((value >> 16) & 0xFF), unsigned((value >> 24) & 0xFF));
    return text;
}

// The packet of a stand-in record as bytes: header, fixed part, entries.
std::string bytesOf(const JSON::Object& record)
{
    // The four header words come out of the record as numbers and need converting; the fixed part
    // and the entries are hex text already and are appended as they are.
    return le32(record.getUInt64("len", 0)) + le32(record.getUInt64("flags", 0)) + le32(record.getUInt64("type", 0)) +
           le32(record.getUInt64("reqid", 0)) + record.getString("fixed_hex", "") + record.getString("body_hex", "");
}

// A conference of the private chat as the other member's invite: its update
// carries the pin, its end the stop flag and no entries.
std::string conference(uint64_t callId, const std::string& pin, bool end = false)
{
    // The pin is not used when end is true, since it travels in an entry and an ending invite has
    // none.
    std::string command = R"({"cmd":"send","type":"CnfInvite","flags":)" + std::to_string(end ? 4 : 0) +
                          R"(,"fixed":{"chat":")" + kPrivate.toHex() + R"(","first_uid":1002,"value_a":)" +
                          std::to_string(callId) + R"(,"value_b":0},"entries":[)";
    // The value of entry 2 is itself JSON inside a JSON string. The backslashes stay in the raw
    // literal, so the command's parser sees escaped quotes and yields the inner text
    // {"conf_sbc":"sbc.example","pin":"42"} for pin 42.
    if (!end)
        command += R"({"k":3,"t":"str","v":"call-)" + std::to_string(callId) +
                   R"("},{"k":2,"t":"str","v":"{\"conf_sbc\":\"sbc.example\",\"pin\":\")" + pin +
                   R"(\"}"},{"k":44,"t":"u64","v":1})";
    return command + "]}";
}

// The returned match holds only the pointer, so what must outlive it; the string literals passed
// here do.
ServicePeer::Match phoneCall(const char* what)
{
    return [what](const JSON::Object& r) { return r.getString("ev", "") == "phone_call" && r.getString("what", "") == what; };
}

class CallsService : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        uitest::fillPacketTables();
        s_peer = new ServicePeer;
        for (const char* command : {R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})",
                                    R"({"cmd":"directory_user","uid":1001,"name":"Alice"})",
                                    R"({"cmd":"directory_user","uid":1002,"name":"Bob"})"})
            s_peer->command(command);
        // The members are the two users kPrivate is built from, 1001 and 1002, so invites for that
        // chat refer to one the directory can describe.
        s_peer->command(R"({"cmd":"directory_chat","chat":")" + kPrivate.toHex() +
                        R"(","version":1,"members":[1001,1002]})");
    }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }

    void SetUp() override
    {
        peer().skipAll();
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer().port(), "alice", "t1"), true); });
        // Calls are announced only to a client that is ready. A fatal failure here also keeps the
        // test body from running.
        ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));
        uiThread = h.ui().run([] { return std::this_thread::get_id(); });
    }

    void TearDown() override
    {
        // The bridge the manager holds goes before its loops do.
        h.onUI([&](TestClient&) { manager.reset(); });
        h.close();
    }

    static ServicePeer& peer() { return *s_peer; }

    TestClient::ModelFactories models()
    {
        TestClient::ModelFactories out;
        out.phoneCalls = [this](NetClient& nc) -> APhoneCallManager* {
            // There are two holders, the fixture's manager and whoever receives the returned
            // pointer, so a second reference is added before attach takes one over.
            auto* created = new RecordingManager(nc);
            created->viaClient = true;
            created->addRef();
            manager.attach(created);
            return created;
        };
        return out;
    }

    // Waits for the hook line; then runs step with the call of that id on
    // the UI thread.
    bool sawHook(const std::string& line)
    {
        // The test thread polls, but each look at hooks runs on the UI thread, where the manager
        // appends to it, so the list needs no lock. Lines are not consumed: one seen earlier
        // matches again, which is why tests that care about repeats count them. The result is
        // false when the wait runs out.
        return support::waitUntil([&] {
            return h.ui().run([&] {
                return std::find(manager->hooks.begin(), manager->hooks.end(), line) != manager->hooks.end();
            });
        });
    }
    void withCall(uint64_t callId, const std::function<void(PhoneCall&)>& step)
    {
        // run returns only after the step has finished, so steps may capture the test's locals by
        // reference.
        h.ui().run([&] {
            PhoneCall* call = manager->findCall(callId);
            // Inside a lambda a fatal assertion leaves only the lambda: the failure is recorded
            // and step is skipped, but the test goes on to its next statement.
            ASSERT_NE(call, nullptr) << callId;
            step(*call);
        });
    }

    static ServicePeer* s_peer;
    // Declared before h because the factory that h is given writes to it; members are constructed
    // in this order and destroyed in the reverse one.
    RefObj::Ptr<RecordingManager> manager;
    Harness h{nullptr, models()};
    std::thread::id uiThread;
};

ServicePeer* CallsService::s_peer = nullptr;

TEST_F(CallsService, IncomingCallReachesTheManagerOnTheUIThreadAndItsAnswersAreExact)
{
    peer().command(R"({"cmd":"phone_call","kind":"info","call_id":119,"direction":1,"status":2,"remote_uid":1002,)"
                   R"("remote_number":"15550100","remote_name":"Bob","sbc":"sbc.example","ac":"777","key":"k"})");
    ASSERT_TRUE(sawHook("new 119"));
    EXPECT_EQ(manager->hookThread, uiThread);
    withCall(kCall, [](PhoneCall& call) {
        // The command names only the remote side; the local user comes from the account that is
        // signed in.
        EXPECT_EQ(call.info().LocalUID, kAlice);
        EXPECT_EQ(call.info().RemoteName, "Bob");
        EXPECT_EQ(call.info().ac, "777");
        EXPECT_EQ(call.info().key, "k");
        EXPECT_EQ(call.highestStatus(), 2u);
        EXPECT_TRUE(call.has(PhoneCall::ringingHere));
        call.accept(false);
    });
    const JSON::Object& accept = peer().waitFor(ServicePeer::packet(40));
    // The length 0x30 is 48 bytes, 16 of header and 32 of fixed part, with no entries. The type
    // 0x28 is the 40 waited for, and 77 is the call id.
    EXPECT_EQ(bytesOf(accept), compact("30000000 00000000 28000000 00000000"
                                       "0300 0000 00000000 7700000000000000 0000000000000000 0000000000000000"));
    withCall(kCall, [](PhoneCall& call) { call.hungup("bye", false); });
    // Both answers are packets of type 40, so this wait has to move on from the accept already
    // taken.
    const JSON::Object& hangup = peer().waitFor(ServicePeer::packet(40));
    // The length grows to 0x38, or 56 bytes, by one 8-byte entry: four bytes that start with key
    // 0x2d (45), the length byte 03, and "bye" as 62 79 65.
    EXPECT_EQ(bytesOf(hangup), compact("38000000 00000000 28000000 00000000"
                                       "0500 0000 00000000 7700000000000000 0000000000000000 0000000000000000"
                                       "2d000001 03 627965"));
    peer().command(R"({"cmd":"phone_call","kind":"closed","call_id":119,"reason":"bye"})");
    ASSERT_TRUE(sawHook("closed 119 bye"));
}

// Every command a call's operations write, read back by the stand-in.
TEST_F(CallsService, EveryCommandIsReadBackByTheServicesCodec)
{
    peer().command(R"({"cmd":"phone_call","kind":"info","call_id":119,"direction":1,"status":3})");
    ASSERT_TRUE(sawHook("new 119"));
    struct Case
    {
        std::function<void(PhoneCall&)> op;
        const char* what;
        std::vector<std::pair<const char*, uint64_t>> numbers;
        std::vector<std::pair<const char*, const char*>> texts;
    };
    // The rows share one call, so the hang-up comes last. In the override rows, setting 0 uses a
    // mask bit of its own (4 for video, 16 for screen share), while 1 and 2 share a mask (2 or 8)
    // and differ in the bits: setting 1 gives 1 for video and 2 for screen share, setting 2 gives
    // 0.
    const std::vector<Case> cases = {
        {[](PhoneCall& c) { c.accept(true); }, "accept", {{"flag", 1}, {"target", 0}}, {}},
        {[](PhoneCall& c) { c.transferToNumber("555"); }, "transfer", {}, {{"k71", "555"}}},
        {[](PhoneCall& c) { c.setMeetingFlags(0x81, 0x83); }, "meeting_flags", {{"meeting_flags", 0x81}, {"mask", 0x83}},
         {}},
        {[](PhoneCall& c) { c.setMuteFlag(true); }, "mute", {{"one", 1}, {"mute", 1}}, {}},
        {[](PhoneCall& c) { c.setMuteFlag(false); }, "mute", {{"one", 1}, {"mute", 0}}, {}},
        {[](PhoneCall& c) { c.setMemberRole(0x55, 3); }, "member_role", {{"member", 0x55}, {"role", 3}}, {}},
        {[](PhoneCall& c) { c.setMemberVideoOverride(0x55, 0); }, "member_override", {{"mask", 4}, {"bits", 0}}, {}},
        {[](PhoneCall& c) { c.setMemberVideoOverride(0x55, 1); }, "member_override", {{"mask", 2}, {"bits", 1}}, {}},
        {[](PhoneCall& c) { c.setMemberVideoOverride(0x55, 2); }, "member_override", {{"mask", 2}, {"bits", 0}}, {}},
        {[](PhoneCall& c) { c.setMemberScreenShareOverride(0x55, 0); }, "member_override", {{"mask", 16}, {"bits", 0}},
         {}},
        {[](PhoneCall& c) { c.setMemberScreenShareOverride(0x55, 1); }, "member_override", {{"mask", 8}, {"bits", 2}},
         {}},
        {[](PhoneCall& c) { c.setMemberScreenShareOverride(0x55, 2); }, "member_override", {{"mask", 8}, {"bits", 0}},
         {}},
        {[](PhoneCall& c) { c.dropMember(0x56); }, "drop_member", {{"member", 0x56}}, {}},
        {[](PhoneCall& c) { c.upgradeToGroup(0x99, 4); }, "upgrade", {{"meeting", 0x99}, {"value", 4}}, {}},
        {[](PhoneCall& c) {
             OutCallRequest request;
             request.RemoteNumber = "200";
             request.intent = 2;
             c.addMemberCall(request);
         },
         "add", {{"k121", 2}, {"pstn", 0}}, {{"k134", "200"}}},
        {[](PhoneCall& c) { c.hungup("done", true); }, "hangup", {{"drop_conference", 1}}, {{"k45", "done"}}},
    };
    // Each row waits for its record before the next one runs. Names such as mute and
    // member_override occur in several rows, so this order ties a record to its row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        withCall(kCall, c.op);
        const JSON::Object& record = peer().waitFor(phoneCall(c.what));
        EXPECT_EQ(record.getUInt64("call_id", 0), kCall);
        // The fallback 9 makes a missing channel fail instead of passing as 0; the "?" and 9999
        // below do the same for the other fields.
        EXPECT_EQ(record.getUInt64("channel", 9), 0u);
        for (const auto& [name, value] : c.numbers)
            {
                // Fields the codec reports as booleans are mapped first: "true" counts as 1 and
                // "false" as 0. Anything else is read as an unsigned number.
                const std::string text = record.getString(name, "?");
                EXPECT_EQ(text == "true" ? 1 : text == "false" ? 0 : record.getUInt64(name, 9999), value) << name;
            }
        for (const auto& [name, value] : c.texts)
            EXPECT_EQ(record.getString(name, "?"), value) << name;
    }
}

TEST_F(CallsService, OutgoingCallIsConfirmedByItsLocalNumber)
{
    uint32_t localNumber = 0;
    // The service has given no call id yet, so the local number is the only handle on the new
    // call; it is copied out here for the test thread to use after run returns.
    h.ui().run([&] {
        OutCallRequest request;
        request.persona = kAlice;
        request.LocalNumber = "100";
        request.RemoteNumber = "15550100";
        localNumber = manager->startOutCall(request, 0, "")->localNumber();
    });
    const JSON::Object& start = peer().waitFor(phoneCall("start"));
    // The local number goes out as text in k40 and comes back as a JSON number in the start event,
    // which pairs it with the service's id 136.
    EXPECT_EQ(start.getString("k40", ""), std::to_string(localNumber));
    EXPECT_EQ(start.getString("k134", ""), "15550100");
    peer().command(R"({"cmd":"phone_call","kind":"start","call_id":136,"local_number":)" + std::to_string(localNumber) +
                   "}");
    // This event names the call by 136, so it can only follow the start event. Its hook line
    // therefore also shows that the start has been handled.
    peer().command(R"({"cmd":"phone_call","kind":"member","call_id":136,"member":5,"status":3,"uid":1002})");
    ASSERT_TRUE(sawHook("member+ 136 5"));
    withCall(136, [&](PhoneCall& call) {
        EXPECT_EQ(call.localNumber(), localNumber);
        EXPECT_EQ(call.highestStatus(), 3u); // the callee answered
        // Once confirmed, the call is found by its id and no longer counts as pending.
        EXPECT_TRUE(manager->pendingCalls().empty());
    });
}

// A call the other party starts in a chat: one phone call "chat:" + the user
// chat id's 48 upper-case hex digits; accepting joins the conference once,
// hanging up leaves it and closes the phone call.
TEST_F(CallsService, IncomingChatCallIsOnePhoneCallJoinedOnceAndClosedOnHangUp)
{
    // 0x5001 is 20481, the value_a of the invite below.
    const uint64_t callId = 0x5001;
    peer().command(R"({"cmd":"send","type":"CnfInvite","fixed":{"chat":")" + kPrivate.toHex() +
                   R"(","first_uid":1002,"value_a":20481,"value_b":0},"entries":[)"
                   R"({"k":3,"t":"str","v":"call-1"},)"
                   R"({"k":2,"t":"str","v":"{\"conf_sbc\":\"sbc.example\",\"conf_did\":\"100\",\"access_code\":\"777\",\"pin\":\"42\"}"},)"
                   R"({"k":44,"t":"u64","v":1},{"k":106,"t":"str","v":"media-key"}]})");
    ASSERT_TRUE(sawHook("new " + std::to_string(callId)));
    const DVL::UserChatID chatId{kPrivate, kAlice};
    const std::string expectedNumber = "chat:" + DVL::toHexString(chatId);
    h.ui().run([&] {
        EXPECT_EQ(manager->calls().size(), 1u);
        EXPECT_TRUE(manager->pendingCalls().empty());
        // Finding the hook line shows at least one announcement; the count rules out a second.
        EXPECT_EQ(std::count(manager->hooks.begin(), manager->hooks.end(), "new " + std::to_string(callId)), 1);
    });
    withCall(callId, [&](PhoneCall& call) {
        const PhoneCallInfo& info = call.info();
        EXPECT_EQ(info.RemoteNumber, expectedNumber);
        EXPECT_EQ(info.RemoteNumber.size(), 5u + 48u);
        EXPECT_EQ(info.RemoteName, h.client().findChat(chatId)->profile().title);
        EXPECT_EQ(info.RemoteUID, 1002u);
        EXPECT_EQ(info.direction, PhoneCallInfo::INCOMING);
        // The fields come from the JSON text in entry 2: conf_sbc, conf_did, access_code and pin
        // end up in sbc, did, ac and text140. The key is entry 106.
        EXPECT_EQ(info.sbc, "sbc.example");
        EXPECT_EQ(info.did, "100");
        EXPECT_EQ(info.ac, "777");
        EXPECT_EQ(info.text140, "42");
        EXPECT_EQ(info.key, "media-key");
        EXPECT_EQ(call.highestStatus(), 2u);
        EXPECT_TRUE(call.has(PhoneCall::chatCall));
        EXPECT_EQ(call.chatId(), chatId);
        call.accept(false);
    });
    const JSON::Object& joined = peer().waitFor(ServicePeer::packet(21));
    EXPECT_EQ(ServicePeer::fixed(joined, "subscribe"), 1u);
    EXPECT_EQ(ServicePeer::fixed(joined, "conference"), callId);
    // That no second subscription follows can only be shown by letting some time pass without one.
    EXPECT_EQ(peer().tryWaitFor(ServicePeer::packet(21), 300), nullptr); // once
    // Joining completes after accept has returned, so the state is polled, and the call is looked
    // up afresh each time instead of keeping a pointer between turns of the UI thread.
    ASSERT_TRUE(support::waitUntil([&] {
        return h.ui().run([&] {
            PhoneCall* call = manager->findCall(callId);
            return call && call->has(PhoneCall::connected) && call->highestStatus() == 3;
        });
    }));

    withCall(callId, [](PhoneCall& call) { call.hungup("", false); });
    const JSON::Object& left = peer().waitFor(ServicePeer::packet(21));
    EXPECT_EQ(ServicePeer::fixed(left, "subscribe"), 0u);
    EXPECT_EQ(ServicePeer::fixed(left, "conference"), callId);
    // The hang-up gave no reason, so the hook line ends after the id.
    ASSERT_TRUE(sawHook("closed " + std::to_string(callId)));
    h.ui().run([&] { EXPECT_TRUE(manager->calls().empty()); });
}

// A chat call the account hung up stays closed while its conference lasts:
// the conference's updates are taken without a new phone call; its end
// closes the chat's record of it, and the next conference rings again.
TEST_F(CallsService, HungUpChatCallStaysClosedWhileItsConferenceLasts)
{
    const uint64_t callId = 0x5011;
    const std::string id = std::to_string(callId);
    const DVL::UserChatID chatId{kPrivate, kAlice};
    // The chat's call, on the UI thread.
    const auto chatCall = [&]() -> const ACallInfo* {
        // Reads the UI's own objects, so callers wrap it in ui().run. Null means that there is no
        // such chat or that it has no call.
        AChat* chat = h.client().findChat(chatId);
        return chat ? chat->call() : nullptr;
    };
    peer().command(conference(callId, "41"));
    ASSERT_TRUE(sawHook("new " + id));
    withCall(callId, [](PhoneCall& call) { call.accept(false); });
    // The join is taken before hanging up, so that the next packet of type 21 is the one that
    // leaves.
    EXPECT_EQ(ServicePeer::fixed(peer().waitFor(ServicePeer::packet(21)), "subscribe"), 1u);
    withCall(callId, [](PhoneCall& call) { call.hungup("", false); });
    EXPECT_EQ(ServicePeer::fixed(peer().waitFor(ServicePeer::packet(21)), "subscribe"), 0u);
    ASSERT_TRUE(sawHook("closed " + id));

    // The conference goes on: its update reaches the chat's call only.
    peer().command(conference(callId, "42"));
    // The first invite had pin 41, so finding 42 proves that the update was handled. Without this
    // wait the checks below could pass simply because it had not arrived yet.
    ASSERT_TRUE(support::waitUntil([&] {
        return h.ui().run([&] {
            const ACallInfo* call = chatCall();
            return call && call->invite().text2.find("42") != std::string::npos;
        });
    }));
    h.ui().run([&] {
        EXPECT_EQ(std::count(manager->hooks.begin(), manager->hooks.end(), "new " + id), 1);
        EXPECT_EQ(manager->findCall(callId), nullptr);
    });

    // Its end closes the record; a new conference in the chat rings.
    peer().command(conference(callId, "", true));
    // The old record has to be gone before the next invite is sent, so that the new conference
    // meets a chat without a call.
    ASSERT_TRUE(support::waitUntil([&] { return h.ui().run([&] { return chatCall() == nullptr; }); }));
    peer().command(conference(callId + 1, "43"));
    ASSERT_TRUE(sawHook("new " + std::to_string(callId + 1)));
    h.ui().run([&] {
        EXPECT_EQ(std::count(manager->hooks.begin(), manager->hooks.end(), "new " + id), 1);
        // The one call left is the new conference's; the one hung up has not come back.
        EXPECT_EQ(manager->calls().size(), 1u);
    });
}

// Calling the chat whose conference the account hung up joins that
// conference again, and its next update starts the placed call.
TEST_F(CallsService, ChatCallHungUpHereIsJoinedAgainByCallingTheChat)
{
    const uint64_t callId = 0x5021;
    const DVL::UserChatID chatId{kPrivate, kAlice};
    peer().command(conference(callId, "41"));
    ASSERT_TRUE(sawHook("new " + std::to_string(callId)));
    withCall(callId, [](PhoneCall& call) { call.accept(false); });
    EXPECT_EQ(ServicePeer::fixed(peer().waitFor(ServicePeer::packet(21)), "subscribe"), 1u);
    withCall(callId, [](PhoneCall& call) { call.hungup("", false); });
    EXPECT_EQ(ServicePeer::fixed(peer().waitFor(ServicePeer::packet(21)), "subscribe"), 0u);
    ASSERT_TRUE(sawHook("closed " + std::to_string(callId)));

    // The number is the chat's address in the form an incoming chat call shows as its
    // RemoteNumber, and it leads the manager to the chat.
    h.ui().run([&] {
        OutCallRequest request;
        request.persona = kAlice;
        request.RemoteNumber = "chat:" + DVL::toHexString(chatId);
        manager->startOutCall(request, 0, "");
    });
    // The third packet of type 21 in this test, after the join and the leave: calling the chat
    // subscribes without waiting for another invite.
    EXPECT_EQ(ServicePeer::fixed(peer().waitFor(ServicePeer::packet(21)), "subscribe"), 1u);
    peer().command(conference(callId, "42"));
    // The placed call stays pending until the update arrives and ties it to the conference's id.
    ASSERT_TRUE(support::waitUntil([&] { return h.ui().run([&] { return manager->pendingCalls().empty(); }); }));
    // The same id first belonged to an incoming call; the flag shows that it now finds the placed
    // one.
    withCall(callId, [](PhoneCall& call) { EXPECT_TRUE(call.has(PhoneCall::outgoing)); });
}

} // namespace
