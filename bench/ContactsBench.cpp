// The contacts synchronisation at scale, from contacts answers already in
// memory: 1,000 and 10,000 address-book entries in chunks of 500, each
// chunk read into its task on the NET loop and applied to a new persona's
// contacts list on the UI loop, one post per chunk - the road of a real
// answer from the reply to the list.
//
// Reported: nanoseconds per contact (flat: 10,000 cost at most 12 times
// 1,000, checked by BM_ContactsSyncFlat_Own from alternating passes), UI
// posts per chunk (at most 1) and the heap the list keeps per contact,
// beside the size of a contact object (which embeds its two records) and
// of one record.

#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Contacts/ContactInfo.h"
#include "DVL/UI/Contacts/ContactRequests.h"
#include "BenchModel.h"
#include "ClientOnLoops.h"
#include "Table.h"
#include "ZWT/PKT/SessionPackets.h"
#include "support/LoopThread.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace DVL::UI;

constexpr uint32_t kChunk = 500;

// The bench client, counting its posts to the UI loop.
class BenchClient : public bench::ChatsClient
{
public:
    using ChatsClient::ChatsClient;
    void postToUI(std::function<void()> closure) override
    {
        ++posts;
        ChatsClient::postToUI(std::move(closure));
    }

    std::atomic<uint64_t> posts{0};
};

// The answer of a synchronisation of count entries: Ok packets of kChunk
// records, a reset in the first, the version in the last.
std::vector<RefObj::Ptr<ZWT::PKT::Ok>> answer(uint32_t count)
{
    std::vector<RefObj::Ptr<ZWT::PKT::Ok>> packets;
    for (uint32_t first = 0; first < count; first += kChunk) {
        RefObj::Ptr<ZWT::PKT::Ok> ok(new ZWT::PKT::Ok(0, kChunk * 96));
        if (first == 0)
            ok->addU32(103, 1);
        for (uint32_t i = first; i < first + kChunk && i < count; ++i) {
            ok->beginGroup(93);
            ok->addU64(26, 1 + i);
            ok->addString(8, "First" + std::to_string((i * 7919u) % count));
            ok->addString(9, "Last");
            ok->beginGroup(71);
            ok->addString(92, "1555" + std::to_string(1000000 + i));
            ok->addString(97, "US");
            ok->endGroup();
            ok->endGroup();
        }
        if (first + kChunk >= count)
            ok->addU64(13, 42);
        packets.push_back(std::move(ok));
    }
    return packets;
}

class Model : public bench::ClientOnLoops<BenchClient>
{
public:
    struct Run
    {
        double ns = 0;
        uint64_t posts = 0;
        size_t bytes = 0;
        size_t contacts = 0;
    };

    // One synchronisation into a new contacts list of the main persona; the
    // list of the run before goes first (its memory serves again), and the
    // heap the new list took is measured right after.
    Run sync(const std::vector<RefObj::Ptr<ZWT::PKT::Ok>>& packets)
    {
        size_t before = 0;
        m_ui.run([&] {
            m_list.reset();
            before = mallinfo2().uordblks;
            m_list.attach(new AContactsList(*m_client->netClient(), 0));
            m_list->setOwner(m_client->mainPersona());
        });
        NetClient& nc = *m_client->netClient();
        RefObj::Ptr<AContactsList> list = m_list;
        const uint64_t posts = m_client->posts.load();
        const auto start = std::chrono::steady_clock::now();
        m_net.run([&] {
            for (size_t i = 0; i < packets.size(); ++i) {
                RefObj::Ptr<ContactInfoTask> task(new ContactInfoTask(i + 1 == packets.size(), 0, false));
                task->addResponse(*packets[i]);
                // The UI step of the task (ContactInfoTask::io_exec), to this list.
                nc.io_safePost2UI1([task, list](NetClient&, uint32_t) { task->applyToList(*list); });
            }
        });
        Run run;
        m_ui.run([&] {
            run.ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            run.bytes = mallinfo2().uordblks - before;
            run.contacts = m_list->size();
        });
        run.posts = m_client->posts.load() - posts;
        m_ui.run([&] { list.reset(); });
        return run;
    }

    ~Model()
    {
        m_ui.run([&] { m_list.reset(); });
    }

private:
    RefObj::Ptr<AContactsList> m_list;
};

void BM_ContactsSync_Own(benchmark::State& state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    const auto packets = answer(count);
    Model model;
    Model::Run last;
    double ns = 0;
    uint64_t runs = 0;
    for (auto _ : state) {
        last = model.sync(packets);
        state.SetIterationTime(last.ns / 1e9);
        ns += last.ns;
        ++runs;
    }
    if (last.contacts != count)
        state.SkipWithError("not every contact was applied");
    state.SetItemsProcessed(static_cast<int64_t>(runs) * count);
    state.counters["ns/contact"] = ns / static_cast<double>(runs * count);
    state.counters["posts/chunk"] = static_cast<double>(last.posts) / static_cast<double>(packets.size());
    bench::atMost(state, "posts/chunk", 1);
    state.counters["bytes/contact"] = static_cast<double>(last.bytes) / count;
    state.counters["contact_object_bytes"] = sizeof(AContact);
    state.counters["record_bytes"] = sizeof(ContactInfo);
}
BENCHMARK(BM_ContactsSync_Own)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The cost per contact of 10,000 over that of 1,000, from alternating
// passes: at most 1.2 (10,000 contacts cost at most 12 times 1,000).
void BM_ContactsSyncFlat_Own(benchmark::State& state)
{
    const auto small = answer(1000);
    const auto large = answer(10000);
    Model model;
    double perSmall = 0;
    double perLarge = 0;
    for (auto _ : state) {
        perSmall += model.sync(small).ns / 1000;
        perLarge += model.sync(large).ns / 10000;
    }
    state.counters["ratio_10k_vs_1k"] = perLarge / perSmall;
    bench::atMost(state, "ratio_10k_vs_1k", 1.2);
}
BENCHMARK(BM_ContactsSyncFlat_Own)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
