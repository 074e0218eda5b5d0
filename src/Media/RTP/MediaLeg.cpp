#include "Media/RTP/MediaLeg.h"

#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "Media/RTP/MediaPhases.h"
#include "Media/RTP/MediaProbe.h"
#include "Media/RTP/MediaScheduler.h"
#include "Media/RTP/RTPReceiver.h"
#include "Media/RTP/RTPSender.h"
#include "Media/RTP/RTPStream.h"
#include "Utils/Time.h"

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <chrono>

namespace {

// Utils::monotonicMsec() - Utils::msecSinceStart(), read where no millisecond
// boundary passes between the two.
int64_t programClockOrigin()
{
    static const int64_t origin = [] {
        for (;;) {
            const int64_t before = Utils::msecSinceStart();
            const int64_t monotonic = Utils::monotonicMsec();
            if (Utils::msecSinceStart() == before)
                return monotonic - before;
        }
    }();
    return origin;
}

uint64_t programClock()
{
    return static_cast<uint64_t>(Utils::msecSinceStart());
}

} // namespace

std::chrono::steady_clock::time_point MediaLeg::steadyTimeOf(uint64_t msecSinceStart)
{
    // The steady clock counts from the same origin as Utils::monotonicMsec.
    return std::chrono::steady_clock::time_point(
        std::chrono::milliseconds(programClockOrigin() + static_cast<int64_t>(msecSinceStart)));
}

MediaLeg::MediaLeg(boost::asio::io_context& io, RefObj::Ptr<Robo::RTPStream> stream, MediaClock::Params params, Now now)
    : m_stream(std::move(stream)), m_scheduler(&MediaScheduler::of(io)), m_clock(params), m_now(std::move(now)),
      m_phases(&m_scheduler->phases(params.periodMs))
{
    if (!m_now) {
        m_now = programClock;
        m_programClock = true;
        m_probe = MediaProbe::active();
    }
}

MediaLeg::~MediaLeg()
{
    releasePhase();
    if (m_started && !m_stopped)
        m_stream->setReceiveOnDemand(false);
    m_sender.reset();
    m_audioReceiver.reset();
    m_dtmfReceiver.reset();
}

void MediaLeg::start()
{
    ASSERT_ON(m_stream->ioService());
    m_started = true;
    m_stopped = false;
    m_ticking = false;
    // The leg reads the stream at its own ticks, as the bare loop does.
    m_stream->setReceiveOnDemand(true);
    takePhase();
    const uint64_t now = m_now();
    m_clock.start(now);
    arm(now);
}

void MediaLeg::stop()
{
    releasePhase();
    m_stopped = true;
    m_armed = false;
    m_ticking = false;
    m_scheduler->cancel(*this);
    m_stream->setReceiveOnDemand(false);
    m_sender.reset();
    m_audioReceiver.reset();
    m_dtmfReceiver.reset();
}

void MediaLeg::setSender(RefObj::Ptr<RTPSender> sender, bool interruptCurrent)
{
    ASSERT_ON(m_stream->ioService());
    if (m_sender && interruptCurrent)
        m_sender->interrupt();
    m_sender = std::move(sender);
}

void MediaLeg::setAudioReceiver(RefObj::Ptr<RTPReceiver> receiver)
{
    ASSERT_ON(m_stream->ioService());
    m_audioReceiver = std::move(receiver);
}

void MediaLeg::setDTMFReceiver(RefObj::Ptr<RTPReceiver> receiver)
{
    ASSERT_ON(m_stream->ioService());
    m_dtmfReceiver = std::move(receiver);
    m_stream->setDTMFReceiver(m_dtmfReceiver.get());
}

void MediaLeg::takeMediaOf(MediaLeg& other)
{
    ASSERT_ON(m_stream->ioService());
    m_sender = std::move(other.m_sender);
    m_audioReceiver = std::move(other.m_audioReceiver);
    m_dtmfReceiver = std::move(other.m_dtmfReceiver);
    if (m_sender)
        m_sender->rebind(*m_stream);
    if (m_audioReceiver)
        m_audioReceiver->rebind(*m_stream);
    if (m_dtmfReceiver)
        m_dtmfReceiver->rebind(*m_stream);
}

void MediaLeg::onTimer(const boost::system::error_code& error)
{
    ASSERT_ON(m_stream->ioService());
    m_armed = false;
    if (error == boost::asio::error::operation_aborted)
        return;
    if (error) {
        LOG(Log::WRN, "RoboVoIP::on20msTimer : timer error %d", error.value());
        releasePhase(); // this clock has stopped for good
        return;
    }
    // A tick already due when the leg stopped completes without the
    // cancellation error; it must neither step nor re-arm.
    if (m_stopped)
        return;
    tick(m_now());
}

void MediaLeg::tick(uint64_t now)
{
    ASSERT_ON(m_stream->ioService());
    beginTick(now);
    // What arrived since the last tick, then this tick's packet.
    m_stream->receiveNow();
    endTick();
}

bool MediaLeg::beginScheduledTick()
{
    ASSERT_ON(m_stream->ioService());
    m_armed = false;
    // A tick already due when the leg stopped neither steps nor re-arms.
    if (m_stopped)
        return false;
    beginTick(m_now());
    return true;
}

void MediaLeg::beginTick(uint64_t now)
{
    m_tickDeadline = m_clock.nextDeadline();
    const MediaClock::Tick t = m_clock.tick(now);
    if (t.periods > 1)
        LOG(Log::WRN, "RoboVoIP::on20msTimer - doing %u steps in one loop (now %lu, lt: %lu) !",
            static_cast<unsigned>(t.periods), static_cast<unsigned long>(now), static_cast<unsigned long>(t.gridTime));
    m_tickPeriods = t.periods;
    m_tickNow = now;
    m_ticking = true;
}

void MediaLeg::endTick()
{
    ASSERT_ON(m_stream->ioService());
    // Stopped or started anew since the tick began: that tick is over.
    if (!m_ticking)
        return;
    m_ticking = false;
    if (m_observer)
        m_observer(m_tickDeadline, m_tickPeriods);
    if (m_probe) {
        const auto late = std::chrono::steady_clock::now() - steadyTimeOf(m_tickDeadline);
        m_probe->record(std::chrono::duration_cast<std::chrono::microseconds>(late).count(), m_tickPeriods);
    }
    step();
    if (m_started && !m_stopped)
        arm(m_tickNow);
}

void MediaLeg::step()
{
    ++m_steps;
    if (!m_sender)
        return;
    if (m_sender->finished()) {
        m_sender.reset();
        return;
    }
    if (m_carrying)
        m_sender->step();
    else
        m_sender->idleStep();
    if (m_sender->finished())
        m_sender.reset();
}

void MediaLeg::takePhase()
{
    releasePhase();
    m_phase = m_phases->acquire();
    m_holdsPhase = true;
    m_clock.setPhase(m_phase);
}

void MediaLeg::releasePhase() noexcept
{
    if (m_holdsPhase)
        m_phases->release(m_phase);
    m_holdsPhase = false;
}

void MediaLeg::arm(uint64_t now)
{
    m_armed = true;
    const uint64_t deadline = m_clock.nextDeadline();
    if (m_programClock) {
        // The millisecond the deadline begins, on the steady clock.
        m_scheduler->schedule(*this, programClockOrigin() + static_cast<int64_t>(deadline));
        return;
    }
    // An injected clock: wait from the present moment (rounded up to the
    // next millisecond), saturating at the steady clock's limits.
    const uint64_t limitMs = uint64_t(std::chrono::steady_clock::duration::max().count()) / 1000000 / 2;
    const uint64_t delayMs = std::min(deadline > now ? deadline - now : 0, limitMs);
    const auto at = std::chrono::steady_clock::now().time_since_epoch() + std::chrono::milliseconds(delayMs);
    m_scheduler->schedule(*this, std::chrono::ceil<std::chrono::milliseconds>(at).count());
}
