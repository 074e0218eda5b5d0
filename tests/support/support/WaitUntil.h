#pragma once
// Waiting for another thread in tests: poll a condition with a generous
// deadline instead of sleeping for a guessed time, so that a loaded machine
// makes a test slower, never red.

#include <chrono>
#include <thread>

namespace support {

constexpr std::chrono::seconds kPatience{20};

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
