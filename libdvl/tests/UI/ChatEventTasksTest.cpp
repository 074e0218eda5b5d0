// Chat event tasks against the service stand-in: each kind of chat event
// reaches a recording chat in the order the service sent it, received
// messages are acknowledged with the receipt packet, events of a chat the
// resolver does not know yet wait for it without overtaking, and the
// messages of a request given up while they wait are dropped.

#include "UIHarness.h"

#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/ClientListener.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/AMember.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Handler.h"
#include "Log/Log.h"
#include "Log/Logger.h"
#include "ZWT/KVReader.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

namespace {

using uitest::Harness;
using uitest::TestClient;
using namespace DVL::UI;

constexpr uint64_t kAlice = 1001;
const char* const kGroup = "0102030405060710AABBCCDDEEFF0011";
const char* const kOther = "1112131415161718AABBCCDDEEFF0011";

// Set and cleared on the test's thread, read on the logging thread too.
std::atomic<TestClient*> g_sink{nullptr};
void note(const std::string& what)
{
    if (TestClient* sink = g_sink.load())
        sink->note(what);
}

std::string tagOf(const DVL::UserChatID& id) { return DVL::toHexString(id.chat).substr(0, 2); }

// Notes the chat's hooks; keeps one line per entry that reached its
// message store ("receive kind K t T f F A>B") and per delivery status it
// took ("mds M S").
struct RecChat : AChat
{
    using AChat::AChat;
    void onActiveChanged() override
    {
        note(tagOf(id()) + " active " + std::to_string((flags() & ACTIVE) != 0));
    }
    void onMemberJoinedChanged(AMember* member) override
    {
        note(tagOf(id()) + " joined " + std::to_string(member->uid()));
    }
    AMessage* createMessage(const MessageInfo& info) override
    {
        received.push_back("receive kind " + std::to_string(info.kind) + " t" + std::to_string(info.time) + " f" +
                           std::to_string(info.flags) + " " + std::to_string(info.first) + ">" +
                           std::to_string(info.second));
        return AChat::createMessage(info);
    }
    void onMessageChanged(AMessage* message, bool) override
    {
        if (message->deliveryCode().empty())
            return;
        received.push_back("mds " + std::to_string(message->id()) + " " + std::to_string(message->updateId()));
    }

    std::vector<std::string> received;
};

// A notification reaches the chat's log: noted while the test runs, in its
// place among the other notes (the logger calls handlers on the logging
// thread).
class NotificationNotes : public Log::Handler
{
public:
    NotificationNotes() : Handler("notes")
    {
        setMask(Log::DBG);
        Log::Logger::instance()->setSuppressRepeats(false);
        Log::Logger::addHandler(this);
    }
    ~NotificationNotes() override
    {
        Log::Logger::removeHandler(this);
        Log::Logger::instance()->setSuppressRepeats(true);
    }
    NotificationNotes(const NotificationNotes&) = delete;
    NotificationNotes& operator=(const NotificationNotes&) = delete;

    // "DVL::UI notification from <uid> in chat <chat>"
    void write(uint32_t, const char*, uint32_t, const Utils::EString& message) override
    {
        static const std::string head = "DVL::UI notification from ";
        const std::string text = message.toString();
        if (!g_sink.load() || text.rfind(head, 0) != 0)
            return;
        for (const char* hex : {kGroup, kOther}) {
            const DVL::UserChatID id{DVL::parseChatID(hex), kAlice};
            const std::string tail = " in chat " + id.toLogString();
            if (text.size() > head.size() + tail.size() && text.ends_with(tail))
                note(tagOf(id) + " notification from " +
                     text.substr(head.size(), text.size() - head.size() - tail.size()));
        }
    }
    void release() override {}
};

struct RecChatsList : uitest::TestChatsList
{
    using TestChatsList::TestChatsList;
    void touchChat(AChat* chat, uint64_t time) override { note("touch " + tagOf(chat->id()) + " t" + std::to_string(time)); }
};

class RecPersona : public APersona
{
public:
    using APersona::APersona;

protected:
    BaseChatsList* createChatsList() override { return new RecChatsList(netClient()); }
};

// Knows every user and chat at once, except the held chat: its info waits
// for a resolve request that the test answers.
class HoldingResolver : public Resolver
{
public:
    using Resolver::Resolver;

    ANetUserInfo* createUserInfo(uint64_t uid, const DVL::RosterContactInfo*) override
    {
        auto* user = new ANetUserInfo(uid);
        user->setFlagBits(AObjectInfo::RESOLVED);
        return user;
    }
    AGuestInfo* createGuestInfo(AChatInfo& chat, uint64_t guestId) override
    {
        auto* guest = new AGuestInfo(chat.chat(), guestId);
        guest->setFlagBits(AObjectInfo::RESOLVED);
        return guest;
    }
    AChatInfo* createChatInfo(const DVL::UserChatID& chat) override
    {
        auto* info = new AChatInfo(chat, chat.chat.kind() + 1);
        if (chat.chat != s_held)
            info->setFlagBits(AObjectInfo::RESOLVED | AChatInfo::LOADED);
        return info;
    }
    bool startResolveRequest() override
    {
        ++requests;
        return true;
    }
    void cancelResolveRequest() override {}
    bool updateUserInfo(uint64_t, ZWT::KVReader&, bool, bool) override { return false; }

    // The answer to the pending request: the held chat is described.
    void resolveHeld()
    {
        findChatInfo(DVL::UserChatID{s_held, kAlice})->setFlagBits(AChatInfo::LOADED);
        onResolved();
    }

    std::atomic<int> requests{0};
    static ZWT::ChatID s_held;
};
ZWT::ChatID HoldingResolver::s_held;

// The line of each call that reached a chat's message store, in order.
std::vector<std::string> storeCalls(Harness& h, const char* hex)
{
    std::vector<std::string> calls;
    h.onUI([&](TestClient& c) {
        if (AChat* chat = c.findChat(DVL::UserChatID{DVL::parseChatID(hex), kAlice}))
            calls = static_cast<RecChat*>(chat)->received;
    });
    return calls;
}

TestClient::ModelFactories recordingModel()
{
    TestClient::ModelFactories models;
    models.persona = [](NetClient& nc, uint64_t account) { return new RecPersona(nc, account); };
    return models;
}

class ChatEvents : public ::testing::Test
{
protected:
    ChatEvents()
        : h([](NetClient& nc) -> Resolver* { return new HoldingResolver(nc); }, recordingModel())
    {
        g_sink.store(&h.client());
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
    }
    ~ChatEvents() override
    {
        h.close();
        g_sink.store(nullptr);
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
            for (const char* hex : {kGroup, kOther}) {
                const DVL::UserChatID id{DVL::parseChatID(hex), kAlice};
                RefObj::Ptr<AChatInfo> info(new AChatInfo(id, id.chat.kind() + 1));
                // A member whose history reaches back further than any
                // shared history the test sends.
                info->setFlagBits(AObjectInfo::RESOLVED);
                info->addMember(3003, 50, true);
                auto chat = makeRef<RecChat>(info.get(), c.mainPersona());
                chat->initMembers();
                c.mainPersona()->chatsList()->registerChat(chat.get());
            }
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

    // A request whose status and messages reach notes ("status S",
    // "callback NAME tT CHAT").
    uint32_t registerRequest(const std::string& name)
    {
        uint32_t number = 0;
        h.onUI([&](TestClient& c) {
            number = c.netClient()->addProgressCallWithMessages(
                0, [](const DVL::ProgressStatus& s) { note("status " + std::to_string(s.status)); },
                [name](const MessageInfo& m) {
                    note("callback " + name + " t" + std::to_string(m.time) + " " + tagOf(m.chatId));
                });
        });
        return number;
    }
    // A message from 2002 as the core reports it: live (request 0) or of
    // that request's answer.
    void injectMessage(const char* chat, uint64_t sent, uint32_t request)
    {
        RefObj::Ptr<DVL::ChatMessage> m(new DVL::ChatMessage());
        m->chat = {DVL::parseChatID(chat), kAlice};
        m->senderUid = 2002;
        m->valueA = m->valueB = sent;
        m->value1 = request;
        h.net().run([&] { h.client().netClient()->core()->impl().listener().dvlChatMessage(0, *m); });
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
    NotificationNotes notifications;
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
    send("MessageDeliveryStatus", g + R"(,"v16":100,"v24":105)", R"({"k":69,"t":"str","v":"delivered"})");
    send("NotifyMessage", g + R"(,"first_uid":2002)", R"({"k":15,"t":"str","v":"{\"type\":\"typing\"}"})");
    send("ChatInfo", g + R"(,"subtype":3)");
    send("ChatInfo", g + R"(,"subtype":1)");
    send("ChatInfo", g + R"(,"subtype":2)");
    // The silent message moves nothing; the chats list and the chat's own
    // operations in order, then what reached its message store in order.
    // The resolver's copies of the chat info reach the list too, each
    // touching the chat with its last activity first: the first copy (0),
    // then those after the join and the kick, which took 3003 out again, so
    // that the shared history finds no member to move.
    EXPECT_EQ(notesEndingWith("01 active 0"),
              (std::vector<std::string>{"touch 01 t0", "touch 01 t100", "touch 01 t102", "touch 01 t103",
                                        "touch 01 t103", "touch 01 t104", "touch 01 t104", "touch 01 t0",
                                        "01 notification from 2002", "01 active 1", "01 active 0"}));
    EXPECT_EQ(storeCalls(h, kGroup),
              (std::vector<std::string>{"receive kind 3 t100 f0 0>0", "receive kind 3 t101 f16 0>0",
                                        "receive kind 3 t102 f0 0>0", "receive kind 1 t103 f0 2002>3003",
                                        "receive kind 2 t104 f0 3003>2002", "receive kind 5 t0 f0 2002>3003",
                                        "mds 100 105"}));
    EXPECT_TRUE(storeCalls(h, kOther).empty());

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
    auto* resolver = static_cast<HoldingResolver*>(h.client().netClient()->mainResolver());
    // One request asks for the held chat; both messages wait behind it.
    ASSERT_TRUE(support::waitUntil([&] {
        return h.net().run([&] { return resolver->requests.load() == 1 && resolver->activeTasks() >= 2; });
    }));
    h.drainUI();
    EXPECT_TRUE(h.client().notesNow().empty());
    EXPECT_TRUE(storeCalls(h, kOther).empty());

    h.net().run([&] { resolver->resolveHeld(); });
    // Each chat's info copy (last activity 0) reaches the list before the
    // message that waited for it.
    EXPECT_EQ(notesEndingWith("touch 11 t201"),
              (std::vector<std::string>{"touch 01 t0", "touch 01 t200", "touch 11 t0", "touch 11 t201"}));
    EXPECT_EQ(storeCalls(h, kGroup), std::vector<std::string>{"receive kind 3 t200 f0 0>0"});
    EXPECT_EQ(storeCalls(h, kOther), std::vector<std::string>{"receive kind 3 t201 f0 0>0"});
    EXPECT_EQ(resolver->requests.load(), 1);
}

// A request's status and the messages of its answer reach their callbacks
// after every notification queued before them; once the status has taken
// the callbacks, a late message of that request is a live one.
TEST_F(ChatEvents, RequestCallbacksKeepTheirPlaceInTheQueue)
{
    HoldingResolver::s_held = DVL::parseChatID(kGroup);
    connect();
    const uint32_t number = registerRequest("page");
    injectMessage(kGroup, 300, 0);
    injectMessage(kOther, 301, number);
    h.net().run([&] {
        DVL::ProgressStatus ok;
        ok.status = DVL::ProgressStatus::SUCCESS;
        h.client().netClient()->core()->impl().listener().dvlOnRequestProgress(0, number, ok);
    });
    auto* resolver = static_cast<HoldingResolver*>(h.client().netClient()->mainResolver());
    ASSERT_TRUE(support::waitUntil([&] { return h.net().run([&] { return resolver->activeTasks() >= 3; }); }));
    h.drainUI();
    EXPECT_TRUE(h.client().notesNow().empty());

    h.net().run([&] { resolver->resolveHeld(); });
    const std::string status = "status " + std::to_string(DVL::ProgressStatus::SUCCESS);
    EXPECT_EQ(notesEndingWith(status), (std::vector<std::string>{"touch 01 t0", "touch 01 t300", "touch 11 t0",
                                                                 "callback page t301 11", status}));
    EXPECT_TRUE(storeCalls(h, kOther).empty());

    injectMessage(kOther, 302, number);
    EXPECT_EQ(notesEndingWith("touch 11 t302").back(), "touch 11 t302");
    EXPECT_EQ(storeCalls(h, kOther), std::vector<std::string>{"receive kind 3 t302 f0 0>0"});
}

// A request given up while messages of its answer wait in the queue (behind
// a chat the resolver does not know yet): those reach neither its callback
// nor their chat, where they would be taken for live ones. The messages of
// another request and the live ones around them go their ways.
TEST_F(ChatEvents, MessagesOfARequestGivenUpWhileTheyWaitAreDropped)
{
    HoldingResolver::s_held = DVL::parseChatID(kGroup);
    connect();
    const uint32_t givenUp = registerRequest("given-up"), kept = registerRequest("kept");
    injectMessage(kGroup, 400, 0);
    injectMessage(kOther, 401, givenUp);
    injectMessage(kOther, 402, kept);
    injectMessage(kOther, 403, givenUp);
    auto* resolver = static_cast<HoldingResolver*>(h.client().netClient()->mainResolver());
    ASSERT_TRUE(support::waitUntil([&] { return h.net().run([&] { return resolver->activeTasks() >= 4; }); }));
    h.onUI([&](TestClient& c) { c.netClient()->giveUpRequest(givenUp); });
    // Posted after the give-up's network step.
    h.net().run([&] { resolver->resolveHeld(); });
    injectMessage(kOther, 404, 0);
    EXPECT_EQ(notesEndingWith("touch 11 t404"),
              (std::vector<std::string>{"touch 01 t0", "touch 01 t400", "touch 11 t0", "callback kept t402 11",
                                        "touch 11 t404"}));
    EXPECT_EQ(storeCalls(h, kOther), std::vector<std::string>{"receive kind 3 t404 f0 0>0"});
}

} // namespace
