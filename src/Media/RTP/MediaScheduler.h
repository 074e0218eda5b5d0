#pragma once
// MediaScheduler: the one timer of all media legs on an io_context. Each
// running leg waits for its next tick in a slot of a 1 ms wheel; one wake-up
// per slot serves every leg due in it, in the order they were scheduled, so
// N legs spread over a 20 ms period cost 20 wake-ups per period instead of
// N timer waits. The streams of the legs of a wake-up are read together
// before they step, and the packets they send leave together when the last
// of them has stepped (HGW::UdpBatch: a few system calls for all of them).
// It also keeps the phase tables (MediaPhases) of the legs
// that share the io_context, one per period.
//
//   MediaScheduler& s = MediaScheduler::of(io);
//   s.schedule(leg, dueMs);    // leg->onTimer({}) at dueMs (steady clock ms)
//   s.cancel(leg);             // it will not be called; its reference goes
//
// Times are milliseconds of the steady clock since its epoch; a slot falls
// due when its millisecond begins. A leg scheduled for a millisecond that
// has already been served is served at the next one.
//
// Thread: the io_context's (no locking). Ownership: one per io_context, a
// service of it; it holds a counted reference to every scheduled leg until
// the leg is served or cancelled, and lets them all go when the io_context
// shuts down.

#include "ASIO/Fwd.h"
#include "RefObj.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace HGW {
class RTPStream;
class UdpBatch;
} // namespace HGW

class MediaLeg;
class MediaPhases;

class MediaScheduler
{
public:
    // Slots of the wheel (1 ms each): more than any period, so that a leg
    // re-armed for its next period never lands in the slot being served.
    static constexpr uint32_t kWheelSlots = 64;
    // A leg's schedule (MediaLeg::m_scheduledMs) besides a due millisecond:
    // none, or taken out of the wheel to be served in this wake-up.
    static constexpr int64_t kUnscheduled = INT64_MAX;
    static constexpr int64_t kServing = INT64_MAX - 1;

    // The io_context's scheduler, made on first use.
    static MediaScheduler& of(boost::asio::io_context& io);

    explicit MediaScheduler(boost::asio::io_context& io);
    ~MediaScheduler();
    MediaScheduler(const MediaScheduler&) = delete;
    MediaScheduler& operator=(const MediaScheduler&) = delete;

    // The phase table of the legs with this period.
    MediaPhases& phases(uint32_t periodMs);

    // Calls leg.onTimer() with no error once dueMs has come (at once when it
    // is already served), holding a reference to the leg until then.
    // Replaces an earlier schedule of the same leg.
    void schedule(MediaLeg& leg, int64_t dueMs);
    // Forgets the leg's schedule and lets its reference go; nothing when it
    // has none.
    void cancel(MediaLeg& leg) noexcept;
    // Lets every leg go (the io_context shuts down).
    void shutdown() noexcept;

    // Legs waiting; wake-ups served so far.
    size_t scheduled() const noexcept { return m_count; }
    uint64_t wakeUps() const noexcept { return m_wakeUps; }

    // Milliseconds of the steady clock now.
    static int64_t nowMs();

private:
    struct Timer; // the Asio timer, kept out of this header
    struct Entry {
        RefObj::Ptr<MediaLeg> leg;
        int64_t dueMs;
    };

    void onWake(const boost::system::error_code& error);
    // Room for this many legs in one wake-up.
    void reserve(size_t legs);
    // Serves every leg due at or before now.
    void serve(int64_t now);
    // Waits for the earliest slot with a leg due.
    void arm();
    int64_t earliestDue() const noexcept;
    std::vector<Entry>& slot(int64_t ms) noexcept { return m_wheel[static_cast<uint64_t>(ms) % kWheelSlots]; }

    boost::asio::io_context& m_io;
    std::unique_ptr<Timer> m_timer;
    HGW::UdpBatch& m_batch; // holds the packets of a wake-up's legs
    std::vector<std::vector<Entry>> m_wheel;
    std::vector<Entry> m_due;        // the legs of the wake-up being served
    std::vector<MediaLeg*> m_ticking; // those that tick (held by m_due)
    std::vector<HGW::RTPStream*> m_streams; // their streams, read together
    std::map<uint32_t, std::unique_ptr<MediaPhases>> m_phases;
    size_t m_count = 0;
    uint64_t m_wakeUps = 0;
    int64_t m_served;   // the last millisecond served
    int64_t m_armedFor; // the millisecond the timer waits for, or none
};
