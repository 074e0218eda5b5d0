#include "Log/AsyncHandler.h"

#include "Log/AsyncThread.h"

#include <cstdio>
#include <exception>

namespace Log {

AsyncHandler::AsyncHandler(std::string name, std::mutex& loggerMutex, AsyncThread& thread)
    : Handler(std::move(name)), m_mutex(loggerMutex), m_thread(thread)
{
}

AsyncHandler::~AsyncHandler()
{
    // Normally finish() has already done this; a second time costs a scan.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_thread.forget(this, lock);
}

void AsyncHandler::write(uint32_t level, const char* path, uint32_t line, const Utils::EString& message)
{
    formatLine(m_pending, level, path, line, message);
    if (m_idle)
        m_thread.enqueue(this);
}

void AsyncHandler::reopen()
{
    m_reopenRequested = true;
    if (m_idle)
        m_thread.enqueue(this);
}

void AsyncHandler::flush(std::unique_lock<std::mutex>& lock) noexcept
{
    std::string block;
    try {
        block = m_pending.str();
    } catch (...) {
        // No memory for the copy: the text is dropped, not written twice.
    }
    m_pending.str(std::string());
    const bool reopenRequested = m_reopenRequested;
    // From here on new lines queue the handler again: they are written in
    // the next cycle while this block is being written.
    m_idle = true;
    m_reopenRequested = false;
    lock.unlock();
    writeAndReopen(block, reopenRequested);
    lock.lock();
}

void AsyncHandler::finish() noexcept
{
    std::string block;
    try {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_thread.forget(this, lock);
        block = m_pending.str();
        m_pending.str(std::string());
        m_idle = true;
    } catch (...) {
        return;
    }
    writeAndReopen(block, false);
}

void AsyncHandler::writeAndReopen(const std::string& block, bool reopenRequested) noexcept
{
    try {
        if (!block.empty())
            writeBlock(block);
        if (reopenRequested)
            reopenFile();
    } catch (const std::exception& e) {
        std::printf("Failed write/reopen logs: %s", e.what());
    } catch (...) {
        std::printf("Failed write/reopen logs: UNKNOWN");
    }
}

} // namespace Log
