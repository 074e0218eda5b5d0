// The chats list at scale, on the UI loop of a client that is not
// connected (nothing leaves for the network): placing 5,000 recent chats
// as a recent page brings them (newest first); 100,000 live messages
// spread at random over 500 and 5,000 chats, each touching its chat, which
// moves to the top; dropping the first chat of a 5,000-chat list.
// The 5,000-chat message run also times 500 chats in the same run and
// reports the ratio of the costs per message (flat: about 1), from
// alternating passes; beside it, the same messages over a bare list (one
// object per chat and one per info, of our sizes, and nothing else) give
// the ratio the memory alone makes.
// Every iteration leaves its persona and list in the client, so each runs a
// fixed number of iterations (a free-running count of 1 us drops would fill
// the memory).

#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "BenchModel.h"
#include "ClientOnLoops.h"
#include "Table.h"
#include "support/LoopThread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace DVL::UI;

constexpr uint64_t kOwn = 1001;
constexpr uint32_t kMessages = 100000;
constexpr uint32_t kBatch = 1000;

using BenchClient = bench::ChatsClient;

// A client on its own loops; each list is a new persona's.
class Model : public bench::ClientOnLoops<BenchClient>
{
public:
    // Runs step on the UI loop with a new, empty list.
    template <class Step>
    void withList(Step&& step)
    {
        m_ui.run([&] { step(*m_client->getPersona(++m_account)->chatsList()); });
    }

private:
    uint64_t m_account = kOwn;
};

ZWT::ChatID chatId(uint32_t i) { return ZWT::ChatID(0x1000000000000000ull | i, i + 1); }

// count chats, the newest first, as a recent page brings them.
std::vector<AChat*> placeRecent(BaseChatsList& list, uint32_t count)
{
    std::vector<AChat*> chats;
    chats.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        RefObj::Ptr<AChatInfo> info(new AChatInfo(DVL::UserChatID{chatId(i), kOwn}, 2));
        info->touch(uint64_t{count - i} << 32, false, nullptr);
        chats.push_back(list.syncChatInfo(info.get()));
    }
    return chats;
}

// Nanoseconds per message of messages touches at random over chats, on a
// list that touch(chat, time) moves.
template <class Chat, class Touch>
double touchesOver(const std::vector<Chat*>& chats, uint32_t messages, Touch&& touch)
{
    const auto count = static_cast<uint32_t>(chats.size());
    std::mt19937 random(count);
    // The targets are drawn a small batch at a time, outside the timed part:
    // a list of all of them would stream through the caches that hold the
    // chats.
    std::vector<Chat*> targets(kBatch);
    uint64_t time = uint64_t{count + 1} << 32;
    double ns = 0;
    for (uint32_t done = 0; done < messages; done += kBatch) {
        for (Chat*& target : targets)
            target = chats[random() % count];
        const auto start = std::chrono::steady_clock::now();
        for (Chat* chat : targets)
            touch(chat, ++time);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    return ns / messages;
}

// Nanoseconds per live message over a list of count chats.
double messagesOver(Model& model, uint32_t count, uint32_t messages)
{
    double ns = 0;
    model.withList([&](BaseChatsList& list) {
        ns = touchesOver(placeRecent(list, count), messages,
                         [&](AChat* chat, uint64_t time) { list.touchChat(chat, time); });
    });
    return ns;
}

// The peer: the least a recent order can do per message with one object per
// chat and its info apart, of the sizes of ours - read the chat, take the
// new time into its info, unlink it from its neighbours and link it first.
// Its ratio is what the memory alone costs between the two sizes.
struct alignas(64) BareInfo
{
    uint64_t time = 0;
    uint32_t flags = 0;
    char rest[sizeof(AChatInfo) - 12];
};

struct alignas(64) BareChat
{
    BareChat* prev = nullptr;
    BareChat* next = nullptr;
    BareInfo* info = nullptr;
    uint64_t time = 0;
    char rest[sizeof(AChat) - 32];
};

class BareList
{
public:
    explicit BareList(uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            m_infos.emplace_back(new BareInfo);
            m_chats.emplace_back(new BareChat);
            BareChat* c = m_chats.back().get();
            c->info = m_infos.back().get();
            c->time = c->info->time = uint64_t{count - i} << 32;
            c->prev = m_last;
            (m_last ? m_last->next : m_first) = c;
            m_last = c;
        }
        for (auto& c : m_chats)
            m_plain.push_back(c.get());
    }

    void touch(BareChat* c, uint64_t time)
    {
        if (c->info->time >= time)
            return;
        c->info->time = c->time = time;
        c->info->flags &= ~1u;
        if (c == m_first)
            return;
        (c->prev ? c->prev->next : m_first) = c->next;
        (c->next ? c->next->prev : m_last) = c->prev;
        c->prev = nullptr;
        c->next = m_first;
        m_first->prev = c;
        m_first = c;
    }

    const std::vector<BareChat*>& chats() const { return m_plain; }

private:
    std::vector<std::unique_ptr<BareInfo>> m_infos;
    std::vector<std::unique_ptr<BareChat>> m_chats;
    std::vector<BareChat*> m_plain;
    BareChat* m_first = nullptr;
    BareChat* m_last = nullptr;
};

double bareMessagesOver(uint32_t count, uint32_t messages)
{
    BareList list(count);
    return touchesOver(list.chats(), messages, [&](BareChat* chat, uint64_t time) { list.touch(chat, time); });
}

// The ratio of the costs per message over large and small lists: the median
// of several passes of each, taken in turns so both see the same machine
// (each pass places its chats in memory of its own).
template <class Pass>
double perMessageRatio(uint32_t large, uint32_t small, Pass&& pass)
{
    constexpr size_t kPasses = 7;
    std::vector<double> l, s;
    for (size_t i = 0; i < kPasses; ++i) {
        s.push_back(pass(small));
        l.push_back(pass(large));
    }
    std::sort(l.begin(), l.end());
    std::sort(s.begin(), s.end());
    return l[kPasses / 2] / s[kPasses / 2];
}

void BM_ChatListPlaceRecent_Own(benchmark::State& state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    Model model;
    for (auto _ : state)
        model.withList([&](BaseChatsList& list) { benchmark::DoNotOptimize(placeRecent(list, count)); });
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_ChatListPlaceRecent_Own)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ChatListLiveMessages_Own(benchmark::State& state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    {
        Model model;
        for (auto _ : state) {
            const double ns = messagesOver(model, count, kMessages);
            state.SetIterationTime(ns * kMessages / 1e9);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
    if (count >= 5000) {
        // A client of its own, the timed iterations' lists gone: the passes
        // see the heap a long-running client has, not one grown by ten lists
        // kept alive.
        Model model;
        state.counters["per_message_5000_over_500"] =
            perMessageRatio(count, 500, [&](uint32_t n) { return messagesOver(model, n, kMessages); });
        bench::atMost(state, "per_message_5000_over_500", 1.5);
    }
}
BENCHMARK(BM_ChatListLiveMessages_Own)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_ChatListLiveMessages_BarePeer(benchmark::State& state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(bareMessagesOver(count, kMessages) * kMessages / 1e9);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
    if (count >= 5000)
        state.counters["per_message_5000_over_500"] =
            perMessageRatio(count, 500, [](uint32_t n) { return bareMessagesOver(n, kMessages); });
}
BENCHMARK(BM_ChatListLiveMessages_BarePeer)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

void BM_ChatListDropFirst_Own(benchmark::State& state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    Model model;
    for (auto _ : state) {
        model.withList([&](BaseChatsList& list) {
            std::vector<AChat*> chats = placeRecent(list, count);
            AChat* first = list.firstChat();
            first->markRemoved();
            const auto start = std::chrono::steady_clock::now();
            list.dropChat(first);
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        });
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ChatListDropFirst_Own)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20);

} // namespace
