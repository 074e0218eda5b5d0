#include "Log/AsyncThread.h"

#include "Log/AsyncHandler.h"
#include "Log/Log.h"
#include "Log/Logger.h"
#include "Utils/functions.h"

#include <boost/thread/barrier.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <condition_variable>

namespace Log {

struct AsyncThread::Sync
{
    boost::barrier startBarrier{2};
    // Waits with the logger's mutex as its lock.
    std::condition_variable_any wakeup;
    // Signalled after each flush, for forget().
    std::condition_variable flushDone;
    // Guards the thread object against concurrent start() and stop().
    std::mutex threadMutex;
    std::unique_ptr<boost::thread> thread;
};

AsyncThread::AsyncThread(std::mutex& loggerMutex)
    : m_sync(std::make_unique<Sync>()), m_mutex(loggerMutex), m_queue(kInitialCapacity, nullptr)
{
}

AsyncThread::~AsyncThread()
{
    // The owner stops the thread first; this only keeps a forgotten stop
    // from leaving a thread that runs on freed memory.
    try {
        stop();
    } catch (...) {
    }
}

void AsyncThread::start()
{
    std::lock_guard<std::mutex> guard(m_sync->threadMutex);
    if (m_sync->thread)
        return;
    m_sync->thread = std::make_unique<boost::thread>([this] { run(); });
    m_sync->startBarrier.wait();
}

void AsyncThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = 0;
    }
    m_sync->wakeup.notify_all();
    std::lock_guard<std::mutex> guard(m_sync->threadMutex);
    if (m_sync->thread && m_sync->thread->joinable())
        m_sync->thread->join();
}

void AsyncThread::enqueue(AsyncHandler* handler)
{
    handler->setQueued();
    if (m_count == m_queue.size())
        grow();
    m_queue[m_write] = handler;
    if (++m_write == m_queue.size())
        m_write = 0;
    ++m_count;
    m_sync->wakeup.notify_all();
}

void AsyncThread::grow()
{
    const auto old = static_cast<uint32_t>(m_queue.size());
    m_queue.resize(old + kGrowStep, nullptr);
    if (old == 0) {
        m_read = m_write = 0;
        return;
    }
    // A full ring has its read position at its write position: the entries
    // from there to the old end move up into the new room, so that the
    // free slots follow the write position.
    std::move_backward(m_queue.begin() + m_read, m_queue.begin() + old, m_queue.end());
    m_read += kGrowStep;
}

void AsyncThread::forget(AsyncHandler* handler, std::unique_lock<std::mutex>& lock)
{
    while (m_flushing == handler)
        m_sync->flushDone.wait(lock);
    // Compacting from the read position keeps the order, and keeps the entry
    // at the read position that a flush in progress will advance past.
    const auto capacity = static_cast<uint32_t>(m_queue.size());
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        AsyncHandler* entry = m_queue[(m_read + i) % capacity];
        if (entry != handler)
            m_queue[(m_read + kept++) % capacity] = entry;
    }
    m_count = kept;
    m_write = (m_read + kept) % capacity;
}

void AsyncThread::run()
{
    try {
        Logger::setThreadName("ALOG");
        LOG(Log::INF, "Started");
    } catch (...) {
        // Nothing may keep the thread from the barrier its starter waits at.
    }
    m_sync->startBarrier.wait();
    Utils::setThreadPriotity(*m_sync->thread, 1);
    try {
        runLoop();
    } catch (const std::exception& e) {
        LOG(Log::FLT, "Exception in AsyncThread::run() - %s", e.what());
    }
}

void AsyncThread::runLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_count != 0) {
            flushFront(lock);
            continue;
        }
        if (m_running == 0)
            break;
        m_sync->wakeup.wait(lock);
    }
    lock.unlock();
    LOG(Log::INF, "Flush async logs ...");
    lock.lock();
    while (m_count != 0)
        flushFront(lock);
    lock.unlock();
    LOG(Log::INF, "Stop ..");
}

void AsyncThread::flushFront(std::unique_lock<std::mutex>& lock)
{
    AsyncHandler* handler = m_queue[m_read];
    m_flushing = handler;
    handler->flush(lock);
    m_flushing = nullptr;
    // A growth of the ring during the flush moved the read position along
    // with the entry, so it still points at this handler.
    if (++m_read == m_queue.size())
        m_read = 0;
    --m_count;
    m_sync->flushDone.notify_all();
}

} // namespace Log
