#include "Media/RTP/RecordingWriter.h"

#include "Log/Log.h"
#include "Log/Logger.h"
#include "Media/RTP/WriteBehindFile.h"

#include <pthread.h>

RecordingWriter& RecordingWriter::instance()
{
    static RecordingWriter writer;
    return writer;
}

RecordingWriter::RecordingWriter() : m_thread([this] { run(); }) {}

RecordingWriter::~RecordingWriter()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wakeUp.notify_one();
    m_thread.join();
}

void RecordingWriter::queue(WriteBehindFile& file) noexcept
{
    if (file.m_queued.exchange(true, std::memory_order_acq_rel))
        return;
    file.addRef();
    WriteBehindFile* head = m_head.load(std::memory_order_relaxed);
    do {
        file.m_next = head;
    } while (!m_head.compare_exchange_weak(head, &file, std::memory_order_release, std::memory_order_relaxed));
}

void RecordingWriter::wake()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_wakeUp.notify_one();
}

void RecordingWriter::fileOpened()
{
    // A thread asleep without a poll (no file was open) must start looking.
    if (m_open.fetch_add(1) == 0)
        wake();
}

void RecordingWriter::setBeforeWrite(Hook hook)
{
    const std::lock_guard<std::mutex> lock(m_hookMutex);
    m_beforeWrite = std::move(hook);
    m_hasHook.store(static_cast<bool>(m_beforeWrite));
}

void RecordingWriter::beforeWrite()
{
    ASSERT_ON(m_own);
    if (!m_hasHook.load())
        return;
    // Held while the hook runs: once setBeforeWrite has replaced it, the
    // old hook runs no more.
    const std::lock_guard<std::mutex> lock(m_hookMutex);
    if (m_beforeWrite)
        m_beforeWrite();
}

void RecordingWriter::run()
{
    m_own = ASIO::OwnerThread();
    // Named in the kernel also when no logger is set (tools find it so).
    pthread_setname_np(pthread_self(), "RECW");
    Log::Logger::setThreadName("RECW");
    for (;;) {
        if (WriteBehindFile* files = m_head.exchange(nullptr, std::memory_order_acquire)) {
            writeAll(files);
            continue;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stop)
            break;
        const auto ready = [this] { return m_woken || m_stop || m_head.load() != nullptr; };
        if (m_open.load() > 0)
            m_wakeUp.wait_for(lock, kPoll, ready);
        else
            m_wakeUp.wait(lock, ready);
        m_woken = false;
    }
    // Whatever was queued before the end is still written.
    while (WriteBehindFile* files = m_head.exchange(nullptr, std::memory_order_acquire))
        writeAll(files);
}

void RecordingWriter::writeAll(WriteBehindFile* newestFirst)
{
    WriteBehindFile* oldestFirst = nullptr;
    while (newestFirst != nullptr) {
        WriteBehindFile* next = newestFirst->m_next;
        newestFirst->m_next = oldestFirst;
        oldestFirst = newestFirst;
        newestFirst = next;
    }
    while (oldestFirst != nullptr) {
        WriteBehindFile* file = oldestFirst;
        oldestFirst = file->m_next;
        file->m_next = nullptr;
        // Cleared before the file's state is read: whatever its owner
        // publishes from here on queues it again.
        file->m_queued.exchange(false, std::memory_order_acq_rel);
        file->writeOut();
        file->release();
    }
}
