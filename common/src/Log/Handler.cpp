/*
 * Builds the text of a log line and supplies the handlers' ids and default behaviour. formatLine()
 * appends the pieces straight to the caller's stream: time, optional process tag, thread, level,
 * source, message. Brackets span the pieces: the time stamp opens the one that the level text
 * closes after the thread, and the source field closes the one the level text opens. Changing or
 * reordering one piece therefore affects its neighbours.
 */
#include "Log/Handler.h"

#include "Log/Logger.h"

#include <pthread.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <ostream>

namespace Log {

namespace {

constinit std::atomic<int32_t> g_lastHandlerId{0};

int32_t nextHandlerId() noexcept
{
    return g_lastHandlerId.fetch_add(1) + 1;
}

// "[YYYY-MM-DD hh:mm:ss.mmm] [" in local time.
void writeTimeStamp(std::ostream& os)
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm local{};
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    char buf[47];
    const int len = std::snprintf(buf, sizeof buf, "[%i-%02i-%02i %02i:%02i:%02i.%03i] [", local.tm_year + 1900,
                                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                  static_cast<int>(now.tv_usec / 1000));
    // snprintf returns the length it wanted, which can exceed the buffer, so the count is capped
    // at the 46 characters stored.
    if (len > 0)
        os.write(buf, std::min<std::streamsize>(len, sizeof buf - 1));
}

// The thread's name, or its id in hex, right-aligned in 8 characters.
void writeThread(std::ostream& os)
{
    if (const std::string* name = Logger::threadName()) {
        os << std::setw(8) << *name;
        return;
    }
    const auto id = static_cast<unsigned long>(::pthread_self());
    if (id == 0) {
        os << std::setw(8) << "{Not-any-thread}";
        return;
    }
    // The width resets itself after one insertion but hex stays set, so the flags are restored for
    // whoever uses the stream next.
    const std::ios_base::fmtflags flags = os.flags();
    os << std::setw(8) << std::hex << std::nouppercase << std::noshowbase << id;
    os.flags(flags);
}

void writeLevel(std::ostream& os, uint32_t level)
{
    if (const char* tag = Handler::levelTag(level)) {
        char text[9] = {']', ' ', '[', tag[0], tag[1], tag[2], ']', ' ', '['};
        os.write(text, sizeof text);
        return;
    }
    // Reached for combined bits too: 0x3 matches no tag and gives "] [3] [". Ten digits need 17
    // bytes with the NUL, so 20 suffice.
    char text[20];
    const int len = std::snprintf(text, sizeof text, "] [%u] [", level);
    os.write(text, len);
}

} // namespace

Handler::Handler() : m_id(nextHandlerId()) {}

Handler::Handler(const char* name) : m_id(nextHandlerId()), m_name(name ? name : "") {}

Handler::Handler(std::string name) : m_id(nextHandlerId()), m_name(std::move(name)) {}

Handler::~Handler() = default;

// AsyncHandler::write() calls formatLine() directly, so overriding this changes only handlers that
// write through format().
void Handler::format(std::ostream& os, uint32_t level, const char* path, uint32_t line, const std::string& message)
{
    formatLine(os, level, path, line, Utils::EString(message));
}

void Handler::reopen() {}

// Requires a handler made with new; one stored otherwise must override this.
void Handler::release()
{
    delete this;
}

const char* Handler::levelTag(uint32_t level) noexcept
{
    switch (level) {
    case 0x1: return "PNC";
    case 0x2: return "FLT";
    case 0x4: return "WRN";
    case 0x8: return "INF";
    case 0x10: return "EVT";
    case 0x10000: return "DBG";
    case 0x20000: return "MA1";
    case 0x40000: return "IO1";
    case 0x100000: return "DG2";
    case 0x200000: return "MA2";
    case 0x400000: return "IO2";
    case 0x1000000: return "DG3";
    case 0x2000000: return "MA3";
    case 0x4000000: return "IO3";
    default: return nullptr;
    }
}

void Handler::formatSource(char out[17], const char* path, uint32_t line) noexcept
{
    std::memset(out, ' ', 15);
    out[15] = ']';
    out[16] = ' ';
    if (path) {
        const char* slash = std::strrchr(path, '/');
        const char* base = slash ? slash + 1 : path;
        std::memcpy(out, base, std::min<size_t>(std::strlen(base), 15));
    }
    // A 32-bit line has at most 10 digits, so the colon stays at 4 or later.
    int pos = 14;
    for (; line != 0; line /= 10)
        out[pos--] = static_cast<char>('0' + line % 10);
    out[pos] = ':';
}

void Handler::formatLine(std::ostream& os, uint32_t level, const char* path, uint32_t line,
                         const Utils::EString& message)
{
    writeTimeStamp(os);
    // Nothing is added around the tag, so its text must have 10 readable bytes and bring its own
    // closing and opening brackets.
    if (const char* tag = Logger::processTagText())
        os.write(tag, 10);
    writeThread(os);
    writeLevel(os, level);
    char source[17];
    formatSource(source, path, line);
    os.write(source, sizeof source);
    if (message.length() > 0)
        os.write(message.data(), message.length());
    os.put('\n');
}

} // namespace Log
