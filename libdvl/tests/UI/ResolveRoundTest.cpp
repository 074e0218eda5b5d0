// The default resolver's round against the service stand-in: unknown users,
// a chat and its guest asked in one request, a second round only after the
// first answer, the waiting tasks run in arrival order and the infos copied
// to the UI resolved; answers of a cancelled request ignored; and how a
// resolve record updates an info that is already there (version gating).

#include "UIHarness.h"

#include "DVL/UI/Resolver/AGuestInfo.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Resolver/DefaultResolver.h"
#include "DVL/UI/Client/ModelFwd.h"
#include "DVL/UI/Resolver/ResolveRecords.h"
#include "DVL/UI/Resolver/SessionTasks.h"
#include "JSON/Array.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/ServicePeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

using DVL::UI::AChatInfo;
using DVL::UI::AObjectInfo;
using DVL::UI::DefaultResolver;
using DVL::UI::NetClient;
using DVL::UI::Resolver;
using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;
using Ids = std::vector<std::string>;

constexpr uint64_t kMe = 1001;
const DVL::UserChatID kTeam{ZWT::ChatID(0x1000000000000001u, 0x77), kMe};

// A task that waits for one user or one chat (or nothing) and notes its run.
class Waiter : public DVL::UI::ResolvTask
{
public:
    Waiter(std::mutex& mutex, Ids& ran, std::string id, uint64_t user = 0, const DVL::UserChatID* chat = nullptr)
        : m_mutex(mutex), m_ran(ran), m_id(std::move(id)), m_user(user), m_chat(chat ? *chat : DVL::UserChatID{})
    {
    }
    void requestObjects(Resolver* resolver) override
    {
        if (m_user != 0)
            m_info = resolver->getUser(m_user);
        else if (!m_chat.chat.isZero())
            m_info = resolver->getChatInfo(m_chat, 0, false);
    }
    bool isReady(Resolver*) override { return !m_info || m_info->isResolved(); }
    void io_exec(NetClient*, Resolver*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ran.push_back(m_id);
    }
    std::string name() const override { return "Waiter " + m_id; }

private:
    std::mutex& m_mutex;
    Ids& m_ran;
    const std::string m_id;
    const uint64_t m_user;
    const DVL::UserChatID m_chat;
    AObjectInfo* m_info = nullptr; // held by the resolver
};

class ResolveRound : public ::testing::Test
{
protected:
    ResolveRound()
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        for (const char* user : {R"({"cmd":"directory_user","uid":2002,"name":"Bob"})",
                                 R"({"cmd":"directory_user","uid":2003,"name":"Cy"})",
                                 R"({"cmd":"directory_user","uid":2004,"name":"Dee"})"})
            peer.command(user);
        peer.command(R"({"cmd":"directory_chat","chat":")" + kTeam.chat.toHex() +
                     R"(","title":"Team","version":3,"members":[1001,2004],"guests":[{"id":2305,"name":"Gina"}]})");
    }

    void connect()
    {
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer.port()), true); });
        ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));
    }

    template <class Fn>
    auto onNet(Fn fn)
    {
        return h.net().run([&] { return fn(*static_cast<DefaultResolver*>(h.client().netClient()->mainResolver())); });
    }

    struct Arrival
    {
        std::string id;
        uint64_t user = 0;
        const DVL::UserChatID* chat = nullptr;
    };
    // The notifications of one read from the network: posted in one step.
    void post(const std::vector<Arrival>& arrivals)
    {
        onNet([&](DefaultResolver& r) {
            for (const Arrival& a : arrivals)
                r.postTask(new Waiter(mutex, ran, a.id, a.user, a.chat));
            return 0;
        });
    }

    Ids ranSoFar()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }

    static std::vector<uint64_t> numbers(const JSON::Object& record, const char* name)
    {
        std::vector<uint64_t> out;
        for (const JSON::Entry* item : record.safeArray(name).elements())
            if (item->type() != JSON::TypeObject && item->type() != JSON::TypeArray)
                out.push_back(std::stoull(static_cast<const JSON::Value*>(item)->text()));
        return out;
    }

    std::mutex mutex;
    Ids ran;
    ServicePeer peer;
    Harness h;
};

TEST_F(ResolveRound, UnknownUsersChatAndGuestsOneRequestPerRound)
{
    connect();
    // The users list asks for the own user once the persona is ready.
    EXPECT_EQ(numbers(peer.waitFor(ServicePeer::event("resolve")), "users"), std::vector<uint64_t>{kMe});
    peer.command(R"({"cmd":"resolve_stats","reset":true})");
    post({{"bob", 2002}, {"team", 0, &kTeam}, {"cy", 2003}, {"plain"}});
    ASSERT_TRUE(support::waitUntil([&] { return ranSoFar().size() == 4; }));
    EXPECT_EQ(ranSoFar(), (Ids{"bob", "team", "cy", "plain"}));

    // Round one: every unknown user and the chat; the chat's unknown member
    // only becomes known with the answer, so it has a round of its own.
    const JSON::Object& first = peer.waitFor(ServicePeer::event("resolve"));
    EXPECT_EQ(numbers(first, "users"), (std::vector<uint64_t>{2002, 2003}));
    EXPECT_EQ(first.safeArray("chats").size(), 1u);
    EXPECT_EQ(first.getUInt64("user_count", 0), 2u);
    EXPECT_EQ(first.getUInt64("chat_count", 0), 1u);
    const JSON::Object& second = peer.waitFor(ServicePeer::event("resolve"));
    EXPECT_EQ(numbers(second, "users"), std::vector<uint64_t>{2004});
    EXPECT_EQ(second.safeArray("chats").size(), 0u);
    EXPECT_EQ(peer.command(R"({"cmd":"resolve_stats"})").getUInt64("requests", 0), 2u);

    // The infos are resolved, released and copied to the UI.
    const std::string state = onNet([](DefaultResolver& r) {
        std::string out;
        for (uint64_t uid : {2002, 2003, 2004}) {
            AObjectInfo* user = r.findUser(uid);
            out += std::to_string(user ? user->flags() & 0x7 : 99) + " ";
        }
        AChatInfo* team = r.findChatInfo(kTeam);
        out += std::to_string(team->flags() & 0x107) + " " + team->profile().title + " " +
               std::to_string(team->version()) + " ";
        DVL::UI::AGuestInfo* guest = team->findGuest(2305);
        out += guest ? std::to_string(guest->flags() & 0x3) + " " + guest->firstText() : "no guest";
        return out + " " + std::to_string(r.unresolvedUsers().size() + r.unresolvedChats().size());
    });
    EXPECT_EQ(state, "7 7 7 263 Team 3 3 Gina 0");
    std::string name;
    ASSERT_TRUE(support::waitUntil([&] {
        h.onUI([&](TestClient& c) {
            DVL::UI::AUsersList* users = c.netClient()->findUsersList(0, kMe);
            DVL::UI::AUser* user = users ? users->findOrCreateUser(2002, DVL::UI::AUsersList::Existing) : nullptr;
            DVL::UI::AUserInfo* info = user ? user->info() : nullptr;
            name = info && info->isResolved() ? info->profile().name : "";
        });
        return name == "Bob";
    }));
}

// An answer or a failure of a request that was cancelled while out changes
// nothing: no info is resolved, no failure counted, no task run.
struct Cancelled
{
    const char* name;
    const char* rule;    // how the stand-in answers, late
    const char* ignored; // the resolver's log line
};

void PrintTo(const Cancelled& c, std::ostream* out) { *out << c.name; }

class CancelledRound : public ResolveRound, public ::testing::WithParamInterface<Cancelled>
{
};

TEST_P(CancelledRound, LateAnswerIsIgnored)
{
    connect();
    // The answer is held until the request has been cancelled.
    peer.command(std::string(R"({"cmd":"rule","match":{"type":"ResolveRequest"},"withhold":true,"count":1)") +
                 GetParam().rule + "}");
    support::LogCapture log(Log::DBG | Log::FLT);
    post({{"bob", 2002}});
    peer.waitFor(ServicePeer::event("withheld"));
    const uint32_t number = onNet([](DefaultResolver& r) {
        const uint32_t pending = r.pendingRequest();
        r.cancelResolveRequest();
        return pending;
    });
    ASSERT_NE(number, 0u);
    peer.command(R"({"cmd":"release","reqid":)" + std::to_string(number) + "}");
    const std::string line = std::string(GetParam().ignored) + " " + std::to_string(number) + " (pending 0)";
    ASSERT_TRUE(support::waitUntil([&] { return !log.matching(line).empty(); }));
    const std::string state = onNet([](DefaultResolver& r) {
        return std::to_string(r.findUser(2002)->flags() & 0x1) + " " + std::to_string(r.failureCount()) + " " +
               std::to_string(r.activeTasks() > 0);
    });
    EXPECT_EQ(state, "0 0 1");
    EXPECT_TRUE(ranSoFar().empty());
    EXPECT_TRUE(log.matching("failed code").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CancelledRound,
    ::testing::Values(Cancelled{"Answer", "", "DVL::UI::ZWTResolveRequest::onOk ignored request"},
                      Cancelled{"Error", R"(,"error":{"code":5,"text":"busy"})",
                                "DVL::UI::ZWTResolveRequest::onError ignored request"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- version gating: a record applied to a chat info at version 5

struct Gate
{
    const char* name;
    uint64_t version;
    bool empty;       // the record held only its chat id
    bool onDemand;    // the info was created on demand
    uint64_t member7; // member 7's read mark in the record
    // expected afterwards
    const char* title;
    uint64_t mark7;
    uint32_t userFlags;
    uint32_t globalFlags;
    uint32_t flags; // resolved 0x1, UI in step 0x4, loaded 0x100
};

void PrintTo(const Gate& g, std::ostream* out) { *out << g.name; }

class VersionGate : public ::testing::TestWithParam<Gate>
{
};

TEST_P(VersionGate, RecordAppliedByVersion)
{
    const Gate& g = GetParam();
    Harness h;
    const std::string result = h.net().run([&] {
        RefObj::Ptr<DefaultResolver> r(new DefaultResolver(*h.client().netClient()));
        // The members are known users: only the record decides.
        for (uint64_t uid : {uint64_t(7), kMe})
            r->getUser(uid)->setFlagBits(AObjectInfo::RESOLVED);
        RefObj::Ptr<DVL::UI::ZWTChatInfo> info(new DVL::UI::ZWTChatInfo(kTeam));
        AChatInfo::Record old;
        old.chat = kTeam;
        old.version = 5;
        old.profile.title = "Old";
        old.members[7] = {10, 10, 0};
        info->assignRecord(old);
        if (g.onDemand)
            info->markOnDemand();
        info->setFlagBits(AObjectInfo::UI_IN_STEP);

        AChatInfo::Record record;
        record.chat = kTeam;
        record.version = g.version;
        record.profile.title = "New";
        record.userFlags = 0x3;
        record.globalFlags = 0x10;
        record.members[7] = {g.member7, g.member7, 0};
        record.members[kMe] = {30, 30, 0};
        if (g.empty) {
            record = AChatInfo::Record();
            record.chat = kTeam;
            record.appFlags = DVL::UI::kRecordEmpty;
        }
        info->update(record, r.get(), 0);
        std::string out = info->profile().title + " " + std::to_string(info->members().at(7).mrsValue) + " " +
                          std::to_string(info->record().userFlags) + " " + std::to_string(info->record().globalFlags) +
                          " " + std::to_string(info->flags() & 0x107);
        r->reset();
        return out;
    });
    EXPECT_EQ(result, std::string(g.title) + " " + std::to_string(g.mark7) + " " + std::to_string(g.userFlags) +
                          " " + std::to_string(g.globalFlags) + " " + std::to_string(g.flags));
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionGate,
    ::testing::Values(
        // A newer version replaces everything.
        Gate{"Newer", 6, false, false, 20, "New", 20, 0x3, 0x10, 0x101},
        // Not newer: flags and read marks only; marks only move forward.
        Gate{"Same", 5, false, false, 20, "Old", 20, 0x3, 0x10, 0x101},
        Gate{"OlderMarkBehind", 4, false, false, 5, "Old", 10, 0x3, 0x10, 0x101},
        // Only a chat id: loaded, nothing taken, the UI's copy still current.
        Gate{"Empty", 9, true, false, 0, "Old", 10, 0, 0, 0x105},
        // Created on demand: the on-demand bit survives the new flags.
        Gate{"OnDemand", 6, false, true, 20, "New", 20, 0x3, 0x11, 0x101}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The unlock task: a chat's known members and its guests are released with
// it (a member without a user info is logged and skipped); a dropped task
// still releases a resolved info; its names.
TEST(UnlockObject, ReleasesChatWithMembersAndGuests)
{
    Harness h;
    support::LogCapture log(Log::PNC);
    const std::string result = h.net().run([&] {
        RefObj::Ptr<DefaultResolver> r(new DefaultResolver(*h.client().netClient()));
        AObjectInfo* member = r->getUser(7);
        member->setFlagBits(AObjectInfo::RESOLVED);
        RefObj::Ptr<DVL::UI::ZWTChatInfo> chat(new DVL::UI::ZWTChatInfo(kTeam));
        AChatInfo::Record record;
        record.chat = kTeam;
        record.members[7] = {};
        record.members[8] = {};
        chat->assignRecord(record);
        RefObj::Ptr<DVL::UI::AGuestInfo> guest(new DVL::UI::AGuestInfo(kTeam, 0x901));
        chat->addGuest(*guest);
        chat->setFlagBits(AObjectInfo::RESOLVED);

        RefObj::Ptr<DVL::UI::UnlockObjectTask> task(new DVL::UI::UnlockObjectTask(chat.get()));
        std::string out = task->name() + "; " + std::to_string(task->isReady(r.get()));
        task->io_exec(h.client().netClient(), r.get());
        out += " " + std::to_string(member->isUnlocked()) + std::to_string(guest->isUnlocked()) +
               std::to_string(chat->isUnlocked());

        AObjectInfo* waiting = r->getUser(9);
        RefObj::Ptr<DVL::UI::UnlockObjectTask> dropped(new DVL::UI::UnlockObjectTask(waiting));
        out += "; " + dropped->name() + " " + std::to_string(dropped->isReady(r.get()));
        dropped->onDropped();
        out += std::to_string(waiting->isUnlocked());
        waiting->setFlagBits(AObjectInfo::RESOLVED);
        dropped->onDropped();
        out += std::to_string(waiting->isUnlocked());
        r->reset();
        return out;
    });
    EXPECT_EQ(result, "UlockObject for chat " + kTeam.toLogString() + "; 1 111; UlockObject for user 9 001");
    EXPECT_THAT(log.messagesAt("PNC"), ::testing::Contains("Chat member 8 not found for chat" + kTeam.toLogString()));
}
