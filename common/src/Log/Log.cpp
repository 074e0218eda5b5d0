// Placeholder until the logger lands: no logger exists, so nothing is logged.
#include "Log/Log.h"

#include "Utils/functions.h"

namespace Log {
namespace detail {
std::atomic<Logger*> g_current{nullptr};
std::atomic<uint32_t> g_totalMask{7};
} // namespace detail

void print(uint32_t, const char*, uint32_t, const char*, ...) {}
void logText(uint32_t, const char*, uint32_t, const Utils::EString&) {}
} // namespace Log
