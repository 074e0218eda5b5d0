#pragma once
// Log::AsyncFileHandler: a log file written by the background log thread.
//
// Logging threads never wait for the disk: lines collect in memory and the
// thread writes them in blocks, each block with one write (the file stream is
// unbuffered). A block that takes longer than the slow-write limit (5000 ms)
// to write is reported by a PNC line, which itself reaches the file with the
// next block. Write errors are not detected: lines are lost until a reopen
// succeeds.
//
// Thread: as Log::AsyncHandler. Ownership: as Log::Handler; created by
// Log::Logger::createAsyncFileHandler, opened by the caller and then handed
// to Log::Logger::addHandler.

#include "Log/AsyncHandler.h"

#include <cstdint>
#include <fstream>
#include <string>

namespace Log {

class AsyncFileHandler : public AsyncHandler
{
public:
    // Named "AFILE: " followed by the suffix when one is given. The file is
    // not opened yet.
    AsyncFileHandler(std::mutex& loggerMutex, AsyncThread& thread, const char* nameSuffix);
    // Writes what is still pending, then closes the file.
    ~AsyncFileHandler() override;

    // Opens the file (created when missing), truncating it or appending to
    // it. Raises Exception "Can't open log file '<path>'" when it cannot be
    // opened. Call it before the handler is added to the logger.
    void open(const char* path, bool truncate);

    const std::string& path() const noexcept { return m_path; }

    // Writes taking longer than this many milliseconds are reported; 5000
    // unless changed. Set it before the handler is added.
    void setSlowWriteLimit(uint32_t msec) noexcept { m_slowWriteMsec = msec; }

protected:
    void writeBlock(const std::string& block) override;
    // Closes the file and opens the path again for appending; raises
    // nothing (a failed open leaves the stream failed until the next one).
    void reopenFile() override;

private:
    void openStream(std::ios::openmode mode);

    std::string m_path;
    std::ofstream m_file;
    uint32_t m_slowWriteMsec = 5000;
};

} // namespace Log
