#pragma once
// Log::FileHandler: writes log lines to a file.
//
// The handler is opened once, before it is added to the logger. reopen()
// closes the file and opens the same path again for appending, so that after
// an outside tool moved the file away (log rotation) lines go on in a new
// file under the old name. Output errors are not reported: when the file
// fails (disk full, failed reopen) lines are lost until a reopen succeeds.
//
// Thread: as Log::Handler (runs under the logger's mutex). Ownership: as
// Log::Handler; the file is closed by the destructor.

#include "Log/Handler.h"

#include <fstream>
#include <string>

namespace Log {

class FileHandler : public Handler
{
public:
    // Named "FILE: " followed by the suffix when one is given. The file is
    // not opened yet. With flushEachLine every line is flushed at once;
    // otherwise lines reach the file when the stream's buffer fills or the
    // file is closed.
    FileHandler(const char* nameSuffix, bool flushEachLine);
    ~FileHandler() override;

    // Sets the path and the mask and opens the file (created when missing),
    // truncating it or appending to it. Raises Exception
    // "Can't open log file '<path>'" when it cannot be opened.
    void open(const char* path, uint32_t mask, bool truncate);

    void write(uint32_t level, const char* path, uint32_t line, const Utils::EString& message) override;
    // Closes the file and opens the path again for appending; raises nothing.
    void reopen() override;

    const std::string& path() const noexcept { return m_path; }
    bool isOpen() const { return m_file.is_open(); }

private:
    std::string m_path;
    std::ofstream m_file;
    bool m_flushEachLine;
};

} // namespace Log
