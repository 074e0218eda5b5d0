// Chat event tasks against the service stand-in: each kind of chat event
// reaches a recording chat in the order the service sent it, received
// messages are acknowledged with the receipt packet, and events of a chat
// the resolver does not know yet wait for it without overtaking.

#include "UIHarness.h"

#include "DVL/UI/ChatModel.h"
#include "DVL/UI/ObjectInfos.h"
#include "DVL/UI/Resolver.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using uitest::Harness;
using uitest::TestClient;
using namespace DVL::UI;

constexpr uint64_t kAlice = 1001;
const char* const kGroup = "0102030405060710AABBCCDDEEFF0011";
const char* const kOther = "1112131415161718AABBCCDDEEFF0011";

TestClient* g_sink = nullptr;
void note(const std::string& what) { g_sink->note(what); }

std::string tagOf(const DVL::UserChatID& id) { return DVL::toHexString(id.chat).substr(0, 2); }

struct RecMessages : ChatMessagesManager
{
    explicit RecMessages(std::string tag) : tag(std::move(tag)) {}
    void receiveMessage(const MessageInfo& m, bool history, bool sync) override
    {
        note(tag + " kind " + std::to_string(m.kind) + " t" + std::to_string(m.time) + " f" + std::to_string(m.flags) +
             " " + std::to_string(m.first) + ">" + std::to_string(m.second) + (history ? " h" : "") + (sync ? " s" : ""));
    }
    void onMDS(uint64_t messageTime, uint64_t statusTime, const std::string&, const std::string&) override
    {
        note(tag + " mds");
    }
    const std::string tag;
};

struct RecChat : AChat
{
    explicit RecChat(const DVL::UserChatID& id) : AChat(id, new RecMessages(tagOf(id))) {}
    void setActive(bool on) override { note(tagOf(id()) + " active " + std::to_string(on)); }
    void onNotification(const DVL::ChatNotification& n) override
    {
        note(tagOf(id()) + " notification from " + std::to_string(n.senderUid));
    }
    void updateMemberJoined(uint64_t uid, uint64_t joined) override
    {
        note(tagOf(id()) + " joined " + std::to_string(uid));
    }
};

struct RecChatsList : BaseChatsList
{
    void touchChat(AChat& chat, uint64_t time) override { note("touch " + tagOf(chat.id()) + " t" + std::to_string(time)); }
};

class RecPersona : public APersona
{
public:
    using APersona::APersona;

protected:
    BaseChatsList* createChatsList() override { return new RecChatsList(); }
};

// Keeps one chat unresolved until the test lets it go.
class HoldingResolver : public Resolver
{
public:
    using Resolver::Resolver;
    AChatInfo* getChatInfo(const DVL::UserChatID& chat, bool onDemand, bool flag) override
    {
        if (chat.chat != s_held)
            return Resolver::getChatInfo(chat, onDemand, flag);
        if (!m_held)
            m_held = makeRef<AChatInfo>(chat);
        return m_held.get();
    }
    AChatInfo* findChatInfo(const DVL::UserChatID& chat) override
    {
        return chat.chat == s_held ? m_held.get() : Resolver::findChatInfo(chat);
    }
    void resolveHeld()
    {
        m_held->setFlags(AObjectInfo::RESOLVED | AObjectInfo::HAS_UI);
        runTasks();
    }
    static ZWT::ChatID s_held;

private:
    RefObj::Ptr<AChatInfo> m_held;
};
ZWT::ChatID HoldingResolver::s_held;

class ChatEvents : public ::testing::Test
{
protected:
    ChatEvents()
        : h([](NetClient& nc) -> Resolver* { return new HoldingResolver(nc); },
            [](NetClient& nc, uint64_t account) { return new RecPersona(nc, account); })
    {
        g_sink = &h.client();
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
    }
    ~ChatEvents() override
    {
        h.close();
        g_sink = nullptr;
        HoldingResolver::s_held = {};
    }

    void connect()
    {
        h.onUI([&](TestClient& c) {
            ConnectionSettings settings = Harness::settings(peer.port());
            settings.deviceText3 = "receipts";
            c.connect(settings, true);
        });
        ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() >= 1; }));
        h.onUI([](TestClient& c) {
            for (const char* hex : {kGroup, kOther})
                c.mainPersona()->chatsList()->addChat(*makeRef<RecChat>(DVL::UserChatID{DVL::parseChatID(hex), kAlice}));
        });
    }

    void send(const std::string& type, const std::string& fixed, const std::string& entries = "", uint32_t flags = 0)
    {
        peer.command(R"({"cmd":"send","type":")" + type + R"(","flags":)" + std::to_string(flags) + R"(,"fixed":{)" +
                     fixed + R"(},"entries":[)" + entries + "]}");
    }
    void sendMessage(const char* chat, uint64_t from, uint64_t sent, uint64_t lastActivity, uint32_t flags = 0)
    {
        send("ChatMessage",
             std::string(R"("chat":")") + chat + R"(","first_uid":)" + std::to_string(from) + R"(,"value_a":)" +
                 std::to_string(sent) + R"(,"value_b":)" + std::to_string(lastActivity),
             R"({"k":15,"t":"str","v":"hi"})", flags);
    }

    std::vector<std::string> notesEndingWith(const std::string& last)
    {
        support::waitUntil([&] {
            auto notes = h.client().notesNow();
            return !notes.empty() && notes.back() == last;
        });
        return h.client().notesNow();
    }

    support::ServicePeer peer;
    Harness h;
};

std::string le64(uint64_t v)
{
    std::string hex;
    char byte[3];
    for (int i = 0; i < 8; ++i, v >>= 8) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(v & 0xFF));
        hex += byte;
    }
    return hex;
}

TEST_F(ChatEvents, EachKindReachesItsChatInOrder)
{
    connect();
    const std::string g = std::string(R"("chat":")") + kGroup + R"(")";
    sendMessage(kGroup, 2002, 100, 100);
    sendMessage(kGroup, 2002, 101, 101, 0x200000); // silent: stored, chat not moved
    sendMessage(kGroup, kAlice, 102, 102);          // own: no receipt
    send("RoomJoin", g + R"(,"uid":3003,"actor":2002,"version":103)");
    send("RoomKick", g + R"(,"uid":3003,"actor":2002,"version":104)");
    send("ShareHistory", g + R"(,"u24":2002,"uid":3003)");
    send("MessageDeliveryStatus", g + R"(,"v16":100,"v24":105)");
    send("NotifyMessage", g + R"(,"first_uid":2002)", R"({"k":15,"t":"str","v":"{\"type\":\"typing\"}"})");
    send("ChatInfo", g + R"(,"subtype":3)");
    send("ChatInfo", g + R"(,"subtype":1)");
    send("ChatInfo", g + R"(,"subtype":2)");
    const std::vector<std::string> expected = {
        "touch 01 t100", "01 kind 3 t100 f0 0>0",
        "01 kind 3 t101 f16 0>0",
        "touch 01 t102", "01 kind 3 t102 f0 0>0",
        "touch 01 t103", "01 kind 1 t103 f0 2002>3003",
        "touch 01 t104", "01 kind 2 t104 f0 3003>2002",
        "01 joined 3003", "touch 01 t0", "01 kind 5 t0 f0 2002>3003",
        "01 mds",
        "01 notification from 2002",
        "01 active 1",
        "01 active 0",
    };
    EXPECT_EQ(notesEndingWith("01 active 0"), expected);

    // The receipts of the two messages from someone else, byte for byte.
    for (uint64_t sent : {100u, 101u}) {
        const JSON::Object& receipt = peer.waitFor([](const JSON::Object& r) {
            return support::ServicePeer::packet(36)(r) && support::ServicePeer::fixed(r, "object_type") == 13;
        });
        EXPECT_EQ(receipt.getString("fixed_hex", ""), "0d000900" "00000000" + le64(sent) + le64(0) + le64(0));
        EXPECT_EQ(receipt.getUInt("reqid", 1), 0u);
        EXPECT_EQ(receipt.getUInt("len", 0), 48u);
    }
}

TEST_F(ChatEvents, UnknownChatWaitsForTheResolverWithoutBeingOvertaken)
{
    HoldingResolver::s_held = DVL::parseChatID(kGroup);
    connect();
    sendMessage(kGroup, 2002, 200, 200);
    sendMessage(kOther, 2002, 201, 201);
    auto queued = [&] {
        size_t n = 0;
        h.net().run([&] { n = h.client().netClient()->mainResolver()->activeTasks(); });
        return n;
    };
    ASSERT_TRUE(support::waitUntil([&] { return queued() == 2; }));
    h.drainUI();
    EXPECT_TRUE(h.client().notesNow().empty());

    h.net().run([&] { static_cast<HoldingResolver*>(h.client().netClient()->mainResolver())->resolveHeld(); });
    EXPECT_EQ(notesEndingWith("11 kind 3 t201 f0 0>0"),
              (std::vector<std::string>{"touch 01 t200", "01 kind 3 t200 f0 0>0", "touch 11 t201",
                                        "11 kind 3 t201 f0 0>0"}));
}

} // namespace
