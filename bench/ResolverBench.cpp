// The resolver's round at scale, on real NET and UI loops logged in to the
// service stand-in: 10,000 unknown users and 2,000 unknown chats arrive as
// tasks that each wait for one of them; the time until every task has run,
// beside the bare decode of the same answer bytes (the records read and
// dropped) in the same run. The resolve request itself is built by the
// resolver as always; its answer is handed over in-process (prepared before
// the timed part), so that the stand-in's own speed is not measured.
// Counters: resolve requests per round and the largest request in bytes;
// beside them, what a round costs in memory: allocations per id on the
// network thread (counting pass only, NaN in the timed pass) and the
// process's page faults per round (first use of new memory: the infos and
// their UI copies stay, so every round's memory is new).
//
// And the clone-and-post cost of a chat info with 10, 1,000 and 10,000
// members, per member; the 10,000 run also times 1,000-member clones and
// reports the ratio of the per-member costs (linear: about 1).

#include "ASIO/Post.h"
#include "AllocationCount.h"
#include "BenchModel.h"
#include "DVL/Protocol.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Resolver/DefaultResolver.h"
#include "DVL/UI/Client/ModelFwd.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "DVL/UI/Resolver/ResolveRecords.h"
#include "Table.h"
#include "ZWT/BaseProtocol.h"
#include "ZWT/PKT/Packets.h"
#include "support/LoopThread.h"
#include "support/ServicePeer.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace DVL::UI;

constexpr uint32_t kUsers = 10000, kChats = 2000;
constexpr uint64_t kFirstUser = 5000000;

// One round's ids: fresh for every iteration.
struct RoundIds
{
    std::vector<uint64_t> users;
    std::vector<ZWT::ChatID> chats;

    static RoundIds make(uint32_t round)
    {
        RoundIds ids;
        for (uint32_t i = 0; i < kUsers; ++i)
            ids.users.push_back(kFirstUser + uint64_t(round) * kUsers + i);
        for (uint32_t i = 0; i < kChats; ++i)
            ids.chats.push_back(ZWT::ChatID(0x1000000000000000u | round, i + 1));
        return ids;
    }
};

// The service's answer to a round: a user record (id, name) per user and a
// chat record (id, version, title) per chat.
RefObj::Ptr<ZWT::PKT::Ok> answerFor(const RoundIds& ids)
{
    RefObj::Ptr<ZWT::PKT::Ok> ok(new ZWT::PKT::Ok(1, 64 * (kUsers + kChats)));
    for (uint64_t uid : ids.users) {
        ok->addU64(65, uid);
        ok->addString(3, "User " + std::to_string(uid));
        ok->endGroup();
    }
    for (const ZWT::ChatID& chat : ids.chats) {
        ok->addChatID(22, chat);
        ok->addU64(13, 1);
        ok->addString(14, "Chat " + std::to_string(chat.second()));
        ok->endGroup();
    }
    return ok;
}

// Builds each round's request as the default resolver does and answers it
// with the prepared answer on the NET loop.
class BenchResolver : public DefaultResolver
{
public:
    using DefaultResolver::DefaultResolver;

    bool startResolveRequest() override
    {
        // Rounds of the login itself (before a prepared answer) go to the
        // stand-in as usual.
        if (!answer)
            return DefaultResolver::startResolveRequest();
        RefObj::Ptr<ZWT::PKT::ResolveRequest> packet(new ZWT::PKT::ResolveRequest(128));
        if (!buildRequest(*packet))
            return false;
        ++requests;
        largest = std::max<uint64_t>(largest, packet->totalLength());
        const uint32_t number = ++m_number;
        setPendingRequest(number);
        RefObj::Ptr<ZWT::PKT::Ok> reply = answer;
        RefObj::Ptr<Resolver> self = retain(this);
        ASIO::postTo(netClient()->io(), [self, reply, number] {
            static_cast<BenchResolver&>(*self).onAnswer(number, *reply);
        });
        return true;
    }

    RefObj::Ptr<ZWT::PKT::Ok> answer;
    uint64_t requests = 0;
    uint64_t largest = 0;

private:
    uint32_t m_number = 0;
};

// The tasks of one round that have run; the bench thread sleeps until the
// last one has (a spinning wait would take a core from the loops it times).
class RunCount
{
public:
    explicit RunCount(uint32_t target) : m_target(target) {}

    // NET thread.
    void add()
    {
        if (m_ran.fetch_add(1, std::memory_order_relaxed) + 1 != m_target)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_cv.notify_one();
    }
    bool wait(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_done; });
    }

private:
    const uint32_t m_target;
    std::atomic<uint32_t> m_ran{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
};

// A task waiting for one user or chat; counts its run.
class CountedTask : public ResolvTask
{
public:
    CountedTask(RunCount& ran, uint64_t user, const DVL::UserChatID& chat) : m_ran(ran), m_user(user), m_chat(chat)
    {
    }
    void requestObjects(Resolver* resolver) override
    {
        m_info = m_user ? static_cast<AObjectInfo*>(resolver->getUser(m_user))
                        : static_cast<AObjectInfo*>(resolver->getChatInfo(m_chat, 0, false));
    }
    bool isReady(Resolver*) override { return m_info->isResolved(); }
    void io_exec(NetClient*, Resolver*) override { m_ran.add(); }
    std::string name() const override { return "CountedTask"; }

private:
    RunCount& m_ran;
    const uint64_t m_user;
    const DVL::UserChatID m_chat;
    AObjectInfo* m_info = nullptr;
};

class BenchClient : public AClient, public RefObj
{
public:
    BenchClient(boost::asio::io_context& net, support::LoopThread& ui) : AClient(net, 3, "BenchClient"), m_ui(ui) {}

    APersona* createPersona(uint64_t account) override { return new bench::ModelPersona(*netClient(), account); }
    Resolver* createResolver(NetClient& nc) override { return new BenchResolver(nc); }
    void postToUI(std::function<void()> closure) override
    {
        if (dropPosts.load())
            return; // the clone benchmark: the post is made and dropped
        m_ui.post(std::move(closure));
    }
    void onConnectionChanged(int) override {}
    void onError(const DVL::Error&) override {}
    void onClientReady() override { ready.store(true); }

    std::atomic<bool> ready{false};
    std::atomic<bool> dropPosts{false};

private:
    support::LoopThread& m_ui;
};

// A client logged in to the stand-in on its own loops.
class Session
{
public:
    Session()
    {
        static std::once_flag tables;
        std::call_once(tables, [] {
            ZWT::registerPacketFactories();
            DVL::Protocol::registerProcessors();
        });
        m_peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        m_ui.run([&] {
            m_client.attach(new BenchClient(m_net.io(), m_ui));
            m_client->init(0, "bench", false);
            ConnectionSettings s;
            s.serviceUrl = "ws://127.0.0.1:" + std::to_string(m_peer.port()) + "/";
            s.loginFlag = true;
            s.login = "alice";
            s.accessToken = "t1";
            s.deviceUid = "device-1";
            s.options = 29;
            m_client->connect(s, true);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_client->ready.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Session()
    {
        m_ui.run([&] {
            m_client->destroy();
            m_client.reset();
        });
    }

    bool ready() const { return m_client->ready.load(); }
    BenchClient& client() { return *m_client; }
    support::LoopThread& net() { return m_net; }
    BenchResolver& resolver() { return static_cast<BenchResolver&>(*m_client->netClient()->mainResolver()); }

private:
    support::ServicePeer m_peer;
    support::LoopThread m_net{"NET"};
    support::LoopThread m_ui{"UI"};
    RefObj::Ptr<BenchClient> m_client;
};

void BM_ResolveRound_Own(benchmark::State& state)
{
    Session session;
    if (!session.ready()) {
        state.SkipWithError("the service stand-in did not log the client in");
        return;
    }
    uint32_t round = 0;
    uint64_t netAllocations = 0, pageFaults = 0;
    const auto minorFaults = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return uint64_t(usage.ru_minflt);
    };
    for (auto _ : state) {
        state.PauseTiming();
        const RoundIds ids = RoundIds::make(++round);
        RefObj::Ptr<ZWT::PKT::Ok> answer = answerFor(ids);
        RunCount ran(kUsers + kChats);
        const uint64_t allocationsBefore = session.net().run([] { return bench::allocations(); });
        const uint64_t faultsBefore = minorFaults();
        state.ResumeTiming();
        session.net().post([&] {
            BenchResolver& r = session.resolver();
            r.answer = answer;
            for (uint64_t uid : ids.users)
                r.postTask(new CountedTask(ran, uid, {}));
            for (const ZWT::ChatID& chat : ids.chats)
                r.postTask(new CountedTask(ran, 0, {chat, 1001}));
        });
        if (!ran.wait(std::chrono::seconds(60))) {
            state.SkipWithError("the tasks did not all run");
            return;
        }
        state.PauseTiming();
        pageFaults += minorFaults() - faultsBefore;
        netAllocations += session.net().run([] { return bench::allocations(); }) - allocationsBefore;
        state.ResumeTiming();
    }
    const auto figures = session.net().run([&] {
        return std::pair<uint64_t, uint64_t>(session.resolver().requests, session.resolver().largest);
    });
    state.SetItemsProcessed(int64_t(state.iterations()) * (kUsers + kChats));
    state.counters["requests_per_round"] = double(figures.first) / double(round);
    state.counters["largest_request_bytes"] = double(figures.second);
    state.counters["page_faults_per_round"] = double(pageFaults) / double(round);
    state.counters["net_allocs_per_id"] = bench::countingAllocations()
                                              ? double(netAllocations) / (double(round) * (kUsers + kChats))
                                              : std::numeric_limits<double>::quiet_NaN();
    bench::atMost(state, "requests_per_round", 1);
    bench::goal(state, "BareDecode", 3.0);
}
BENCHMARK(BM_ResolveRound_Own)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ResolveRound_BareDecode(benchmark::State& state)
{
    const RoundIds ids = RoundIds::make(1);
    RefObj::Ptr<ZWT::PKT::Ok> answer = answerFor(ids);
    for (auto _ : state) {
        uint64_t seen = 0;
        for (ZWT::KVReader cursor = answer->entries(); cursor.valid();) {
            if (cursor.key() == 22) {
                AChatInfo::Record chat;
                uint64_t lastActivity = 0;
                seen += parseResolvedChat(cursor, chat, lastActivity, 1001);
            } else {
                ParsedUser user;
                parseResolvedUser(cursor, user);
                seen += user.uid() != 0;
            }
        }
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (kUsers + kChats));
}
BENCHMARK(BM_ResolveRound_BareDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- clone and post

RefObj::Ptr<AChatInfo> chatWithMembers(uint32_t members)
{
    RefObj::Ptr<AChatInfo> info(new ZWTChatInfo(DVL::UserChatID{ZWT::ChatID(0x1000000000000000u, 9), 1001}));
    AChatInfo::Record record;
    record.chat = info->chat();
    record.version = 1;
    record.profile.title = "Team";
    for (uint32_t i = 0; i < members; ++i)
        record.members[kFirstUser + i] = {i, i, i};
    info->assignRecord(record);
    info->setFlagBits(AObjectInfo::RESOLVED | AObjectInfo::UNLOCKED | AChatInfo::LOADED);
    return info;
}

// Clones and posts the info count times; nanoseconds per member.
double clonePerMember(AChatInfo& info, Resolver& resolver, uint32_t members, uint32_t count)
{
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < count; ++i) {
        info.clearFlagBits(AObjectInfo::UI_IN_STEP);
        info.syncUI(&resolver);
    }
    const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return ns / (double(count) * members);
}

void BM_ResolvedChatClone_Own(benchmark::State& state)
{
    const auto members = static_cast<uint32_t>(state.range(0));
    Session session;
    if (!session.ready()) {
        state.SkipWithError("the service stand-in did not log the client in");
        return;
    }
    session.client().dropPosts.store(true);
    // On the NET loop, as the resolver clones; each post is made and dropped.
    session.net().run([&] {
        Resolver& resolver = session.resolver();
        RefObj::Ptr<AChatInfo> info = chatWithMembers(members);
        for (auto _ : state) {
            info->clearFlagBits(AObjectInfo::UI_IN_STEP);
            info->syncUI(&resolver);
        }
        if (members >= 10000) {
            RefObj::Ptr<AChatInfo> small = chatWithMembers(1000);
            const double perSmall = clonePerMember(*small, resolver, 1000, 200);
            const double perLarge = clonePerMember(*info, resolver, members, 20);
            state.counters["per_member_10k_over_1k"] = perLarge / perSmall;
            bench::atMost(state, "per_member_10k_over_1k", 2.0);
        }
    });
    session.client().dropPosts.store(false);
    state.SetItemsProcessed(int64_t(state.iterations()) * members);
}
BENCHMARK(BM_ResolvedChatClone_Own)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
