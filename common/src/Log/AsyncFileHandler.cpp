#include "Log/AsyncFileHandler.h"

#include "Exception.h"
#include "Log/Log.h"
#include "Utils/Time.h"

namespace Log {

AsyncFileHandler::AsyncFileHandler(std::mutex& loggerMutex, AsyncThread& thread, const char* nameSuffix)
    : AsyncHandler(std::string("AFILE: ") + (nameSuffix ? nameSuffix : ""), loggerMutex, thread)
{
}

AsyncFileHandler::~AsyncFileHandler()
{
    finish();
    m_file.close();
}

void AsyncFileHandler::open(const char* path, bool truncate)
{
    m_path = path ? path : "";
    openStream(std::ios::out | (truncate ? std::ios::trunc : std::ios::app));
    if (!m_file.is_open())
        Exception::raise("Can't open log file '%s'", m_path.c_str());
}

void AsyncFileHandler::openStream(std::ios::openmode mode)
{
    // Unbuffered, so that a block reaches the file in one write. The buffer
    // can only be switched off while the file is closed.
    m_file.rdbuf()->pubsetbuf(nullptr, 0);
    // A successful open clears the stream's error state, a failed one sets it.
    m_file.open(m_path, mode);
}

void AsyncFileHandler::writeBlock(const std::string& block)
{
    const int64_t started = Utils::msecSinceStart();
    m_file.write(block.data(), static_cast<std::streamsize>(block.size()));
    m_file.flush();
    const int64_t took = Utils::msecSinceStart() - started;
    // Logged with no lock held; the line comes back to this handler and is
    // written with the next block.
    if (took > static_cast<int64_t>(m_slowWriteMsec))
        LOG(Log::PNC, "Write %u bytes in %u msec to log file", static_cast<unsigned>(block.size()),
            static_cast<unsigned>(took));
}

void AsyncFileHandler::reopenFile()
{
    if (m_path.empty())
        return;
    m_file.close();
    openStream(std::ios::out | std::ios::app);
}

} // namespace Log
