// Base64 speed against the crypto library's block encoder and decoder.
#include "Utils/Base64.h"
#include "Utils/Random.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

// Not a multiple of three: 65536 bytes are 21845 groups of three and one byte over, so their
// padded Base64 text has 21846 * 4 = 87384 characters, the last two of them padding.
constexpr int32_t kSize = 64 * 1024;

std::vector<uint8_t> randomBytes()
{
    std::vector<uint8_t> data(kSize);
    Utils::Random r;
    r.fillBytes(data.data(), kSize);
    return data;
}

std::string encoded()
{
    const auto data = randomBytes();
    std::string text(static_cast<size_t>(Utils::base64EncodedSize(kSize)), '\0');
    // The string is made at the full computed size first, as the encoder writes through a raw
    // pointer, and is then cut to the length the encoder returns, so the decoders get no filler
    // after the text.
    text.resize(static_cast<size_t>(Utils::base64Encode(data.data(), kSize, text.data(), true)));
    return text;
}

void BM_Base64Encode_Own(benchmark::State& state)
{
    const auto data = randomBytes();
    std::string out(static_cast<size_t>(Utils::base64EncodedSize(kSize)), '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(Utils::base64Encode(data.data(), kSize, out.data(), true));
        // Makes the compiler take the bytes in out as read, so that the writes of one turn are not
        // dropped because the next overwrites them.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_Base64Encode_Own);

void BM_Base64Encode_OpenSSL(benchmark::State& state)
{
    const auto data = randomBytes();
    // EVP_EncodeBlock writes a terminating zero after the text, hence the one byte more.
    std::vector<unsigned char> out(static_cast<size_t>(Utils::base64EncodedSize(kSize)) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), data.data(), kSize));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_Base64Encode_OpenSSL);

// Decode figures count the decoded bytes, like the encode figures.
void BM_Base64Decode_Own(benchmark::State& state)
{
    const std::string text = encoded();
    std::vector<uint8_t> out(static_cast<size_t>(Utils::base64DecodedSize(static_cast<int32_t>(text.size()))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Utils::base64Decode(text.data(), static_cast<int32_t>(text.size()), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_Base64Decode_Own);

void BM_Base64Decode_OpenSSL(benchmark::State& state)
{
    const std::string text = encoded();
    std::vector<unsigned char> out(static_cast<size_t>(Utils::base64DecodedSize(static_cast<int32_t>(text.size()))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                                 static_cast<int>(text.size())));
        benchmark::ClobberMemory();
    }
    // The rate takes kSize and not the decoder's result: EVP_DecodeBlock counts padding as data,
    // so 87384 padded characters give 65538.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_Base64Decode_OpenSSL);

} // namespace
