#pragma once
// MediaLeg: the media of one call leg: its audio stream, its 20 ms clock,
// its one current sender and its audio and DTMF receivers. Each tick runs
// exactly one step of the sender (missed frames are skipped, not caught up)
// and re-arms the timer for the next grid point. The call objects own one
// leg per call; tests and benchmarks drive it on a stream of their own.
//
//   RefObj::Ptr<MediaLeg> leg = makeRef<MediaLeg>(io, stream);
//   leg->setSender(playback, true);   // replaces (and interrupts) the old one
//   leg->start();
//   ...
//   leg->stop();                      // senders and receivers report their end
//
// A leg carries audio unless told otherwise (setCarrying): a call's leg
// does once the media server has answered its offer. Until then each tick
// gives the sender an idle step, so nothing goes into a stream that has no
// far end yet. A call that moves to a new leg hands its sender and
// receivers to the new one (takeMediaOf).
//
// The clock's time source and its period and tolerance are injectable, so
// tests drive tick() with made-up times instead of sleeping.
//
// Legs on one io_context spread over the period (MediaPhases): the first 16
// running legs tick together on the plain 20 ms grid, further ones on grids
// shifted by a few ms, so that no leg waits for the steps of hundreds of
// others. Each leg still ticks every 20 ms; only the moment within the
// period differs. The legs share one timer (MediaScheduler): a wake-up
// serves every leg due in its millisecond, so hundreds of legs cost no more
// wake-ups than the phases they occupy. With the program's clock a leg waits
// for the millisecond its deadline begins (not a whole number of
// milliseconds from a truncated now), so a tick is not late by the fraction
// of a millisecond at which it was armed.
// While a leg runs it reads its stream's RTP at each tick, before it
// sends, so the packets that came back since the last tick cost no wake-up
// of their own; a stopped leg hands the stream back to reading at
// readiness.
//
// Thread: the UI thread (the io_context of the stream). Ownership: reference
// counted; while a leg waits for its next tick the scheduler holds a
// reference, so a started leg lives until its last tick has run; stopping
// it takes it out of the scheduler at once.

#include "Media/RTP/MediaClock.h"
#include "RefObj.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
} // namespace boost::asio
namespace boost::system {
class error_code;
} // namespace boost::system

class MediaPhases;
class MediaProbe;
class MediaScheduler;
class RTPReceiver;
class RTPSender;
namespace Robo { class RTPStream; }

class MediaLeg : public RefObj
{
public:
    // Milliseconds of a monotonic clock; Utils::msecSinceStart by default.
    using Now = std::function<uint64_t()>;
    // Called at every tick just before the step (after the stream's read)
    // with the deadline it was armed for and the periods counted (benchmarks
    // measure lateness with it).
    using TickObserver = std::function<void(uint64_t deadline, uint64_t periods)>;

    MediaLeg(boost::asio::io_context& io, RefObj::Ptr<Robo::RTPStream> stream, MediaClock::Params params = {},
             Now now = {});
    ~MediaLeg() override;
    MediaLeg(const MediaLeg&) = delete;
    MediaLeg& operator=(const MediaLeg&) = delete;

    // Takes a phase and arms the first tick on its grid.
    void start();
    // Stops the clock for good and releases the sender and the receivers.
    void stop();

    // The sender of the next ticks, replacing the current one, which is
    // interrupted first when asked (a new playback, a media-proxy start).
    void setSender(RefObj::Ptr<RTPSender> sender, bool interruptCurrent);
    // Holds the audio receiver, releasing the previous one; the receiver
    // registers with the stream itself (a recording when it starts) or
    // through Robo::RTPStream::setAudioReceiver.
    void setAudioReceiver(RefObj::Ptr<RTPReceiver> receiver);
    // Holds the DTMF receiver and registers it with the stream.
    void setDTMFReceiver(RefObj::Ptr<RTPReceiver> receiver);
    // Takes the other leg's sender and receivers, rebound to this leg's
    // stream; the other leg keeps none of them, so its stop ends nothing.
    void takeMediaOf(MediaLeg& other);
    // Whether the sender's steps may send (see above).
    void setCarrying(bool on) noexcept { m_carrying = on; }
    bool carrying() const noexcept { return m_carrying; }

    // One tick at now: counts the periods, reads the stream, runs one step,
    // and re-arms the timer when the leg was started. Logs a WRN line when
    // periods > 1.
    void tick(uint64_t now);
    // The same in the two parts around the stream's read, so that the
    // scheduler reads the streams of all legs of a wake-up at once: the
    // clock's part at the leg's present time (false for a stopped leg,
    // which does not tick), then the step and the re-arming (nothing when
    // the leg was stopped or started anew in between).
    bool beginScheduledTick();
    void endTick();
    // The timer's completion.
    void onTimer(const boost::system::error_code& error);

    void setTickObserver(TickObserver observer) { m_observer = std::move(observer); }

    // The moment of the steady clock at which a deadline of the program's
    // clock (Utils::msecSinceStart) falls due.
    static std::chrono::steady_clock::time_point steadyTimeOf(uint64_t msecSinceStart);

    Robo::RTPStream& stream() const noexcept { return *m_stream; }
    RTPSender* sender() const noexcept { return m_sender.get(); }
    RTPReceiver* audioReceiver() const noexcept { return m_audioReceiver.get(); }
    const MediaClock& clock() const noexcept { return m_clock; }
    bool stopped() const noexcept { return m_stopped; }
    bool armed() const noexcept { return m_armed; }
    uint64_t steps() const noexcept { return m_steps; }

private:
    friend class MediaScheduler;
    void beginTick(uint64_t now);
    void step();
    void arm(uint64_t now);
    void takePhase();
    void releasePhase() noexcept;

    RefObj::Ptr<Robo::RTPStream> m_stream;
    RefObj::Ptr<RTPSender> m_sender;
    RefObj::Ptr<RTPReceiver> m_audioReceiver;
    RefObj::Ptr<RTPReceiver> m_dtmfReceiver;
    MediaScheduler* m_scheduler; // the io_context's: the legs' one timer
    MediaClock m_clock;
    Now m_now;
    TickObserver m_observer;
    MediaPhases* m_phases; // the io_context's, for this period
    MediaProbe* m_probe = nullptr; // benchmark instrumentation (MediaProbe.h), on the program's clock only
    uint64_t m_steps = 0;
    uint64_t m_tickDeadline = 0; // of the tick begun
    uint64_t m_tickPeriods = 0;
    uint64_t m_tickNow = 0;
    int64_t m_scheduledMs = INT64_MAX; // MediaScheduler's mark: the slot it waits in
    uint32_t m_phase = 0;
    bool m_holdsPhase = false;
    bool m_programClock = false; // m_now is Utils::msecSinceStart
    bool m_started = false;
    bool m_stopped = false;
    bool m_carrying = true;
    bool m_armed = false;
    bool m_ticking = false; // a tick begun and not ended
};
