#pragma once
// Waiting for another thread in tests: poll a condition with a generous
// deadline instead of sleeping for a guessed time, so that a loaded machine
// makes a test slower, never red.

#include <chrono>
#include <thread>

namespace support {

// The patience of every wait of the tests for a thread, a program or a
// peer: sanitizer builds of 8 suites at once on two busy cores ran past
// 20 s. One constant, so that the program's tests and its peers' waits
// give up together.
constexpr std::chrono::seconds kPatience{60};
constexpr int kPatienceMs = static_cast<int>(std::chrono::milliseconds(kPatience).count());

// True once done() holds; false when the deadline passed first.
template <class Done>
bool waitUntil(Done done, std::chrono::milliseconds limit = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace support
