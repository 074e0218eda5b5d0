// The resolver's task cycle on real NET and UI threads, logged in to the
// service stand-in: arrival order, tasks parked while locked, one resolve
// request per round, a throwing task isolated, failed rounds retried and
// the session closed after the last, the stuck queue, request statuses
// behind earlier notifications; and the debug dump's text.

#include "UIHarness.h"

#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/ClientListener.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Resolver/RequestTrackerTask.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using DVL::UI::AObjectInfo;
using DVL::UI::NetClient;
using DVL::UI::Resolver;
using DVL::UI::ResolvTask;
using uitest::Harness;
using uitest::TestClient;

// User ids from here on are unknown until a resolve answer describes them.
constexpr uint64_t kUnknown = 900000;

// What the tasks did, in order, on either thread.
struct Journal
{
    void add(std::vector<std::string>& to, const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        to.push_back(what);
    }
    std::vector<std::string> read(const std::vector<std::string>& from)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return from;
    }

    std::mutex mutex;
    std::vector<std::string> net, ui, dropped;
};

// A task that waits for one user to be resolved (or for nothing), and may
// throw in its network step.
class Probe : public ResolvTask
{
public:
    Probe(Journal& journal, std::string id, uint64_t needs = 0, bool throws = false)
        : m_journal(journal), m_id(std::move(id)), m_needs(needs), m_throws(throws)
    {
    }

    void requestObjects(Resolver* resolver) override
    {
        if (m_needs != 0)
            m_user = resolver->getUser(m_needs);
    }
    bool isReady(Resolver*) override { return m_blocked ? false : !m_user || (m_user->flags() & AObjectInfo::RESOLVED); }
    void io_exec(NetClient* netClient, Resolver* resolver) override
    {
        m_journal.add(m_journal.net, m_id);
        if (m_throws)
            throw std::runtime_error("boom " + m_id);
        ResolvTask::io_exec(netClient, resolver);
    }
    void ui_exec(NetClient*, uint64_t) override { m_journal.add(m_journal.ui, m_id); }
    void onDropped() override { m_journal.add(m_journal.dropped, m_id); }
    std::string name() const override { return "Probe " + m_id; }

    // Never ready, whatever is resolved.
    Probe* blocked()
    {
        m_blocked = true;
        return this;
    }

private:
    Journal& m_journal;
    const std::string m_id;
    const uint64_t m_needs;
    const bool m_throws;
    bool m_blocked = false;
    DVL::UI::AUserInfo* m_user = nullptr; // held by the resolver's map
};

// Sends no packet: records each round's unresolved user ids; the test
// answers them. Everything on the NET thread.
class ScriptedResolver : public Resolver
{
public:
    explicit ScriptedResolver(NetClient& nc) : Resolver(nc) {}

    DVL::UI::ANetUserInfo* createUserInfo(uint64_t uid, const DVL::RosterContactInfo*) override
    {
        return resolvedUnless(new DVL::UI::ANetUserInfo(uid), uid >= kUnknown);
    }
    DVL::UI::AGuestInfo* createGuestInfo(DVL::UI::AChatInfo& chat, uint64_t guestId) override
    {
        return resolvedUnless(new DVL::UI::AGuestInfo(chat.chat(), guestId), false);
    }
    DVL::UI::AChatInfo* createChatInfo(const DVL::UserChatID& chat) override
    {
        return resolvedUnless(new DVL::UI::AChatInfo(chat, chat.chat.kind() + 1), chat.chat.second() >= kUnknown);
    }
    // The round: user ids, then the second halves of the chat ids.
    bool startResolveRequest() override
    {
        std::vector<uint64_t> ids;
        for (auto* user = unresolvedUsers().first(); user; user = DVL::UI::ResolveList<DVL::UI::ANetUserInfo>::next(user))
            ids.push_back(user->uid());
        for (auto* chat = unresolvedChats().first(); chat; chat = DVL::UI::ResolveList<DVL::UI::AChatInfo>::next(chat))
            ids.push_back(chat->chat().chat.second());
        if (ids.empty())
            return false;
        rounds.push_back(ids);
        return true;
    }
    void cancelResolveRequest() override {}
    bool updateUserInfo(uint64_t, ZWT::KVReader&, bool, bool) override { return false; }

    // The answer to the last round: describes everything asked, or nothing.
    void answer(bool describe)
    {
        auto describeAll = [](auto& list) {
            for (auto* info = list.first(); info; info = std::remove_reference_t<decltype(list)>::next(info))
                ScriptedResolver::describe(*info);
        };
        if (describe) {
            describeAll(unresolvedUsers());
            describeAll(unresolvedChats());
        }
        onResolved();
    }

    std::vector<std::vector<uint64_t>> rounds;

private:
    template <class Info>
    static Info* resolvedUnless(Info* info, bool unknown)
    {
        if (!unknown)
            describe(*info);
        return info;
    }
    // As an answer describes an info: a chat's data counts as loaded too.
    static void describe(AObjectInfo& info)
    {
        info.setFlagBits(AObjectInfo::RESOLVED | (info.type() == AObjectInfo::CHAT ? DVL::UI::AChatInfo::LOADED : 0));
    }
};

// A task that waits for a run of users; its UI step records how many user
// infos the UI's users list had applied by then.
class UsersProbe : public ResolvTask
{
public:
    UsersProbe(Journal& journal, uint64_t first, uint32_t count) : m_journal(journal), m_first(first), m_count(count) {}

    void requestObjects(Resolver* resolver) override
    {
        for (uint32_t i = 0; i < m_count; ++i)
            m_users.push_back(resolver->getUser(m_first + i));
    }
    bool isReady(Resolver*) override
    {
        for (const DVL::UI::AUserInfo* user : m_users)
            if (!user->isResolved())
                return false;
        return true;
    }
    void ui_exec(NetClient* netClient, uint64_t owner) override
    {
        auto* list = static_cast<uitest::TestUsersList*>(netClient->findUsersList(0, owner));
        m_journal.add(m_journal.ui, std::to_string(list->infoSyncs.load()));
    }
    std::string name() const override { return "UsersProbe " + std::to_string(m_first); }

private:
    Journal& m_journal;
    const uint64_t m_first;
    const uint32_t m_count;
    std::vector<DVL::UI::AUserInfo*> m_users; // held by the resolver's map
};

class ResolverCycle : public ::testing::Test
{
protected:
    ResolverCycle()
        : h([](NetClient& nc) {
              auto* resolver = new ScriptedResolver(nc);
              resolver->setTimings({3, 20});
              return resolver;
          })
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
    }

    void connect(bool waitReady = true)
    {
        h.onUI([&](TestClient& c) {
            // A session the resolver ends stays ended while the test looks.
            DVL::UI::ClientTimings timings;
            timings.reconnectFirstMs = 600000;
            c.setTimings(timings);
            c.connect(Harness::settings(peer.port()), true);
        });
        if (waitReady) {
            ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));
        }
    }

    // Runs fn on the NET thread with the main resolver.
    template <class Fn>
    auto onNet(Fn fn)
    {
        return h.net().run([&] { return fn(*static_cast<ScriptedResolver*>(h.client().netClient()->mainResolver())); });
    }

    size_t rounds()
    {
        return onNet([](ScriptedResolver& r) { return r.rounds.size(); });
    }

    bool waitForUI(size_t count)
    {
        return support::waitUntil([&] { return journal.read(journal.ui).size() >= count; });
    }

    using Ids = std::vector<std::string>;

    Journal journal;
    support::ServicePeer peer;
    Harness h;
};

TEST_F(ResolverCycle, ParkedWhileLockedThenRunInArrivalOrderWithOneRequestPerRound)
{
    support::LogCapture log(Log::DBG);
    onNet([&](ScriptedResolver& r) {
        r.postTask(new Probe(journal, "a"));
        r.postTask(new Probe(journal, "b", kUnknown + 1));
        r.postTask(new Probe(journal, "c", kUnknown + 2));
        r.postTask(new Probe(journal, "d"));
        EXPECT_EQ(r.queuedTasks(), 4u);
        EXPECT_EQ(r.activeTasks(), 0u);
        return 0;
    });
    // The client's own ready step is queued behind them: it waits too.
    connect(false);
    ASSERT_TRUE(support::waitUntil([&] { return rounds() == 1; }));
    ASSERT_TRUE(waitForUI(1));
    // b and c wait for their users, asked together in one request; d
    // behind them waits too.
    onNet([&](ScriptedResolver& r) {
        EXPECT_EQ(r.rounds[0], (std::vector<uint64_t>{kUnknown + 1, kUnknown + 2}));
        // Work arriving while the request is out starts nothing.
        r.postTask(new Probe(journal, "e"));
        return 0;
    });
    h.drainUI();
    EXPECT_EQ(journal.read(journal.ui), Ids{"a"});
    EXPECT_EQ(h.client().readyCount.load(), 0);

    onNet([](ScriptedResolver& r) {
        r.answer(true);
        return 0;
    });
    ASSERT_TRUE(waitForUI(5));
    EXPECT_EQ(journal.read(journal.ui), (Ids{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(journal.read(journal.net), (Ids{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(rounds(), 1u);
    EXPECT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));
    // The head's run was the only one that stopped at a waiting task: the
    // release of b's user, queued ahead of b.
    EXPECT_EQ(log.matching("remain first not ready task UlockObject for user 900001").size(), 1u);
    EXPECT_TRUE(log.matching("remain first not ready task Probe d").empty());
}

TEST_F(ResolverCycle, ThrowingTaskIsLoggedAndTheQueueGoesOn)
{
    connect();
    support::LogCapture log(Log::PNC);
    onNet([&](ScriptedResolver& r) {
        r.addTask(new Probe(journal, "x", 0, true));
        r.addTask(new Probe(journal, "y"));
        return 0;
    });
    ASSERT_TRUE(waitForUI(1));
    EXPECT_EQ(journal.read(journal.net), (Ids{"x", "y"}));
    EXPECT_EQ(journal.read(journal.ui), Ids{"y"});
    EXPECT_EQ(log.matching("error in ResolvTask [Probe x]: boom x").size(), 1u);
}

struct Rounds
{
    const char* name;
    const char* answers; // per round: 'y' describes the users, 'n' nobody
    bool closed;         // the session ends
};

void PrintTo(const Rounds& rounds, std::ostream* out) { *out << rounds.name; }

class ResolverRounds : public ResolverCycle, public ::testing::WithParamInterface<Rounds>
{
};

// Failed rounds are tried again after the retry delay; the last allowed
// failure ends the session with the error, a success resets the count.
TEST_P(ResolverRounds, FailuresRetryUntilTheLimit)
{
    const Rounds& param = GetParam();
    connect();
    support::LogCapture log(Log::PNC | Log::FLT | Log::DBG);
    onNet([&](ScriptedResolver& r) {
        r.addTask(new Probe(journal, "p", kUnknown + 7));
        return 0;
    });
    const std::string answers = param.answers;
    for (size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(support::waitUntil([&] { return rounds() == i + 1; })) << "round " << i;
        onNet([&](ScriptedResolver& r) {
            r.answer(answers[i] == 'y');
            return 0;
        });
    }
    if (param.closed) {
        ASSERT_TRUE(support::waitUntil([&] { return h.client().errors.load() == 1; }));
        ASSERT_TRUE(support::waitUntil([&] { return h.client().lastState.load() == 0; }));
        EXPECT_EQ(log.matching("failed code 1 [Zero objects was resolved] (client connected: YES)").size(), 3u);
        EXPECT_EQ(journal.read(journal.dropped), Ids{"p"});
    } else {
        ASSERT_TRUE(waitForUI(1));
        EXPECT_EQ(h.client().errors.load(), 0);
        EXPECT_EQ(onNet([](ScriptedResolver& r) { return r.failureCount(); }), 0u);
    }
    EXPECT_EQ(log.matching("setup retry timer in 20 msec").size(), answers.size() - 1);
    EXPECT_EQ(rounds(), answers.size());
}

INSTANTIATE_TEST_SUITE_P(Table, ResolverRounds,
                         ::testing::Values(Rounds{"ThreeFailuresCloseTheSession", "nnn", true},
                                           Rounds{"SuccessAfterTwoFailuresRuns", "nny", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A task that waits for one chat; records when it is dropped.
class ChatProbe : public DVL::UI::AChatTask
{
public:
    ChatProbe(Journal& journal, const DVL::UserChatID& chat) : AChatTask("ChatProbe", chat), m_journal(journal) {}
    void onDropped() override { m_journal.add(m_journal.dropped, name()); }

private:
    Journal& m_journal;
};

// A chat that failureLimit answers do not describe is given up, and the
// session goes on: the tasks waiting for it are dropped, those behind them
// run, the chat leaves the resolver and no later round asks for it.
TEST_F(ResolverCycle, ChatNoAnswerDescribesIsGivenUpAndTheQueueGoesOn)
{
    connect();
    support::LogCapture log(Log::FLT);
    const DVL::UserChatID chat{ZWT::ChatID(1001, kUnknown + 3), 1001};
    onNet([&](ScriptedResolver& r) {
        r.addTask(new ChatProbe(journal, chat));
        r.addTask(new Probe(journal, "behind"));
        return 0;
    });
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(support::waitUntil([&] { return rounds() == i + 1; })) << "round " << i;
        onNet([](ScriptedResolver& r) {
            r.answer(false);
            return 0;
        });
    }
    ASSERT_TRUE(waitForUI(1));
    EXPECT_EQ(journal.read(journal.ui), Ids{"behind"});
    EXPECT_EQ(journal.read(journal.dropped), Ids{"ChatProbe for chat " + chat.toLogString()});
    EXPECT_EQ(log.matching("chat " + chat.toLogString() + " not described in 3 answers, given up").size(), 1u);
    onNet([&](ScriptedResolver& r) {
        EXPECT_EQ(r.chats().count(chat), 0u);
        EXPECT_TRUE(r.unresolvedChats().empty());
        EXPECT_EQ(r.failureCount(), 0u);
        EXPECT_EQ(r.activeTasks(), 0u);
        return 0;
    });
    EXPECT_EQ(h.client().errors.load(), 0);
    EXPECT_EQ(rounds(), 3u);
}

TEST_F(ResolverCycle, StuckQueueIsAnErrorThatEndsTheSession)
{
    connect();
    support::LogCapture log(Log::PNC);
    onNet([&](ScriptedResolver& r) {
        r.addTask((new Probe(journal, "stuck"))->blocked());
        return 0;
    });
    ASSERT_TRUE(support::waitUntil([&] { return h.client().errors.load() == 1; }));
    ASSERT_TRUE(support::waitUntil([&] { return h.client().lastState.load() == 0; }));
    EXPECT_EQ(log.matching("all objects is resolved, but have uncompleted tasks").size(), 1u);
    EXPECT_EQ(rounds(), 0u);
}

// The clones a run of unlock tasks hands to the UI travel in one post, and
// never behind the UI step of a task queued after them.
TEST_F(ResolverCycle, ClonesOfATurnTravelTogetherAheadOfLaterSteps)
{
    constexpr uint32_t kRun = 40, kSingles = 5;
    connect();
    onNet([&](ScriptedResolver& r) {
        // 40 unlock tasks in a row, then the task waiting for them; then
        // tasks each behind the unlock task of their own user.
        r.postTask(new UsersProbe(journal, kUnknown + 100, kRun));
        for (uint32_t i = 0; i < kSingles; ++i)
            r.postTask(new UsersProbe(journal, kUnknown + 200 + i, 1));
        return 0;
    });
    ASSERT_TRUE(support::waitUntil([&] { return rounds() == 1; }));
    h.drainUI();
    const uint64_t synced = h.ui().run([&] {
        return static_cast<uitest::TestUsersList*>(h.client().netClient()->findUsersList(0, 1001))->infoSyncs.load();
    });
    const uint64_t posts = h.client().posts.load();
    onNet([](ScriptedResolver& r) {
        r.answer(true);
        return 0;
    });
    ASSERT_TRUE(waitForUI(1 + kSingles));
    const Ids steps = journal.read(journal.ui);
    // Every step saw the users released ahead of it.
    for (uint32_t i = 0; i <= kSingles; ++i)
        EXPECT_GE(std::stoull(steps[i]), synced + kRun + i) << "step " << i;
    // One post for the run's 40 clones (one each would be 40 more): with one
    // for its step and two for each single (its clone, its step), and what
    // else the client posts meanwhile (a few), under half a post a clone.
    EXPECT_LE(h.client().posts.load() - posts, uint64_t(kRun / 2));
}

// A request's status reaches its callback only after the tasks queued
// before it; a status nobody waits for is only logged.
TEST_F(ResolverCycle, StatusWaitsBehindEarlierNotifications)
{
    connect();
    uint32_t number = 0;
    h.onUI([&](TestClient& c) {
        number = c.netClient()->addProgressCall(0, [this](const DVL::ProgressStatus& status) {
            journal.add(journal.ui, "status " + std::to_string(status.status));
        });
    });
    support::LogCapture log(Log::WRN);
    onNet([&](ScriptedResolver& r) {
        r.postTask(new Probe(journal, "m", kUnknown + 3));
        DVL::ProgressStatus done;
        done.status = DVL::ProgressStatus::SUCCESS;
        auto& listener = h.client().netClient()->core()->impl().listener();
        listener.dvlOnRequestProgress(0, number, done);
        listener.dvlOnRequestProgress(0, number + 1000, done);
        return 0;
    });
    ASSERT_TRUE(support::waitUntil([&] { return rounds() == 1; }));
    h.drainUI();
    EXPECT_TRUE(journal.read(journal.ui).empty());
    onNet([](ScriptedResolver& r) {
        r.answer(true);
        return 0;
    });
    ASSERT_TRUE(waitForUI(2));
    EXPECT_EQ(journal.read(journal.ui), (Ids{"m", "status 3"}));
    const std::string missing = "DVL::UI progress status call not found for request " + std::to_string(number + 1000);
    EXPECT_TRUE(support::waitUntil([&] { return log.count("WRN", missing) == 1; }));
}

// A task for a chat waits for the chat's info; the functional tasks run
// their callables on the thread and client they name, in queue order; no
// task outlives its last closure.
TEST_F(ResolverCycle, TaskFamilyInQueueOrder)
{
    connect();
    const DVL::UserChatID chat{ZWT::ChatID(0x1000000000000000u, kUnknown + 5), 1001};
    support::LogCapture log(Log::PNC);
    // The count is taken once the login's own UI steps have run and let go
    // of their tasks; taken while one is still held, it could never be
    // reached again.
    h.drainUI();
    const uint32_t live = onNet([](ScriptedResolver&) { return ResolvTask::liveCount(); });
    onNet([&](ScriptedResolver& r) {
        r.postTask(new DVL::UI::AChatTask("ChatProbe", chat));
        r.postTask(new DVL::UI::IOFResolveTask([this](NetClient&, Resolver& resolver) {
            journal.add(journal.net, "iof for " + std::to_string(resolver.owner()));
        }));
        r.postTask(new DVL::UI::PersonaFTask("persona step", true, [this](DVL::UI::BasePersona* persona) {
            journal.add(journal.ui, "persona " + std::to_string(persona->account()));
        }));
        r.postTask(new DVL::UI::TwoClientsFTask([this](NetClient&, uint32_t number) {
            journal.add(journal.ui, "client " + std::to_string(number));
        }));
        r.postTask(new DVL::UI::MainClientFTask([this](NetClient&) { journal.add(journal.ui, "main"); }));
        return 0;
    });
    ASSERT_TRUE(support::waitUntil([&] { return rounds() == 1; }));
    EXPECT_EQ(onNet([](ScriptedResolver& r) { return r.rounds[0]; }), std::vector<uint64_t>{kUnknown + 5});
    EXPECT_TRUE(journal.read(journal.net).empty());
    onNet([](ScriptedResolver& r) {
        r.answer(true);
        return 0;
    });
    ASSERT_TRUE(waitForUI(3));
    EXPECT_EQ(journal.read(journal.net), Ids{"iof for 1001"});
    EXPECT_EQ(journal.read(journal.ui), (Ids{"persona 1001", "client 0", "main"}));
    // The resolved info made the chat in the main client's chats list
    // before the task's UI step looked for it.
    EXPECT_TRUE(log.matching("DVL::UI::AChatTask chat G:1000000000000000:DBBA5@1001 not found").empty());
    EXPECT_TRUE(support::waitUntil([&] { return onNet([](ScriptedResolver&) { return ResolvTask::liveCount(); }) == live; }));
}

// The debug dump of a resolver with users, a chat and parked tasks.
TEST(ResolverDump, Text)
{
    Journal journal;
    Harness h([](NetClient& nc) { return new ScriptedResolver(nc); });
    const std::string text = h.net().run([&] {
        RefObj::Ptr<ScriptedResolver> r(new ScriptedResolver(*h.client().netClient()));
        std::string empty;
        r->dump(empty);
        // Not logged in: a task that would run now is dropped.
        r->addTask(new Probe(journal, "early"));
        r->initPersona(1001, 0);
        r->getUser(5);
        r->getUser(kUnknown + 1);
        r->getChatInfo({ZWT::ChatID(0x1000000000000000u, 0xAB), 1001}, 0, false);
        r->postTask(new Probe(journal, "q1"));
        r->postTask(new Probe(journal, "q2"));
        std::string out = empty + "--\r\n";
        r->dump(out);
        r->dumpUser(out, 42);
        r->reset();
        return out;
    });
    EXPECT_EQ(text, "Resolver for owner 0 channel 4294967295, locked: YES, have request: NO : [0] [N/A]\r\n"
                    "  users: 0 (unresolved 0), chats: 0 (unresolved: 0), active tasks: 0, queued tasks: 0\r\n"
                    "--\r\n"
                    "Resolver for owner 1001 channel 0, locked: YES, have request: NO : [0] [N/A]\r\n"
                    "  users: 2 (unresolved 1), chats: 1 (unresolved: 0), active tasks: 0, queued tasks: 2\r\n"
                    "User 5 [], groups: [], resolved: YES\r\n"
                    "User 900001 [], groups: [], resolved: NO\r\n"
                    "Chat G:1000000000000000:AB@1001 version: 0, resolved: YES\r\n"
                    "Queued tasks:\r\n"
                    "    Task Probe q1\r\n"
                    "    Task Probe q2\r\n"
                    "Resolver for 1001\r\n"
                    "User 42 not found\r\n");
    EXPECT_EQ(journal.read(journal.dropped), (std::vector<std::string>{"early", "q1", "q2"}));
}

} // namespace
