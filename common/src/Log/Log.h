#pragma once
// The log call.
//
//   LOG(Log::WRN, "Bad phone number [%.*s]", len, text);
//
// The macro tests inline that a logger exists and that its total mask takes
// the level; only then are the arguments formatted. The format string is
// checked by the compiler.

#include "Exception.h" // VELMORA_PRINTF
#include "Utils/EString.h"

#include <atomic>
#include <cstdint>

namespace Log {

// Level bits; the tag in brackets is what a log line shows.
enum Level : uint32_t {
    PNC = 0x1,
    FLT = 0x2,
    WRN = 0x4,
    INF = 0x8,
    EVT = 0x10,
    DBG = 0x10000,
    MA1 = 0x20000,
    IO1 = 0x40000,
    DG2 = 0x100000,
    MA2 = 0x200000,
    IO2 = 0x400000,
    DG3 = 0x1000000,
    MA3 = 0x2000000,
    IO3 = 0x4000000,
};

class Logger;

namespace detail {
extern std::atomic<Logger*> g_current;
extern std::atomic<uint32_t> g_totalMask;
} // namespace detail

// The current logger, or null before it is made and after shutdown.
inline Logger* current() noexcept { return detail::g_current.load(std::memory_order_acquire); }

// The caller's test: is there a logger and does it take this level?
inline bool enabled(uint32_t level) noexcept
{
    return current() != nullptr && (detail::g_totalMask.load(std::memory_order_relaxed) & level) != 0;
}

// Formats and passes the text to the current logger. Precondition: enabled(level).
void print(uint32_t level, const char* path, uint32_t line, const char* format, ...) VELMORA_PRINTF(4, 5);

// Passes an already formatted text to the current logger, if any.
void logText(uint32_t level, const char* path, uint32_t line, const Utils::EString& message);

} // namespace Log

#define LOG(level, ...)                                                       \
    do {                                                                      \
        if (::Log::enabled(level))                                            \
            ::Log::print((level), __FILE__, __LINE__, __VA_ARGS__);           \
    } while (0)
