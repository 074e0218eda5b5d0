#include "Media/RTP/MediaScheduler.h"

#include "ASIO/ThreadCheck.h"
#include "HGW/UdpBatch.h"
#include "Media/RTP/MediaLeg.h"
#include "Media/RTP/MediaPhases.h"
#include "Media/RTP/RTPStream.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace {

constexpr int64_t kNone = MediaScheduler::kUnscheduled;

// Owns the io_context's scheduler. The scheduler's timer is made inside
// the scheduler's constructor, so the timer service is registered before
// this one and shuts down after it: the legs are let go while the loop's
// services still stand.
class SchedulerService : public boost::asio::execution_context::service
{
public:
    static inline boost::asio::execution_context::id id;

    explicit SchedulerService(boost::asio::execution_context& context)
        : service(context), m_scheduler(static_cast<boost::asio::io_context&>(context))
    {
    }

    MediaScheduler& scheduler() noexcept { return m_scheduler; }

private:
    void shutdown() override { m_scheduler.shutdown(); }

    MediaScheduler m_scheduler;
};

} // namespace

struct MediaScheduler::Timer {
    explicit Timer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
};

MediaScheduler& MediaScheduler::of(boost::asio::io_context& io)
{
    return boost::asio::use_service<SchedulerService>(io).scheduler();
}

int64_t MediaScheduler::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

MediaScheduler::MediaScheduler(boost::asio::io_context& io)
    : m_io(io), m_timer(std::make_unique<Timer>(io)), m_batch(HGW::UdpBatch::of(io)), m_wheel(kWheelSlots),
      m_served(nowMs() - 1), m_armedFor(kNone)
{
}

MediaScheduler::~MediaScheduler() = default;

MediaPhases& MediaScheduler::phases(uint32_t periodMs)
{
    std::unique_ptr<MediaPhases>& table = m_phases[periodMs];
    if (!table)
        table = std::make_unique<MediaPhases>(periodMs, MediaPhases::kLegsPerPhase, &m_io);
    return *table;
}

void MediaScheduler::schedule(MediaLeg& leg, int64_t dueMs)
{
    ASSERT_ON(m_io);
    cancel(leg);
    dueMs = std::max(dueMs, m_served + 1);
    slot(dueMs).push_back({retain(&leg), dueMs});
    leg.m_scheduledMs = dueMs;
    if (++m_count > m_due.capacity())
        reserve(2 * m_count);
    if (dueMs < m_armedFor)
        arm();
}

void MediaScheduler::reserve(size_t legs)
{
    // Every leg may fall due in one wake-up (after a stall): room for all of
    // them is made when they come, not in the wake-up.
    m_due.reserve(legs);
    m_ticking.reserve(legs);
    m_streams.reserve(legs);
    m_batch.reserve(legs);
}

void MediaScheduler::cancel(MediaLeg& leg) noexcept
{
    if (leg.m_scheduledMs == kNone || leg.m_scheduledMs == kServing) {
        // Taken out to be served: it is skipped, and its reference goes
        // when the wake-up ends.
        leg.m_scheduledMs = kNone;
        return;
    }
    std::vector<Entry>& entries = slot(leg.m_scheduledMs);
    leg.m_scheduledMs = kNone;
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&leg](const Entry& e) { return e.leg.get() == &leg; });
    if (it == entries.end())
        return;
    // The last reference may go here: the entry leaves the wheel first.
    RefObj::Ptr<MediaLeg> held = std::move(it->leg);
    entries.erase(it);
    --m_count;
}

void MediaScheduler::shutdown() noexcept
{
    m_timer->timer.cancel();
    m_armedFor = kNone;
    std::vector<std::vector<Entry>> wheel;
    wheel.swap(m_wheel);
    m_wheel.resize(kWheelSlots);
    m_count = 0;
    for (auto& entries : wheel)
        for (Entry& e : entries)
            e.leg->m_scheduledMs = kNone;
    wheel.clear();
    m_due.clear();
}

void MediaScheduler::arm()
{
    const int64_t due = earliestDue();
    if (due == m_armedFor)
        return;
    m_armedFor = due;
    if (due == kNone) {
        m_timer->timer.cancel();
        return;
    }
    m_timer->timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::milliseconds(due)));
    m_timer->timer.async_wait([this](const boost::system::error_code& error) { onWake(error); });
}

int64_t MediaScheduler::earliestDue() const noexcept
{
    if (m_count == 0)
        return kNone;
    // The first slot ahead holding a leg due in this turn of the wheel...
    for (int64_t ms = m_served + 1; ms <= m_served + int64_t(kWheelSlots); ++ms) {
        const std::vector<Entry>& entries = m_wheel[static_cast<uint64_t>(ms) % kWheelSlots];
        for (const Entry& e : entries)
            if (e.dueMs <= ms)
                return ms;
    }
    // ...else the earliest of those due in a later turn.
    int64_t due = kNone;
    for (const auto& entries : m_wheel)
        for (const Entry& e : entries)
            due = std::min(due, e.dueMs);
    return due;
}

void MediaScheduler::onWake(const boost::system::error_code& error)
{
    ASSERT_ON(m_io);
    if (error == boost::asio::error::operation_aborted)
        return; // re-armed for another slot, or shut down
    m_armedFor = kNone;
    if (error) {
        // The legs' clocks stop: each hears of the error and is let go.
        for (auto& entries : m_wheel) {
            for (Entry& e : entries) {
                e.leg->m_scheduledMs = kNone;
                m_due.push_back(std::move(e));
            }
            entries.clear();
        }
        m_count = 0;
        for (Entry& e : m_due)
            e.leg->onTimer(error);
        m_due.clear();
        return;
    }
    ++m_wakeUps;
    serve(nowMs());
    arm();
}

void MediaScheduler::serve(int64_t now)
{
    // Every slot since the last one served; after a stall longer than the
    // wheel, each slot once.
    const int64_t from = std::max(m_served + 1, now - int64_t(kWheelSlots) + 1);
    for (int64_t ms = from; ms <= now; ++ms) {
        std::vector<Entry>& entries = slot(ms);
        auto keep = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->dueMs <= now) {
                it->leg->m_scheduledMs = kServing;
                m_due.push_back(std::move(*it));
            } else {
                *keep++ = std::move(*it);
            }
        }
        m_count -= size_t(entries.end() - keep);
        entries.erase(keep, entries.end());
    }
    m_served = std::max(m_served, now);
    // A leg may schedule itself again, or stop or restart others, from its
    // tick: one that was cancelled or scheduled anew since is skipped. The
    // legs' streams are read together, then each leg steps; what they send
    // leaves together.
    m_ticking.clear();
    m_streams.clear();
    for (Entry& e : m_due) {
        if (e.leg->m_scheduledMs != kServing)
            continue;
        e.leg->m_scheduledMs = kNone;
        if (e.leg->beginScheduledTick()) {
            m_ticking.push_back(e.leg.get());
            m_streams.push_back(&e.leg->stream());
        }
    }
    m_batch.receive(m_streams);
    {
        const HGW::UdpBatch::Hold hold(m_batch);
        for (MediaLeg* leg : m_ticking)
            leg->endTick();
    }
    m_ticking.clear();
    m_streams.clear();
    m_due.clear();
}
