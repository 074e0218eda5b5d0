/*
 * Produces pseudo-random integers, bytes and text from the C library's reentrant generator.
 * Construction mixes a seed from clocks, address bits and a draw from a shared generator behind a
 * mutex; later calls take no lock. All output comes from next32(), so every kind of call advances
 * the same sequence, and equal seeds followed by equal calls repeat it.
 */
#include "Utils/Random.h"

#include "Exception.h"
#include "Utils/Time.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace Utils {

namespace {

// Constant-initialised, so it is usable even from other static initialisers.
constexpr char kAlphanumeric[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(sizeof(kAlphanumeric) - 1 == Random::AlphanumericLength);

uint32_t highAddressBits(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) >> 32); }

std::mutex& processMutex()
{
    // Local to the function, so it exists even when a static initialiser constructs a Random.
    static std::mutex mutex;
    return mutex;
}

} // namespace

const char* const Random::Alphanumeric = kAlphanumeric;

Random::Random()
{
    std::mutex& mutex = processMutex();
    const auto sinceStart = static_cast<uint32_t>(msecSinceStart());
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    uint32_t drawn;
    {
        // Deleted at exit with the other statics; only constructors touch it.
        static std::unique_ptr<Random> processWide;
        std::lock_guard<std::mutex> lock(mutex);
        if (!processWide) {
            // The public constructor would come back here and lock the same mutex again, hence the
            // unseeded one.
            processWide.reset(new Random(Unseeded{}));
            const auto startMsec = static_cast<uint32_t>(monotonicMsec() - msecSinceStart());
            processWide->seed(highAddressBits(processWide.get()) ^ startMsec ^ now);
        }
        drawn = processWide->next32();
    }
    seed(sinceStart ^ now ^ highAddressBits(this) ^ drawn);
}

void Random::seed(uint32_t seed)
{
    // initstate_r looks at the state pointer already in the record, so it must be cleared first,
    // also when reseeding.
    std::memset(&m_data, 0, sizeof(m_data));
    std::memset(m_state, 0, sizeof(m_state));
    initstate_r(seed, m_state, sizeof(m_state), &m_data);
}

uint32_t Random::next32()
{
    int32_t a = 0;
    int32_t b = 0;
    random_r(&m_data, &a);
    random_r(&m_data, &b);
    // Bit 31 of a is always 0, so b supplies it. With a = 0x12345678 and b = 0xABCD the result is
    // 0xB9F95678.
    return (static_cast<uint32_t>(b) << 16) ^ static_cast<uint32_t>(a);
}

uint64_t Random::next64()
{
    // Drawn in its own statement because the operands of | have no fixed order of evaluation.
    const uint64_t low = next32();
    return low | uint64_t(next32()) << 32;
}

void Random::fillBytes(void* buffer, uint32_t length)
{
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(next32());
}

char Random::pick(const char* alphabet, uint32_t alphabetLength) { return alphabet[next32() % alphabetLength]; }

namespace {
// Resolves the caller's alphabet arguments; a modulo by 0 is never reached.
uint32_t alphabetSize(const char*& alphabet, uint32_t length)
{
    // A null alphabet replaces the caller's pointer and ignores any length passed with it.
    if (!alphabet) {
        alphabet = kAlphanumeric;
        return Random::AlphanumericLength;
    }
    if (length == 0)
        length = static_cast<uint32_t>(std::strlen(alphabet));
    if (length == 0)
        Exception::raise("Random text from an empty alphabet");
    return length;
}
} // namespace

void Random::fillText(char* buffer, uint32_t length, const char* alphabet, uint32_t alphabetLength)
{
    alphabetLength = alphabetSize(alphabet, alphabetLength);
    for (uint32_t i = 0; i < length; ++i)
        buffer[i] = pick(alphabet, alphabetLength);
}

void Random::appendText(std::string& out, uint32_t count, const char* alphabet, uint32_t alphabetLength)
{
    // Returns before the alphabet is checked, so a count of 0 never raises, whereas fillText()
    // checks it even for length 0.
    if (count == 0)
        return;
    alphabetLength = alphabetSize(alphabet, alphabetLength);
    out.reserve(out.size() + count);
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(pick(alphabet, alphabetLength));
}

} // namespace Utils
