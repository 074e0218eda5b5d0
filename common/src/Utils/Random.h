#pragma once
// Utils::Random: a small non-cryptographic generator for identifiers,
// boundaries and similar values. Never use it for keys or secrets.
//
// Each generator owns the state of the C library's reentrant generator
// (random_r). A new generator is seeded from the clocks, its own address and
// one draw of a process-wide generator, so that generators created in the
// same millisecond still differ. No system entropy is read.
//
// Thread: one at a time (no lock); construction may run on any thread.
// Not copyable: the library's state record points into the object.

#include <cstdlib>
#include <cstdint>
#include <string>

namespace Utils {

class Random
{
public:
    Random();
    Random(const Random&) = delete;
    Random& operator=(const Random&) = delete;

    // Restarts the sequence from a 32-bit seed.
    void seed(uint32_t seed);

    // Two 31-bit draws a and b combined as (b << 16) ^ a.
    uint32_t next32();
    // Two next32 values, the first in the low half.
    uint64_t next64();

    // length bytes, each the low 8 bits of one next32.
    void fillBytes(void* buffer, uint32_t length);
    // length characters picked from the alphabet (no NUL written). An
    // alphabet length of 0 takes strlen(alphabet); a null alphabet means the
    // built-in one. Raises Exception for an empty alphabet.
    void fillText(char* buffer, uint32_t length, const char* alphabet, uint32_t alphabetLength = 0);
    // Appends count characters picked the same way to out.
    void appendText(std::string& out, uint32_t count, const char* alphabet = nullptr,
                    uint32_t alphabetLength = 0);

    // The built-in alphabet: the 62 ASCII letters and digits, each once.
    static const char* const Alphanumeric;
    static constexpr uint32_t AlphanumericLength = 62;

private:
    struct Unseeded {};
    explicit Random(Unseeded) {}
    char pick(const char* alphabet, uint32_t alphabetLength);

    random_data m_data{};
    char m_state[64]{};
};

} // namespace Utils
