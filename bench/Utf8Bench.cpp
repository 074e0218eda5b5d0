// UTF-8 validation and decoding speed, on ASCII text and on mixed text.
#include "Utils/unicode.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Whole sentences are appended until the text reaches 64 KB, so it ends a little above that and no
// multi-byte sequence is cut: 1457 copies of the 45 byte ASCII sentence make 65565 bytes, 2428
// copies of the 27 byte mixed one 65556.
std::string sample(bool mixed)
{
    const std::string ascii = "The quick brown fox jumps over the lazy dog. ";
    // Holds sequences of one to four bytes. The literal is split before the e because a hex escape
    // takes every hex digit that follows it.
    const std::string other = "Stra\xC3\x9F" "e \xCE\xB1\xCE\xB2\xCE\xB3 \xE2\x82\xAC 42 \xF0\x9F\x98\x80 ";
    std::string text;
    while (text.size() < 64 * 1024)
        text += mixed ? other : ascii;
    return text;
}

void BM_Utf8Validate(benchmark::State& state)
{
    const std::string text = sample(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Utils::isValidUtf8(text.data(), static_cast<int32_t>(text.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.SetLabel(state.range(0) ? "mixed" : "ascii");
}
BENCHMARK(BM_Utf8Validate)->Arg(0)->Arg(1);

void BM_Utf8Decode(benchmark::State& state)
{
    const std::string text = sample(true);
    for (auto _ : state) {
        // Decoding uses the cursor up, so each pass needs a new one.
        Utils::EString cursor(text);
        uint32_t sum = 0;
        while (!cursor.empty())
            sum += Utils::nextCodePoint(cursor);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8Decode);

void BM_Utf8UpperCase(benchmark::State& state)
{
    const std::string text = sample(true);
    std::string out;
    for (auto _ : state) {
        // Emptied but not freed, so later passes mostly reuse the capacity.
        out.clear();
        Utils::appendUpperCase(out, Utils::EString(text));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8UpperCase);

} // namespace
