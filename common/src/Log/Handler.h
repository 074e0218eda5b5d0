#pragma once
// Log::Handler: one destination of log lines with its own level mask.
//
// The logger keeps an ordered list of handlers and calls write() on every
// handler whose mask shares a bit with the line's level. A handler is created
// by its owner, given its mask, handed to Log::Logger::addHandler and from then
// on owned by the logger, which calls release() when it is destroyed;
// Log::Logger::removeHandler gives it back to its owner.
//
// Thread: write(), format() and reopen() run only with the logger's mutex
// held, so a handler needs no lock of its own; mask and name are read and
// changed under that same mutex. A handler must never log through the logger
// (it would deadlock on the mutex). The id counter is the only state shared
// without the mutex.

#include "Utils/EString.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace Log {

class Handler
{
public:
    // Every constructor takes a new process-wide id (the first is 1, ids are
    // never reused) and sets the mask to 0.
    Handler();
    explicit Handler(const char* name); // null gives an empty name
    explicit Handler(std::string name);
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    // Writes one complete line to the stream. The default is formatLine();
    // a derived handler may replace it to change the layout.
    virtual void format(std::ostream& os, uint32_t level, const char* path, uint32_t line,
                        const std::string& message);

    virtual ~Handler();

    // Writes one line. Called by the logger with its mutex held. Output
    // errors are not reported: a failed stream loses lines silently.
    virtual void write(uint32_t level, const char* path, uint32_t line, const Utils::EString& message) = 0;

    // Reopens the destination (log rotation). Does nothing by default.
    virtual void reopen();

    // Ends the handler; the logger calls it for every handler still in its
    // list when it is destroyed. Deletes the handler by default.
    virtual void release();

    int32_t id() const noexcept { return m_id; }
    const std::string& name() const noexcept { return m_name; }
    uint32_t mask() const noexcept { return m_mask; }
    // Set the mask before adding the handler; once added, change it only
    // under the logger's mutex and then call Log::Logger::updateMask.
    void setMask(uint32_t mask) noexcept { m_mask = mask; }
    void setName(std::string name) { m_name = std::move(name); }

    // Writes one log line:
    //   [YYYY-MM-DD hh:mm:ss.mmm] [<tag>] [  thread] [LVL] [source:line    ] message\n
    // with the local time, the process tag when one is set, the calling
    // thread's name right-aligned in 8 characters (its id in hex when it has
    // none), the level tag (or the level as a decimal number) and a
    // 17-character source field. The message bytes are written as they are.
    static void formatLine(std::ostream& os, uint32_t level, const char* path, uint32_t line,
                           const Utils::EString& message);

    // The 17-character source field: the base name of the path left-aligned
    // in 15 places, cut by ":" and the line number right-aligned at position
    // 14 (a line of 0 writes only the ":"), then "] ". out gets 17 bytes, no NUL.
    static void formatSource(char out[17], const char* path, uint32_t line) noexcept;

    // The level tag ("PNC", "DBG"...) or null for a value that has none.
    static const char* levelTag(uint32_t level) noexcept;

private:
    const int32_t m_id;
    std::string m_name;
    uint32_t m_mask = 0;
};

} // namespace Log
