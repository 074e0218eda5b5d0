/*
 * Drives a call leg's sender from a timer that is armed anew after each tick. start() arms it,
 * onTimer() filters out cancelled and late completions, and tick() asks the clock for the next
 * delay, runs step() and arms again. The leg holds the current sender and receivers until they are
 * replaced or the leg stops; a finished sender is released by step().
 */
#include "RTP/MediaLeg.h"

#include "Log/Log.h"
#include "RTP/RTPReceiver.h"
#include "RTP/RTPSender.h"
#include "RTP/RTPStream.h"
#include "Utils/Time.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

// Defined here so that the class declaration needs no complete timer type.
struct MediaLeg::Timer {
    explicit Timer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
};

MediaLeg::MediaLeg(boost::asio::io_context& io, RefObj::Ptr<RTPStream> stream, MediaClock::Params params, Now now)
    : m_stream(std::move(stream)), m_timer(std::make_unique<Timer>(io)), m_clock(params), m_now(std::move(now))
{
    // A caller may supply its own time source; an empty one falls back to the process clock.
    if (!m_now)
        m_now = [] { return static_cast<uint64_t>(Utils::msecSinceStart()); };
}

MediaLeg::~MediaLeg()
{
    // Released in the destructor body, while the stream and the timer still exist.
    m_sender.reset();
    m_audioReceiver.reset();
    m_dtmfReceiver.reset();
}

void MediaLeg::start()
{
    m_started = true;
    m_stopped = false;
    arm(m_clock.start(m_now()));
}

void MediaLeg::stop()
{
    // Set before the cancel, for a completion that is already queued and will arrive without an
    // error.
    m_stopped = true;
    m_armed = false;
    m_timer->timer.cancel();
    m_sender.reset();
    m_audioReceiver.reset();
    m_dtmfReceiver.reset();
}

void MediaLeg::setSender(RefObj::Ptr<RTPSender> sender, bool interruptCurrent)
{
    if (m_sender && interruptCurrent)
        m_sender->interrupt();
    m_sender = std::move(sender);
}

void MediaLeg::setAudioReceiver(RefObj::Ptr<RTPReceiver> receiver)
{
    m_audioReceiver = std::move(receiver);
}

void MediaLeg::setDTMFReceiver(RefObj::Ptr<RTPReceiver> receiver)
{
    m_dtmfReceiver = std::move(receiver);
    // The stream gets a plain pointer, while the counted reference stays in m_dtmfReceiver. A null
    // receiver is passed on as null.
    m_stream->setDTMFReceiver(m_dtmfReceiver.get());
}

void MediaLeg::onTimer(const boost::system::error_code& error)
{
    m_armed = false;
    if (error == boost::asio::error::operation_aborted)
        return;
    if (error) {
        LOG(Log::WRN, "RoboVoIP::on20msTimer : timer error %d", error.value());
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
    // Read before m_clock.tick(), which moves the deadline on; the observer needs the one this
    // tick was due at.
    const uint64_t deadline = m_clock.nextDeadline();
    const MediaClock::Tick t = m_clock.tick(now);
    if (t.periods > 1)
        LOG(Log::WRN, "RoboVoIP::on20msTimer - doing %u steps in one loop (now %lu, lt: %lu) !",
            static_cast<unsigned>(t.periods), static_cast<unsigned long>(now), static_cast<unsigned long>(t.gridTime));
    if (m_observer)
        m_observer(deadline, t.periods);
    step();
    // The observer may have stopped the leg during this tick, and a leg never started must not
    // begin to run its timer.
    if (m_started && !m_stopped)
        arm(t.delayMs);
}

void MediaLeg::step()
{
    ++m_steps;
    if (!m_sender)
        return;
    // Checked before the step, so a sender that ended between ticks isn't stepped again, and after
    // it, so one that ends now is released without waiting a period.
    if (m_sender->finished()) {
        m_sender.reset();
        return;
    }
    m_sender->step();
    if (m_sender->finished())
        m_sender.reset();
}

void MediaLeg::arm(uint64_t delayMs)
{
    m_armed = true;
    // Half the clock's range, in milliseconds for a clock that counts nanoseconds, leaves room to
    // add the current time to the delay without overflow.
    const auto limit = std::chrono::milliseconds(std::chrono::steady_clock::duration::max().count() / 1000000 / 2);
    const auto delay = std::chrono::milliseconds(delayMs) < limit ? std::chrono::milliseconds(delayMs) : limit;
    m_timer->timer.expires_after(delay);
    addRef(); // the pending wait's reference
    // The handler's pointer keeps the leg alive until the wait completes or is cancelled.
    m_timer->timer.async_wait([self = RefObj::Ptr<MediaLeg>(this)](const boost::system::error_code& error) {
        self->onTimer(error);
    });
}
