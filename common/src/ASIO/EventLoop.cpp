#include "ASIO/EventLoop.h"

#include "Exception.h"
#include "Log/Log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include <chrono>

namespace ASIO {

struct EventLoop::Impl
{
    boost::asio::io_context ioContext;
    boost::asio::steady_timer idleTimer{ioContext};
};

namespace {

constexpr std::chrono::seconds kIdlePeriod{60};

std::chrono::steady_clock::time_point saturatingFromNow(std::chrono::steady_clock::duration delay)
{
    const auto now = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::time_point::max() - now < delay)
        return std::chrono::steady_clock::time_point::max();
    return now + delay;
}

// Runs one turn of the loop (restarting a stopped one first when asked);
// what escapes the handlers is logged, and the loop goes on.
template <class Run>
void runGuarded(boost::asio::io_context& io, bool restart, const Run& run)
{
    try {
        if (restart && io.stopped())
            io.restart();
        run();
    } catch (const boost::exception& e) {
        LOG(Log::FLT, "Unhandled boost exception in IO Service: %s", boost::diagnostic_information(e).c_str());
    } catch (const std::exception& e) {
        LOG(Log::FLT, "Unhandled exception in IO Service: %s", e.what());
    } catch (...) {
        LOG(Log::FLT, "Unhandled UNKNOWN exception in IO Service");
    }
}

} // namespace

EventLoop::EventLoop(bool withIdleHolder)
    : m_impl(std::make_unique<Impl>())
    , m_ioService(m_impl->ioContext)
    , m_withIdleHolder(withIdleHolder)
{
}

EventLoop::~EventLoop()
{
    // The idle wait's handler captures this loop; cancel it before the
    // io_context destroys the queued handlers unrun.
    m_impl->idleTimer.cancel();
    m_impl.reset();
}

void EventLoop::setupIdleHolder()
{
    if (!m_running.load() || !m_withIdleHolder)
        return;
    LOG(Log::DBG, "EventLoop::setupIdleHolder ...");
    m_impl->idleTimer.expires_at(saturatingFromNow(kIdlePeriod));
    m_impl->idleTimer.async_wait([this](const boost::system::error_code& ec) {
        // A cancelled wait was replaced by a newer one: re-arming here would
        // cancel that one in turn, and the two would chase each other.
        if (ec != boost::asio::error::operation_aborted)
            setupIdleHolder();
    });
}

void EventLoop::doLoop()
{
    if (m_withIdleHolder)
        setupIdleHolder();
    while (m_running.load()) {
        try {
            LOG(Log::DBG, "m_ioService.run ...");
            m_ioService.restart();
            // restart() clears a stop: one that landed since the test above
            // would be lost and the loop would sleep until the next idle tick.
            if (!m_running.load())
                return;
            m_ioService.run();
            if (!m_withIdleHolder) {
                LOG(Log::DBG, "All tasks completed for EventLoop");
                return;
            }
            if (!m_running.load())
                return;
            LOG(Log::PNC, "All tasks completed for EventLoop, idle holder lost ?");
        } catch (const Exception& e) {
            LOG(Log::FLT, "%s in EventLoop::doLoop() - %s", e.typeName(), e.what());
        } catch (const boost::exception& e) {
            LOG(Log::FLT, "Error in EventLoop::doLoop() - %s", boost::diagnostic_information(e).c_str());
        } catch (const std::exception& e) {
            LOG(Log::FLT, "Error in EventLoop::doLoop() - %s", e.what());
        } catch (...) {
            LOG(Log::FLT, "Error in EventLoop::doLoop() - UNKNOWN");
        }
    }
}

void EventLoop::stop()
{
    m_running.store(false);
    m_ioService.stop();
}

bool EventLoop::poll(bool restart)
{
    bool ran = true; // also after an exception: the caller polls again
    runGuarded(m_ioService, restart, [&] { ran = m_ioService.poll() > 0; });
    return ran;
}

void EventLoop::runOne(bool restart)
{
    runGuarded(m_ioService, restart, [&] { m_ioService.run_one(); });
}

} // namespace ASIO
