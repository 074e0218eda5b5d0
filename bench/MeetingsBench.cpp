// Merging a reloaded meetings list: a manager holding n meetings takes a
// list of n records in which 90% are the held meetings with a new version,
// 10% are new, and 10% of the held meetings are gone - on the UI loop, as
// the reply of a list request arrives there.
//
// Reported: nanoseconds per record (linear: merging 10,000 costs at most 12
// times merging 1,000, checked by BM_MeetingsMergeFlat_Own from the fastest
// of alternating passes) and the size of a meeting object.

#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Meetings/AMeetingsManager.h"
#include "BenchModel.h"
#include "ClientOnLoops.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace DVL::UI;

std::vector<MeetingInfoFull> meetingsList(uint64_t first, uint32_t count, uint64_t version)
{
    std::vector<MeetingInfoFull> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        out[i].meetingId = first + i;
        out[i].ownerId = 1001;
        out[i].title = "Meeting " + std::to_string(first + i);
        out[i].accessCode = std::to_string(100000 + first + i);
        out[i].startTime = static_cast<uint32_t>(1700000000 + i * 60);
        out[i].version = version;
    }
    return out;
}

// The bench client (its personas make no UI chats).
class MeetingsClient : public bench::ModelClient
{
public:
    MeetingsClient(boost::asio::io_context& net, support::LoopThread& ui) : ModelClient(net, ui, "MeetingsBench") {}
};

class Model : public bench::ClientOnLoops<MeetingsClient>
{
public:
    // A new manager holding count meetings (not timed), then the merge of
    // the reloaded list; answers the nanoseconds of the merge.
    double merge(uint32_t count)
    {
        const auto held = meetingsList(1, count, 1);
        const auto reloaded = meetingsList(1 + count / 10, count, 2);
        RefObj::Ptr<AMeetingsManager> manager;
        m_ui.run([&] {
            manager.attach(new AMeetingsManager(m_client->mainPersona()));
            manager->onMeetingsLoaded(held);
        });
        double ns = 0;
        size_t listed = 0;
        m_ui.run([&] {
            const auto start = std::chrono::steady_clock::now();
            manager->onMeetingsLoaded(reloaded);
            ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            listed = manager->meetings().size();
            manager->detachPersona();
            manager.reset();
        });
        if (listed != count)
            m_failed = true;
        return ns;
    }
    bool failed() const noexcept { return m_failed; }

private:
    bool m_failed = false;
};

void BM_MeetingsMerge_Own(benchmark::State& state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    Model model;
    double ns = 0;
    uint64_t runs = 0;
    for (auto _ : state) {
        const double run = model.merge(count);
        state.SetIterationTime(run / 1e9);
        ns += run;
        ++runs;
    }
    if (model.failed())
        state.SkipWithError("the merged list does not hold the reloaded meetings");
    state.SetItemsProcessed(static_cast<int64_t>(runs) * count);
    state.counters["ns/record"] = ns / static_cast<double>(runs * count);
    state.counters["meeting_object_bytes"] = sizeof(AMeeting);
}
BENCHMARK(BM_MeetingsMerge_Own)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The cost per record of 10,000 over that of 1,000, from alternating
// passes: at most 1.2 (10,000 records cost at most 12 times 1,000). Each
// size counts its fastest pass, so that a pass another process slowed down
// does not decide the ratio on a shared machine.
void BM_MeetingsMergeFlat_Own(benchmark::State& state)
{
    Model model;
    double perSmall = 1e300;
    double perLarge = 1e300;
    for (auto _ : state) {
        perSmall = std::min(perSmall, model.merge(1000) / 1000);
        perLarge = std::min(perLarge, model.merge(10000) / 10000);
    }
    if (model.failed())
        state.SkipWithError("the merged list does not hold the reloaded meetings");
    state.counters["ratio_10k_vs_1k"] = perLarge / perSmall;
    bench::atMost(state, "ratio_10k_vs_1k", 1.2);
}
BENCHMARK(BM_MeetingsMergeFlat_Own)->Iterations(9)->Unit(benchmark::kMillisecond);

} // namespace
