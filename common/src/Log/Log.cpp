#include "Log/Log.h"

#include "Log/Logger.h"
#include "Utils/functions.h"

#include <cstdarg>
#include <string>

namespace Log {
namespace detail {
// Constant-initialised: log calls made by static initialisers see a null
// logger instead of an unconstructed object.
constinit std::atomic<Logger*> g_current{nullptr};
constinit std::atomic<uint32_t> g_totalMask{7};
} // namespace detail

void print(uint32_t level, const char* path, uint32_t line, const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    try {
        Utils::appendFormatV(text, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    // Read again: formatting may have taken a while.
    if (Logger* logger = current())
        logger->log(level, path, line, Utils::EString(text));
}

void logText(uint32_t level, const char* path, uint32_t line, const Utils::EString& message)
{
    if (Logger* logger = current())
        logger->log(level, path, line, message);
}

} // namespace Log
