// Number look-up cache hits: 1,000 numbers answered once, then passes of
// look-ups of all of them (each a hit: no request, no hook), on the UI loop
// of a client model, beside finds of the same number texts in a plain
// std::unordered_map in the same run.
// Goal: a hit within 2x of the map's find.
//
// Reported: look-ups (items) per second.

#include "BenchModel.h"
#include "ClientOnLoops.h"
#include "Table.h"

#include "DVL/UI/Calls/ANLCache.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

using DVL::UI::ANLCache;
using DVL::UI::NLAnswer;

constexpr int kNumbers = 1000;

std::vector<std::string> numberTexts()
{
    std::vector<std::string> out;
    for (int i = 0; i < kNumbers; ++i)
        out.push_back("+49 30 " + std::to_string(1000000 + i * 7919));
    return out;
}

class CacheSession : public bench::ClientOnLoops<bench::ModelClient>
{
public:
    CacheSession() : m_numbers(numberTexts())
    {
        m_ui.run([&] {
            m_cache.attach(new ANLCache(m_client->netClient(), 0));
            // Not ready: the look-ups only wait; the answers make them hits.
            for (const std::string& n : m_numbers)
                m_cache->lookup(Utils::EString(n), 0, 0, false);
            NLAnswer answer;
            answer.userId = 5;
            for (const std::string& n : m_numbers)
                m_cache->onLookupResult({0, 0}, ANLCache::numberKey(Utils::EString(n), true), false, answer);
        });
    }
    ~CacheSession()
    {
        m_ui.run([&] { m_cache.reset(); });
    }

    // One pass of look-ups of every number; false when one was not a hit.
    bool pass()
    {
        bool hits = true;
        m_ui.run([&] {
            for (const std::string& n : m_numbers) {
                const DVL::UI::NLCEntry* e = m_cache->lookup(Utils::EString(n), 0, 0, false);
                hits &= e && e->userId == 5;
            }
            hits &= m_cache->groups()[0].pending.empty();
        });
        return hits;
    }
    void mapPass(std::unordered_map<std::string, int>& map, int64_t& sum)
    {
        m_ui.run([&] {
            for (const std::string& n : m_numbers) {
                auto found = map.find(n);
                sum += found == map.end() ? 0 : found->second;
            }
        });
    }
    const std::vector<std::string>& numbers() const { return m_numbers; }

private:
    std::vector<std::string> m_numbers;
    RefObj::Ptr<ANLCache> m_cache;
};

void BM_NumberLookupHit_Map(benchmark::State& state)
{
    CacheSession session;
    std::unordered_map<std::string, int> map;
    for (const std::string& n : session.numbers())
        map.emplace(n, 5);
    int64_t sum = 0;
    for (auto _ : state)
        session.mapPass(map, sum);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * kNumbers);
}
BENCHMARK(BM_NumberLookupHit_Map)->UseRealTime();

void BM_NumberLookupHit_Own(benchmark::State& state)
{
    CacheSession session;
    bool hits = session.pass();
    for (auto _ : state)
        hits &= session.pass();
    if (!hits) {
        state.SkipWithError("a look-up was not answered from the cache");
        return;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kNumbers);
    bench::goal(state, "Map", 2.0);
}
BENCHMARK(BM_NumberLookupHit_Own)->UseRealTime();

} // namespace
