#include "ASIO/Timer.h"

#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include <chrono>

namespace ASIO {

struct Timer::Wait
{
    explicit Wait(boost::asio::io_context& io) : ioService(io), timer(io) {}
    boost::asio::io_context& ioService; // the loop whose thread runs the timer
    boost::asio::steady_timer timer;
};

namespace {

void doNothing() {}

std::chrono::steady_clock::time_point saturatingFromNow(uint32_t ms)
{
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::milliseconds delay(ms);
    if (std::chrono::steady_clock::time_point::max() - now < delay)
        return std::chrono::steady_clock::time_point::max();
    return now + delay;
}

} // namespace

Timer::Timer(boost::asio::io_context& ioService) : m_wait(std::make_unique<Wait>(ioService)) {}

Timer::~Timer()
{
    m_wait->timer.cancel();
}

void Timer::start(uint32_t delayMs, Callback callback)
{
    ASSERT_ON(m_wait->ioService);
    setup(delayMs, 0, std::move(callback));
}

void Timer::startPeriodic(uint32_t intervalMs, Callback callback)
{
    ASSERT_ON(m_wait->ioService);
    setup(intervalMs, intervalMs, std::move(callback));
}

void Timer::setup(uint32_t delayMs, uint32_t intervalMs, Callback callback)
{
    // When called from the running callback, the callback being replaced is
    // held by onTick and dies after it returns; otherwise it dies here.
    m_callback.swap(callback);
    if (m_active)
        m_wait->timer.cancel();
    ++m_setupId;
    m_interval = intervalMs;
    m_active = true;
    arm(delayMs);
}

void Timer::arm(uint32_t delayMs)
{
    m_wait->timer.expires_at(saturatingFromNow(delayMs));
    RefObj::Ptr<Timer> self;
    self = this;
    const uint32_t setupId = m_setupId;
    m_wait->timer.async_wait([self = std::move(self), setupId](const boost::system::error_code& ec) {
        if (!ec)
            self->onTick(setupId);
    });
}

void Timer::stop()
{
    m_callback = &doNothing;
    m_interval = 0;
    if (m_active) {
        m_wait->timer.cancel();
        m_active = false;
    }
}

void Timer::onTick(uint32_t setupId)
{
    ASSERT_ON(m_wait->ioService);
    if (setupId != m_setupId) {
        LOG(Log::DBG, "Ignore timer tick for setup-id: %u, current: %u", setupId, m_setupId);
        return;
    }
    m_active = false;
    // The callback runs from a local copy: a stop() or a new setup inside it
    // replaces m_callback without destroying the closure that is running.
    Callback running;
    running.swap(m_callback);
    m_callback = &doNothing;
    callCallback(running);
    if (m_setupId != setupId)
        return; // the callback opened a new setup, already armed
    if (m_interval != 0) {
        m_callback.swap(running);
        m_active = true;
        arm(m_interval);
    }
    // A finished one-shot (or stopped) setup keeps the no-op callback; the
    // user's closure goes with `running`.
}

void Timer::callCallback(const Callback& callback)
{
    try {
        callback();
    } catch (const boost::exception& e) {
        LOG(Log::FLT, "Boost exception in timer callback: %s", boost::diagnostic_information(e).c_str());
    } catch (const std::exception& e) {
        LOG(Log::PNC, "Exception in timer callback: %s", e.what());
    } catch (...) {
        LOG(Log::FLT, "Unknown exception in timer callback");
    }
}

void Timer::startOnce(boost::asio::io_context& ioService, uint32_t delayMs, Callback callback)
{
    ASSERT_ON(ioService);
    RefObj::Ptr<Timer> timer = makeRef<Timer>(ioService);
    timer->start(delayMs, std::move(callback));
}

} // namespace ASIO
