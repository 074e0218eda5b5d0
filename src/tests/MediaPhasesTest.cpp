// Legs on one thread spread over the 20 ms period: the clock on a shifted
// grid, the phase table, legs taking and giving back phases under an
// injected clock, the program clock's timer never firing before a
// deadline, and the one timer of all legs (MediaScheduler): a wake-up per
// slot, legs stopped or restarted by another leg's tick, waits longer than
// its wheel, and legs let go when the loop goes.
#include "Log/Log.h"
#include "Media/RTP/MediaClock.h"
#include "Media/RTP/MediaLeg.h"
#include "Media/RTP/MediaPhases.h"
#include "Media/RTP/MediaScheduler.h"
#include "Media/RTP/RTPSender.h"
#include "Media/RTP/RTPStream.h"
#include "Utils/Time.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct PhaseCase {
    uint32_t phase;
    uint64_t start, firstDeadline, tickAt, periods, nextDeadline;
};

TEST(MediaClock, ShiftedGridKeepsToleranceAndPeriods)
{
    for (const PhaseCase& c : {PhaseCase{7, 1013, 1027, 1027, 1, 1047}, PhaseCase{7, 1013, 1027, 1023, 1, 1047},
                               PhaseCase{7, 1013, 1027, 1022, 0, 1027}, PhaseCase{7, 1007, 1027, 1027, 1, 1047},
                               PhaseCase{7, 1000, 1007, 1090, 5, 1107}, PhaseCase{19, 1013, 1019, 1019, 1, 1039},
                               PhaseCase{7, 1, 7, 2, 0, 7}, PhaseCase{7, 3, 7, 7, 1, 27}, PhaseCase{27, 0, 7, 7, 1, 27}}) {
        MediaClock clock;
        clock.setPhase(c.phase);
        EXPECT_EQ(clock.start(c.start), c.firstDeadline - c.start) << c.phase << "/" << c.start;
        EXPECT_EQ(clock.nextDeadline(), c.firstDeadline) << c.phase << "/" << c.start;
        const MediaClock::Tick t = clock.tick(c.tickAt);
        EXPECT_EQ(t.periods, c.periods) << c.phase << "/" << c.tickAt;
        EXPECT_EQ(clock.nextDeadline(), c.nextDeadline) << c.phase << "/" << c.tickAt;
    }
}

TEST(MediaPhases, PhasesFillUpThenSpreadEvenly)
{
    MediaPhases phases(20, 2);
    std::vector<uint32_t> taken;
    for (int i = 0; i < 40; ++i)
        taken.push_back(phases.acquire());
    EXPECT_EQ(std::vector<uint32_t>(taken.begin(), taken.begin() + 6), (std::vector<uint32_t>{0, 0, 7, 7, 14, 14}))
        << "a phase fills up before the next opens; the next sits far away";
    EXPECT_EQ(std::set<uint32_t>(taken.begin(), taken.end()).size(), 20u);
    EXPECT_EQ(phases.acquire(), 0u) << "every phase full: the least used, first in scan order";
    EXPECT_EQ(phases.acquire(), 7u);
    phases.release(14);
    phases.release(14);
    phases.release(14);
    EXPECT_EQ(phases.users(14), 0u) << "releases beyond its legs are ignored";
    EXPECT_EQ(phases.acquire(), 14u) << "the phase with room is taken first";
    EXPECT_EQ(phases.acquire(), 14u);
    EXPECT_EQ(phases.acquire(), 14u) << "then the least used, first in scan order";
    phases.release(99); // not a phase: ignored

    for (uint32_t period : {0u, 1u, 2u, 3u, 40u}) {
        MediaPhases p(period, 1);
        std::set<uint32_t> seen;
        for (uint32_t i = 0; i < p.period(); ++i)
            seen.insert(p.acquire());
        EXPECT_EQ(seen.size(), p.period()) << "period " << period;
        EXPECT_LT(*seen.rbegin(), p.period());
    }
}

// Legs on one io_context under an injected clock.
class SpreadLegs : public testing::Test
{
protected:
    RefObj::Ptr<MediaLeg> makeLeg()
    {
        m_streams.push_back(makeRef<Robo::RTPStream>(m_io, 1));
        return makeRef<MediaLeg>(m_io, m_streams.back(), MediaClock::Params{}, [this] { return m_now; });
    }

    boost::asio::io_context m_io;
    std::vector<RefObj::Ptr<Robo::RTPStream>> m_streams;
    uint64_t m_now = 1013;
};

TEST_F(SpreadLegs, LegsFillPhasesAndTickEvery20ms)
{
    support::LogCapture log(Log::WRN);
    support::runOn(m_io, [&] {
        constexpr size_t kFull = MediaPhases::kLegsPerPhase;
        std::vector<RefObj::Ptr<MediaLeg>> legs;
        for (size_t i = 0; i < 2 * kFull + 2; ++i) {
            legs.push_back(makeLeg());
            legs.back()->start();
        }
        for (size_t i = 0; i < legs.size(); ++i) {
            const uint64_t first = i < kFull ? 1020 : i < 2 * kFull ? 1027 : 1014; // phases 0, 7 and 14
            EXPECT_EQ(legs[i]->clock().nextDeadline(), first) << "leg " << i;
        }
        for (int round = 0; round < 3; ++round) {
            for (auto& leg : legs) {
                const uint64_t due = leg->clock().nextDeadline();
                leg->tick(due);
                EXPECT_EQ(leg->clock().nextDeadline(), due + 20);
            }
        }
        for (auto& leg : legs)
            EXPECT_EQ(leg->steps(), 3u);
        EXPECT_TRUE(log.messagesAt("WRN").empty()) << "no leg skipped a period";
        for (auto& leg : legs)
            leg->stop();
    });
}

TEST_F(SpreadLegs, StoppedLegsGiveTheirPhaseBackAndRestartsKeepOne)
{
    support::runOn(m_io, [&] {
        std::vector<RefObj::Ptr<MediaLeg>> legs;
        for (size_t i = 0; i < 2 * MediaPhases::kLegsPerPhase; ++i) {
            legs.push_back(makeLeg());
            legs.back()->start();
        }
        legs[3]->stop();
        RefObj::Ptr<MediaLeg> again = makeLeg();
        again->start();
        EXPECT_EQ(again->clock().phase(), 0u) << "the stopped leg's place";
        legs.back()->start();
        EXPECT_EQ(legs.back()->clock().phase(), 7u) << "a restart gives its place back before taking one";
        RefObj::Ptr<MediaLeg> next = makeLeg();
        next->start();
        EXPECT_EQ(next->clock().phase(), 14u) << "phases 0 and 7 are full";
        for (auto& leg : legs)
            leg->stop();
        again->stop();
        next->stop();
        RefObj::Ptr<MediaLeg> alone = makeLeg();
        alone->start();
        EXPECT_EQ(alone->clock().phase(), 0u) << "every phase free again";
        EXPECT_EQ(alone->clock().nextDeadline(), 1020u);
        alone->stop();
    });
}

TEST(ProgramClock, SteadyTimeOfADeadlineIsWhenTheMillisecondBegins)
{
    for (int i = 0; i < 50; ++i) {
        const int64_t before = Utils::msecSinceStart();
        const auto now = std::chrono::steady_clock::now();
        const int64_t after = Utils::msecSinceStart();
        EXPECT_LE(MediaLeg::steadyTimeOf(uint64_t(before)), now);
        EXPECT_GT(MediaLeg::steadyTimeOf(uint64_t(after + 1)), now);
    }
}

// Legs on the program's clock, one more than a phase holds: on grids 7 ms
// apart, every 20 ms, and no step starts before the moment it is due.
TEST(ProgramClock, SpreadLegsNeverTickEarly)
{
    boost::asio::io_context io;
    struct Seen {
        std::vector<uint64_t> deadlines;
        int early = 0;
    };
    std::vector<Seen> seen(MediaPhases::kLegsPerPhase + 1);
    std::vector<RefObj::Ptr<MediaLeg>> legs;
    for (Seen& s : seen) {
        legs.push_back(makeRef<MediaLeg>(io, makeRef<Robo::RTPStream>(io, 1)));
        legs.back()->setTickObserver([&s](uint64_t deadline, uint64_t) {
            s.early += std::chrono::steady_clock::now() < MediaLeg::steadyTimeOf(deadline);
            s.deadlines.push_back(deadline);
        });
        support::runOn(io, [&] { legs.back()->start(); });
    }
    support::runUntil(io, [&seen] {
        return std::all_of(seen.begin(), seen.end(), [](const Seen& s) { return s.deadlines.size() >= 5; });
    });
    support::runOn(io, [&] {
        for (auto& leg : legs)
            leg->stop();
    });
    support::runPast(io, 20ms); // the cancelled waits let their legs go
    for (size_t l = 0; l < seen.size(); ++l) {
        const std::vector<uint64_t>& d = seen[l].deadlines;
        ASSERT_GE(d.size(), 5u);
        EXPECT_EQ(seen[l].early, 0) << "leg " << l;
        for (size_t i = 0; i < d.size(); ++i) {
            EXPECT_EQ(d[i] % 20, l < MediaPhases::kLegsPerPhase ? 0u : 7u) << "leg " << l;
            if (i > 0) {
                EXPECT_GE(d[i], d[i - 1] + 20);
            }
        }
    }
}

// Legs on the program's clock: three phases of legs (16 at 0 ms, 16 at 7 ms,
// 8 at 14 ms) cost three wake-ups a period, not one per leg.
TEST(Scheduler, OneWakeUpServesEveryLegDueInItsSlot)
{
    boost::asio::io_context io;
    std::vector<RefObj::Ptr<MediaLeg>> legs;
    for (uint32_t i = 0; i < 2 * MediaPhases::kLegsPerPhase + 8; ++i) {
        legs.push_back(makeRef<MediaLeg>(io, makeRef<Robo::RTPStream>(io, 1)));
        support::runOn(io, [&] { legs.back()->start(); });
    }
    MediaScheduler& scheduler = MediaScheduler::of(io);
    EXPECT_EQ(scheduler.scheduled(), legs.size());
    const uint64_t wakeUps = scheduler.wakeUps();
    ASSERT_TRUE(support::runUntil(io, [&legs] {
        return std::all_of(legs.begin(), legs.end(), [](const auto& leg) { return leg->steps() >= 6; });
    }));
    const uint64_t periods = std::max_element(legs.begin(), legs.end(), [](const auto& a, const auto& b) {
                                 return a->steps() < b->steps();
                             })->get()->steps();
    EXPECT_LE(scheduler.wakeUps() - wakeUps, 3 * periods) << "one wake-up per phase and period at most";
    EXPECT_GE(scheduler.wakeUps() - wakeUps, 6u);
    support::runOn(io, [&] {
        for (auto& leg : legs)
            leg->stop();
    });
    EXPECT_EQ(scheduler.scheduled(), 0u);
}

// Two legs due in the same slot: the first one's tick stops the second (it
// does not step in that wake-up), or restarts it (it waits for its new
// deadline instead of stepping early).
TEST_F(SpreadLegs, LegStoppedOrRestartedByAnotherTickIsSkipped)
{
    RefObj::Ptr<MediaLeg> first = makeLeg();
    RefObj::Ptr<MediaLeg> second = makeLeg();
    support::runOn(m_io, [&] {
        first->start();
        second->start();
    });
    MediaScheduler& scheduler = MediaScheduler::of(m_io);
    ASSERT_EQ(scheduler.scheduled(), 2u);
    bool restart = false;
    first->setTickObserver([&](uint64_t, uint64_t) {
        if (restart)
            second->start();
        else
            second->stop();
    });
    // Both wait for the same millisecond; serving it runs the first only.
    m_now = 1020;
    ASSERT_TRUE(support::runUntil(m_io, [&] { return first->steps() == 1; }));
    EXPECT_EQ(second->steps(), 0u);
    EXPECT_FALSE(second->armed());
    EXPECT_EQ(scheduler.scheduled(), 1u) << "only the first waits again";

    support::runOn(m_io, [&] { second->start(); });
    restart = true;
    m_now = 1040;
    ASSERT_TRUE(support::runUntil(m_io, [&] { return first->steps() == 2; }));
    EXPECT_EQ(second->steps(), 0u) << "restarted, so not due in this slot";
    EXPECT_TRUE(second->armed());
    EXPECT_EQ(second->clock().nextDeadline(), 1060u);
    support::runOn(m_io, [&] {
        first->stop();
        second->stop();
    });
}

// A wait longer than the scheduler's wheel (a 100 ms period) ends when it
// is due, not a turn of the wheel early.
TEST(Scheduler, WaitLongerThanTheWheel)
{
    static_assert(MediaScheduler::kWheelSlots < 100);
    boost::asio::io_context io;
    uint64_t now = 1000;
    RefObj::Ptr<MediaLeg> leg =
        makeRef<MediaLeg>(io, makeRef<Robo::RTPStream>(io, 1), MediaClock::Params{100, 4}, [&now] { return now; });
    const auto started = std::chrono::steady_clock::now();
    support::runOn(io, [&] { leg->start(); });
    EXPECT_EQ(leg->clock().nextDeadline(), 1100u);
    now = 1100;
    ASSERT_TRUE(support::runUntil(io, [&] { return leg->steps() == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    support::runOn(io, [&] { leg->stop(); });
}

// Legs still waiting when the io_context goes are let go with it.
TEST(Scheduler, LegsLetGoWithTheLoop)
{
    // Counts its own end; the leg holds it as its sender.
    class Sender : public RTPSender
    {
    public:
        Sender(Robo::RTPStream& stream, bool& gone) : RTPSender("Probe", stream), m_gone(gone) {}
        ~Sender() override { m_gone = true; }
        void step() override {}
        bool finished() override { return false; }

    private:
        bool& m_gone;
    };
    bool gone = false;
    auto io = std::make_unique<boost::asio::io_context>();
    {
        RefObj::Ptr<Robo::RTPStream> stream = makeRef<Robo::RTPStream>(*io, 1);
        RefObj::Ptr<MediaLeg> leg = makeRef<MediaLeg>(*io, stream);
        leg->setSender(makeRef<Sender>(*stream, gone), false);
        support::runOn(*io, [&] { leg->start(); });
    }
    EXPECT_FALSE(gone) << "the scheduler holds the waiting leg";
    io.reset();
    EXPECT_TRUE(gone) << "the leg went with the loop";
}

} // namespace
