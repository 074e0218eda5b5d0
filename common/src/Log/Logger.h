#pragma once
// Log::Logger: the one process-wide logger.
//
// Every log call of the program ends here. The logger suppresses runs of
// identical messages when asked to, knows a name for each thread and hands
// each line to the handlers whose masks take its level, or, while it has no
// handler, writes it to standard output (levels PNC, FLT and WRN only).
//
// The logger is made on the first instance() call and lives until shutdown();
// after that no line is produced and instance() answers null for good. It is
// never destroyed implicitly at exit, so code that runs late (static
// destructors, threads still running) cannot reach a destroyed logger; call
// shutdown() to flush and close the handlers.
//
// Thread: any. The handler list, the total mask, the repeat state and all
// handler output are guarded by one non-recursive mutex, so lines of
// different threads never interleave. The total mask is also mirrored into
// an atomic that the LOG macro reads without a lock.
//
// Ownership: the logger owns the handlers in its list and releases them when
// it is destroyed. It also owns the background thread of the asynchronous
// handlers, started when the first such handler is added and stopped (after
// writing what is queued) by shutdown().

#include "Exception.h" // VELMORA_PRINTF
#include "Log/AsyncThread.h"
#include "Utils/EString.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Log {

class AsyncFileHandler;
class Handler;

class Logger
{
public:
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The logger: made on the first call, null once shutdown() ran. Raises
    // the threading library's error when the mutex cannot be made.
    static Logger* instance();

    // Ends logging for good: clears the current logger (so every caller's
    // test fails from now on), stops the asynchronous log thread once it has
    // written what is queued, then deletes the logger, which releases its
    // handlers. Call it only when no other thread logs any more.
    static void shutdown();

    // Appends the handler to the current logger's list and takes ownership.
    // The first handler's mask replaces the initial mask 7; later ones are
    // ORed in. An asynchronous handler (Log::AsyncHandler) starts the
    // background log thread unless it runs already. With no current logger
    // it does nothing and the handler stays the caller's.
    static void addHandler(Handler* handler);

    // A new asynchronous file handler bound to this logger, named "AFILE: "
    // followed by the suffix when one is given, not opened. The caller owns
    // it until it opens it, sets its mask and passes it to addHandler.
    AsyncFileHandler* createAsyncFileHandler(const char* nameSuffix);

    // Unlinks the handler from the current logger's list and recomputes the
    // total mask. The handler is not released: it is the caller's again.
    // Nothing happens for a handler that is not in the list.
    static void removeHandler(Handler* handler);

    // Names the calling thread in every later line. Threads other than the
    // process's main thread also get the name in the kernel (at most 15
    // characters are kept there); the main thread keeps its kernel name,
    // which is the process name. Does nothing with no current logger.
    static void setThreadName(const char* name);

    // Shows the last seven decimal digits of value, right-aligned in seven
    // places (blank for 0), at the start of every line; a negative value
    // shows none (the initial state).
    static void setProcessTag(int32_t value);

    // Replaces all handlers with one handler whose mask is the smallest of
    // 1, 3, 7, 15... not below level: a file handler appending to filePath
    // (flushed after every line), or a console handler "stdout" when filePath
    // is null. The old handlers are released. Never throws: a failure is
    // printed to standard output as "Failed init logger: <reason>".
    void init(uint32_t level, const char* filePath) noexcept;

    // Formats and logs, when the total mask takes the level.
    void print(uint32_t level, const char* path, uint32_t line, const char* format, ...) VELMORA_PRINTF(5, 6);

    // Logs an already formatted message (any bytes; no NUL needed), when the
    // total mask takes the level. path is the caller's source path; only its
    // base name is shown. Raises std::system_error when the mutex cannot be
    // locked.
    void log(uint32_t level, const char* path, uint32_t line, const Utils::EString& message);

    // Asks every handler, in list order, to reopen its destination (log
    // rotation: an outside tool has moved the file away).
    void reopenAll();

    // Counting and summarising identical repeated messages; on at first.
    void setSuppressRepeats(bool on);

    // For tools that inspect or change handlers (ids, names, masks): hold
    // mutex() while reading handlers() or changing a handler's mask, and call
    // updateMask() after such a change.
    std::mutex& mutex() noexcept { return m_mutex; }
    const std::vector<Handler*>& handlers() const noexcept { return m_handlers; }
    uint32_t totalMask() const noexcept;
    // The total mask becomes the OR of all handler masks, or 7 with no
    // handler. Caller holds mutex().
    void updateMask() noexcept;

    // The calling thread's name, or null when it has none. Thread: the
    // calling thread only.
    static const std::string* threadName() noexcept;
    // The 10-character process tag text ("   1234] ["), or null when no tag
    // is set. Read under the mutex.
    static const char* processTagText() noexcept;

private:
    Logger();
    virtual ~Logger();

    void flushRepeats(uint32_t level, const char* path, uint32_t line);
    void dispatch(uint32_t level, const char* path, uint32_t line, const Utils::EString& message);

    bool m_suppressRepeats = true;
    std::mutex m_mutex;
    AsyncThread m_asyncThread{m_mutex};
    std::vector<Handler*> m_handlers;
    std::string m_lastText;
    uint32_t m_lastLevel = 0;
    uint32_t m_repeats = 0;
};

} // namespace Log
