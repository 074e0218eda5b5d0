/*
 * Runs the idle clock of a stream on its io_context. Each tick raises the idle counts, asks the
 * protocol through onIdle and arms the next tick, until the read count reaches the number of
 * checks and the stream fails. An arming number shared by all timer paths lets a handler recognise
 * that it has been replaced. Setting a new time-out or closing the stream voids the pending tick
 * in the same way.
 */
#include "ASIO/BaseIOStream.h"

#include "ASIO/Error.h"
#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "Utils/Time.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>

namespace ASIO {

namespace {
constexpr int32_t kTimeoutCode = 110; // ETIMEDOUT
} // namespace

struct BaseIOStream::IOTimer
{
    explicit IOTimer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
};

BaseIOStream::BaseIOStream(boost::asio::io_context& ioContext, const char* name, Protocols::IProtocol* protocol)
    : IOStream(name, protocol), m_ioContext(ioContext), m_timer(std::make_unique<IOTimer>(ioContext))
{
}

BaseIOStream::~BaseIOStream()
{
    m_timer->timer.cancel();
}

void BaseIOStream::resetIOTimer()
{
    // Cancelling cannot recall a handler that is already queued; the new number makes onIOTimer
    // drop it.
    ++m_timerSetup;
    m_timer->timer.cancel();
    m_hasCadence = false;
    m_tickReference = 0;
    m_readIdleTicks = 0;
    m_writeIdleTicks = 0;
}

void BaseIOStream::setIOTimeOut(unsigned seconds, unsigned checks)
{
    ASSERT_ON(m_ioContext);
    LOG(Log::IO1, "%s[%p] set IO timeout to %u / %u", getName(), static_cast<void*>(this), seconds, checks);
    m_ioTimeOutSec = seconds;
    // The period is divided by this value, so it must not be 0.
    m_checks = checks == 0 ? 1 : checks;
    resetIOTimer();
    startIOTimer(false);
}

void BaseIOStream::startIOTimer(bool force)
{
    ASSERT_ON(m_ioContext);
    if (m_ioTimeOutSec == 0)
        return;
    if (!force && m_state != CONNECTED && m_state != FLUSHING)
        return;
    const int64_t now = Utils::msecSinceStart();
    // At least 1 ms, so that a tiny time-out cannot spin the loop.
    const int64_t period = std::max<int64_t>(1, int64_t{m_ioTimeOutSec} * 1000 / m_checks);
    int64_t delay = period;
    if (m_hasCadence) {
        // With a reference of 1000 and a period of 15000, a tick handled at 16040 is 40 late: the
        // next delay is 14960 and the reference becomes 16000, so the plan stays at 31000.
        const int64_t lateness = std::max<int64_t>(0, now - (m_tickReference + period));
        delay = period - lateness;
        m_tickReference = now - lateness;
    } else {
        m_tickReference = now;
        m_hasCadence = true;
    }
    const uint32_t setup = ++m_timerSetup;
    boost::shared_ptr<IOStream> self = shared_from_this();
    // A whole period or more was missed. The tick is posted at once, and a new cadence starts from
    // it.
    if (delay < 1) {
        m_hasCadence = false;
        LOG(Log::WRN, "%s - IO Timer overrun detected on %i msec (for %u msec)", getName(), static_cast<int>(delay),
            static_cast<unsigned>(period));
        ASIO::postTo(m_ioContext, [this, self = std::move(self), setup] { onIOTimer(true, setup); });
        return;
    }
    m_timer->timer.expires_after(std::chrono::milliseconds(delay));
    m_timer->timer.async_wait([this, self = std::move(self), setup](const boost::system::error_code& ec) {
        onIOTimer(!ec, setup);
    });
}

void BaseIOStream::onIOTimer(bool expired, uint32_t setup)
{
    ASSERT_ON(m_ioContext);
    if (!expired || setup != m_timerSetup)
        return;
    if (m_state != CONNECTED && m_state != FLUSHING)
        return;
    ++m_readIdleTicks;
    ++m_writeIdleTicks;
    // The remaining read count given to onIdle is at least 1 here. A true answer counts as
    // activity and clears both counts.
    if (m_readIdleTicks < m_checks) {
        if (onIdle(m_checks - m_readIdleTicks, m_checks - m_writeIdleTicks)) {
            m_readIdleTicks = 0;
            m_writeIdleTicks = 0;
        }
        // onIdle may have closed the stream; without force this arms nothing unless the state
        // still allows it.
        startIOTimer(false);
        return;
    }
    onIOError(READ, Error("IO Timeout", kTimeoutCode));
}

void BaseIOStream::close()
{
    ASSERT_ON(m_ioContext);
    ++m_timerSetup;
    m_timer->timer.cancel();
    IOStream::close();
}

} // namespace ASIO
