// The robot's Markdown conversion on links that never close ("[a](" over and
// over on one line): 1 MB of it must convert at the rate of 10 KB (goal:
// within 1.5x), i.e. the work grows with the text, not with its square.
#include "Table.h"

#include "DVL/UI/Chats/Markup.h"
#include "MarkdownUtils/MarkdownUtils.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string openLinks(size_t size)
{
    std::string text;
    text.reserve(size + 4);
    while (text.size() < size)
        text += "[a](";
    return text;
}

void convertOpenLinks(benchmark::State& state, size_t size)
{
    const std::string text = openLinks(size);
    for (auto _ : state) {
        DVL::UI::StyledText out;
        MarkdownUtils::convert(out, text);
        benchmark::DoNotOptimize(out.text().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_MarkdownOpenLinks_TenKB(benchmark::State& state) { convertOpenLinks(state, 10 * 1000); }
BENCHMARK(BM_MarkdownOpenLinks_TenKB);

void BM_MarkdownOpenLinks_Own(benchmark::State& state)
{
    convertOpenLinks(state, 1000 * 1000);
    bench::goal(state, "TenKB", 1.5);
}
BENCHMARK(BM_MarkdownOpenLinks_Own)->Unit(benchmark::kMillisecond);

} // namespace
