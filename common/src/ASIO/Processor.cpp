/*
 * Runs an event loop on a dedicated thread and synchronizes it with the threads that start and
 * stop it. start() creates the thread and meets run() at a two-party barrier; run() then calls
 * onStart, raises the flag that waitStarted() sleeps on, loops until stopped, calls onStop and
 * drains what is still queued. The thread id is stored before the barrier and cleared near the end
 * of run(), so isOwnThread() holds throughout the hooks and handlers.
 */
#include "ASIO/Processor.h"

#include "Exception.h"
#include "Log/Log.h"
#include "Log/Logger.h"

#include <boost/asio/io_context.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/barrier.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace ASIO {

struct Processor::Sync
{
    boost::mutex startedMutex;
    boost::condition_variable startedCondition;
    boost::barrier startBarrier{2};
    boost::shared_ptr<boost::thread> thread;
};

Processor::Processor(const char* name)
    : EventLoop(true)
    , m_sync(std::make_unique<Sync>())
    , m_name(name ? name : "")
{
}

Processor::~Processor()
{
    // Detaching a thread that still runs this object's loop would leave it
    // running on freed memory: stop and join it instead, unless this is
    // that thread.
    if (m_sync->thread && m_sync->thread->joinable() && !isOwnThread()) {
        // The id is cleared at the end of run(), so a finished but unjoined thread is joined
        // without this warning.
        if (m_threadId.load() != std::thread::id())
            LOG(Log::WRN, "Processor %s destroyed while running, stopping it", m_name.c_str());
        EventLoop::stop();
        m_sync->thread->join();
    }
}

void Processor::start()
{
    if (m_sync->thread)
        Exception::raise("ASIO::Processor already started");
    LOG(Log::DBG, "Processor::start()");
    m_sync->thread = boost::make_shared<boost::thread>([this] { run(); });
    m_sync->startBarrier.wait();
}

void Processor::waitStarted()
{
    boost::unique_lock<boost::mutex> lock(m_sync->startedMutex);
    // Testing the flag around each wait covers both a late caller and a spurious wakeup.
    while (!m_started)
        m_sync->startedCondition.wait(lock);
}

void Processor::stop(bool join)
{
    EventLoop::stop();
    // joinable() also holds on the processor's own thread, where join()
    // raises rather than wait for itself.
    if (join && m_sync->thread && m_sync->thread->joinable())
        m_sync->thread->join();
}

void Processor::onStart() {}
void Processor::onStop() {}

void Processor::run()
{
    m_threadId.store(std::this_thread::get_id());
    m_sync->startBarrier.wait();
    Log::Logger::setThreadName(m_name.c_str()); // log lines and the kernel
    LOG(Log::INF, "Processor::run ...");
    callOnStart();
    m_ioService.restart();
    {
        // Set under the mutex so that a waiter cannot test the flag and then miss the
        // notification. This is reached even when onStart threw, so waiters are still released.
        boost::lock_guard<boost::mutex> lock(m_sync->startedMutex);
        m_started = true;
    }
    m_sync->startedCondition.notify_all();

    doLoop();
    poll(true); // what became ready while the loop was stopping
    callOnStop();
    LOG(Log::INF, "Process remain tasks");
    // A drained handler may post another, so polling repeats until a pass returns zero.
    while (poll(true)) {
    }
    LOG(Log::INF, "Processor::run - FINISHED.");
    m_threadId.store(std::thread::id());
}

void Processor::callOnStart()
{
    // Boost exceptions come before std::exception because many are both, and only that branch logs
    // their diagnostics.
    try {
        onStart();
    } catch (const Exception& e) {
        LOG(Log::FLT, "%s in Processor::onStart() - %s", e.typeName(), e.what());
    } catch (const boost::exception& e) {
        LOG(Log::FLT, "Boost erro in Processor::onStart() - %s", boost::diagnostic_information(e).c_str());
    } catch (const std::exception& e) {
        LOG(Log::FLT, "Error in Processor::onStart() - %s", e.what());
    } catch (...) {
        LOG(Log::FLT, "Error in Processor::onStart() - UNKNOWN");
    }
}

void Processor::callOnStop()
{
    try {
        onStop();
    } catch (const Exception& e) {
        LOG(Log::FLT, "%s in Processor::onStop() - %s", e.typeName(), e.what());
    } catch (const boost::exception& e) {
        LOG(Log::FLT, "Boost error in Processor::onStop() - %s", boost::diagnostic_information(e).c_str());
    } catch (const std::exception& e) {
        LOG(Log::FLT, "Error in Processor::onStop() - %s", e.what());
    } catch (...) {
        LOG(Log::FLT, "Error in Processor::onStop() - UNKNOWN");
    }
}

} // namespace ASIO
