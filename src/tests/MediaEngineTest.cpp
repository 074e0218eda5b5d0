// The media engine: the 20 ms clock under an injected time, playback, DTMF
// and delays sent to a loopback UDP peer and checked by tshark, and received
// audio and DTMF reaching their listeners.
#include "App/AppRandom.h"
#include "App/LiveObjects.h"
#include "Media/FMT/G722Codec.h"
#include "MediaTestSupport.h"
#include "Media/RTP/AudioListener.h"
#include "Media/RTP/DTMFListener.h"
#include "Media/RTP/DTMFSender.h"
#include "Media/RTP/Delay.h"
#include "Media/RTP/MediaLeg.h"
#include "Media/RTP/Playback.h"
#include "Media/RTP/RTPStream.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/Pacing.h"
#include "support/RunUntil.h"
#include "support/UdpPeer.h"

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using mediatest::EventCapture;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

// One clock scenario: the start time, the first deadline it gives, the time of a single tick, and
// the periods and next deadline that tick must yield. All values are milliseconds on the 20 ms
// grid except the count of periods.
struct ClockCase {
    uint64_t start, firstDeadline, tickAt, periods, nextDeadline;
};

// Deadlines are multiples of the period, not start plus period: a start at 1013 waits 7 ms for
// 1020, and a start exactly on 1000 gets 1020. A tick may come up to 4 ms early, so against 1020 a
// tick at 1016 counts and one at 1015 does not.
TEST(MediaClock, GridToleranceAndPeriods)
{
    // A late tick counts each deadline it has passed or nearly reached. At 1083 those are 1020,
    // 1040, 1060 and 1080, so 4 periods and 1100 next; at 1159 the deadline 1160 is within the
    // tolerance too, which makes 8 periods and 1180 next.
    for (const ClockCase& c : {ClockCase{1013, 1020, 1020, 1, 1040}, ClockCase{1013, 1020, 1016, 1, 1040},
                               ClockCase{1013, 1020, 1015, 0, 1020}, ClockCase{1000, 1020, 1083, 4, 1100},
                               ClockCase{1019, 1020, 1159, 8, 1180}}) {
        MediaClock clock;
        EXPECT_EQ(clock.start(c.start), c.firstDeadline - c.start);
        EXPECT_EQ(clock.nextDeadline(), c.firstDeadline);
        const MediaClock::Tick t = clock.tick(c.tickAt);
        EXPECT_EQ(t.periods, c.periods) << c.tickAt;
        EXPECT_EQ(clock.nextDeadline(), c.nextDeadline) << c.tickAt;
        // The delay runs from the tick itself, so an early or late tick does not shift the grid:
        // 24 ms after 1016, but only 17 ms after 1083.
        EXPECT_EQ(t.delayMs, c.nextDeadline - c.tickAt);
    }
    // The parameters are the period and the tolerance: a start at 0 gives the deadline 40, and 32
    // is just within reach of it.
    MediaClock slow({40, 8});
    slow.start(0);
    EXPECT_EQ(slow.tick(32).periods, 1u) << "8 ms early counts with a tolerance of 8";
}

// A sender that counts its steps and finishes after a given number.
class CountingSender : public RTPSender
{
public:
    // The counters are held by reference and written even in the destructor, so a test must have
    // the sender released before its own variables go out of scope.
    CountingSender(Robo::RTPStream& stream, int limit, int& steps, int& destroyed)
        : RTPSender("Counting", stream), m_limit(limit), m_steps(steps), m_destroyed(destroyed)
    {
    }
    ~CountingSender() override { ++m_destroyed; }
    void step() override { ++m_steps; }
    bool finished() override { return m_steps >= m_limit; }

private:
    int m_limit;
    int& m_steps;
    int& m_destroyed;
};

// A stream on loopback whose far end is a UdpPeer, a leg on an injected
// clock, and the events caught.
class Engine : public testing::Test
{
protected:
    Engine()
    {
        // The baseline is taken before the fixture makes its stream. The counters are shared by
        // the whole process, so the destructor compares with these values and not with zero.
        m_live = liveCounts();
        m_stream = makeRef<Robo::RTPStream>(m_io, 7);
        // Stream calls are made through the loop, as are those on the leg. The peer has its port
        // already, since it is a member built before this body runs.
        EXPECT_TRUE(support::runOn(m_io, [&] {
            EXPECT_TRUE(m_stream->open("127.0.0.1", appRandom()));
            m_stream->setRemote("127.0.0.1", m_peer.port());
        }));
        // The leg reads its time from m_now through this lambda, so its notion of time moves only
        // when a test changes that member.
        m_leg = makeRef<MediaLeg>(m_io, m_stream, MediaClock::Params{}, [this] { return m_now; });
    }
    ~Engine() override
    {
        // Stop and close cancel what is still pending; without them the outstanding waits and
        // receives would keep their references and the counts below would never fall back.
        EXPECT_TRUE(support::runOn(m_io, [&] {
            m_leg->stop();
            m_stream->close();
        }));
        // The fixture's own references must go before the counting, as each of them alone keeps an
        // object alive.
        m_leg.reset();
        m_stream.reset();
        // The cancelled receives and waits let their references go as the
        // loop runs them.
        runUntil([&] { return liveCounts() == m_live; });
        EXPECT_EQ(liveCounts(), m_live) << "streams, senders and receivers all gone";
    }

    static std::vector<int32_t> liveCounts()
    {
        return {LiveObjects::rtpStreams.load(), LiveObjects::rtpSenders.load(), LiveObjects::rtpReceivers.load()};
    }

    // Runs n ticks of the injected clock; returns the datagrams each sent.
    std::vector<std::vector<std::string>> ticks(int n)
    {
        // One inner vector per tick, left empty when the tick sent nothing, so a test can tell in
        // which tick a packet went out.
        std::vector<std::vector<std::string>> sent;
        for (int i = 0; i < n; ++i) {
            // Time moves exactly one period per round, so the first call made with m_now at 1000
            // ticks at 1020. Tests using this never start the leg: the ticks come from here and
            // not from a timer.
            m_now += 20;
            EXPECT_TRUE(support::runOn(m_io, [&] { m_leg->tick(m_now); }));
            sent.emplace_back();
            // The peer is drained before the next tick, so that each datagram is credited to the
            // tick that sent it. The wait is 2 ms for a first packet and 1 ms for any further one.
            while (auto d = m_peer.receive(sent.back().empty() ? 2ms : 1ms))
                sent.back().push_back(*d);
        }
        return sent;
    }
    // Runs the loop until done() or the time is up.
    template <class Done>
    bool runUntil(Done done)
    {
        return support::runUntil(m_io, std::move(done));
    }

    // One playback of a file of 50 frames on a leg of the real clock,
    // captured by tshark: the wire times of its packets, which must carry
    // one G.722 frame each with numbers and stamps that follow each other.
    void playCaptured(const std::string& file, std::vector<double>& times)
    {
        // The times come from the capture and not from the test's own receive calls, whose
        // scheduling would add to the gaps being measured.
        mediatest::TsharkCapture capture(m_peer.port(), {"rtp.seq", "rtp.timestamp", "frame.time_epoch"});
        ASSERT_TRUE(startCapture(capture));
        RefObj::Ptr<MediaLeg> leg = makeRef<MediaLeg>(m_io, m_stream);
        ASSERT_TRUE(support::runOn(m_io, [&] {
            {
                // The inner block ends the local reference, leaving the leg to keep the playback
                // alive until it has finished.
                RefObj::Ptr<Playback> playback = makeRef<Playback>(*m_stream);
                playback->start({file});
                leg->setSender(playback, true);
            }
            leg->start();
        }));
        // The leg drops its sender once the playback is finished, so an empty sender marks the end
        // of the file.
        ASSERT_TRUE(runUntil([&] { return leg->sender() == nullptr; }));
        ASSERT_TRUE(support::runOn(m_io, [&] { leg->stop(); }));
        const auto packets = capture.stop(50);
        ASSERT_EQ(packets.size(), 50u);
        uint32_t firstSeq = 0, firstTs = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            std::istringstream in(packets[i]);
            // The payload type is the first column of each line, ahead of the fields that were
            // asked for. Type 9 is G.722.
            uint32_t type, sequence, timestamp;
            double time;
            in >> type >> sequence >> timestamp >> time;
            EXPECT_EQ(type, 9u);
            if (i == 0)
                firstSeq = sequence, firstTs = timestamp;
            // Sequence numbers have 16 bits and may start anywhere, so the expected value is
            // wrapped: from 65530, packet 10 must carry 4.
            EXPECT_EQ(sequence, (firstSeq + i) & 0xFFFF);
            // The step is 160 per 20 ms although G.722 samples at 16 kHz, because its RTP clock is
            // defined as 8000 Hz. The cast wraps the sum at 32 bits as the header field does.
            EXPECT_EQ(timestamp, static_cast<uint32_t>(firstTs + 160 * i));
            times.push_back(time);
        }
    }

    // Waits until tshark sees the port, then drops the probes it took.
    bool startCapture(mediatest::TsharkCapture& capture)
    {
        // The probes go from a socket of their own to the peer's port, which puts them in the
        // peer's queue as well. Left there, they would be taken for packets of the first tick.
        support::UdpPeer prober;
        const bool ready = capture.ready(prober, m_peer.port());
        while (m_peer.receive(50ms)) {
        }
        return ready;
    }

    // RTP fields are big-endian, the sequence number in bytes 2 and 3. Going through uint8_t
    // matters: where char is signed, a byte of 0xFF would extend to -1 and set all the upper bits.
    static uint16_t seq(const std::string& p) { return static_cast<uint16_t>(uint8_t(p[2]) << 8 | uint8_t(p[3])); }
    static uint32_t ts(const std::string& p)
    {
        // The timestamp is in bytes 4 to 7. Each byte is widened to uint32_t before its shift, so
        // the top byte is not shifted into the sign bit of an int.
        return uint32_t(uint8_t(p[4])) << 24 | uint32_t(uint8_t(p[5])) << 16 | uint32_t(uint8_t(p[6])) << 8 |
               uint8_t(p[7]);
    }

    // Declared first, so it is built before the stream and the leg that run on it and destroyed
    // after them.
    boost::asio::io_context m_io;
    support::UdpPeer m_peer;
    EventCapture m_events;
    RefObj::Ptr<Robo::RTPStream> m_stream;
    RefObj::Ptr<MediaLeg> m_leg;
    uint64_t m_now = 1000;
    std::vector<int32_t> m_live;
};

// Steps are not made up after a stall. The tick at 1020 passes one deadline and the one at 1083
// passes 1040, 1060 and 1080, yet the sender steps once for each tick, 2 in all, and the clock
// moves on to 1100.
TEST_F(Engine, OneStepPerTickWhateverThePeriods)
{
    support::LogCapture log(Log::WRN);
    int steps = 0, destroyed = 0;
    ASSERT_TRUE(support::runOn(m_io, [&] {
        m_leg->setSender(makeRef<CountingSender>(*m_stream, 100, steps, destroyed), false);
        m_now = 1013;
        m_leg->start();
        EXPECT_EQ(m_leg->clock().nextDeadline(), 1020u);
        m_leg->tick(1020);
        m_leg->tick(1083); // a stall: deadline 1040, three periods
    }));
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(m_leg->clock().nextDeadline(), 1100u);
    // The warning names the periods passed, the time of the tick and the last deadline passed,
    // which is one period before the next one at 1100.
    EXPECT_THAT(log.messagesAt("WRN"),
                ElementsAre("RoboVoIP::on20msTimer - doing 3 steps in one loop (now 1083, lt: 1080) !"));
    // The sender counts into this test's variables: it goes before they do.
    ASSERT_TRUE(support::runOn(m_io, [&] { m_leg->stop(); }));
}

TEST_F(Engine, StoppedLegNeitherStepsNorRearms)
{
    int steps = 0, destroyed = 0;
    int32_t refs = 0;
    ASSERT_TRUE(support::runOn(m_io, [&] {
        m_leg->setSender(makeRef<CountingSender>(*m_stream, 1000, steps, destroyed), false);
        // Taken after the sender is set and before the start, so the only difference seen below is
        // the reference held by the pending wait.
        refs = m_leg->refCount();
        m_leg->start();
        EXPECT_GT(m_leg->refCount(), refs) << "the waiting leg is held";
        m_leg->stop();
        EXPECT_EQ(destroyed, 1) << "stopping releases the sender";
        EXPECT_EQ(m_leg->refCount(), refs) << "the cancelled wait let its reference go";
        // Cancelling cannot call back a handler that is already queued, and such a handler arrives
        // with a success code. The leg must notice by itself that it was stopped and neither step
        // nor arm the timer again.
        m_leg->onTimer(boost::system::error_code()); // a tick that was already due
    }));
    EXPECT_EQ(m_leg->steps(), 0u);
    EXPECT_FALSE(m_leg->armed());
    EXPECT_TRUE(support::runPast(m_io, 50ms)); // past two periods: nothing steps
    EXPECT_EQ(m_leg->steps(), 0u);
    EXPECT_EQ(m_leg->refCount(), refs);
}

TEST_F(Engine, RealClockTicksOnTheGrid)
{
    RefObj::Ptr<MediaLeg> leg = makeRef<MediaLeg>(m_io, m_stream);
    std::vector<uint64_t> deadlines;
    // The observer records the deadline of each tick rather than the time it ran, so the grid can
    // be checked exactly however late the loop gets to it.
    leg->setTickObserver([&](uint64_t deadline, uint64_t) { deadlines.push_back(deadline); });
    ASSERT_TRUE(support::runOn(m_io, [&] { leg->start(); }));
    ASSERT_TRUE(runUntil([&] { return deadlines.size() >= 5; }));
    ASSERT_TRUE(support::runOn(m_io, [&] { leg->stop(); }));
    for (size_t i = 0; i < deadlines.size(); ++i) {
        EXPECT_EQ(deadlines[i] % 20, 0u);
        if (i > 0) {
            // At least 20 and not exactly 20: a stall passes several deadlines in one tick, and
            // the next one recorded is then a larger multiple further on.
            EXPECT_GE(deadlines[i], deadlines[i - 1] + 20);
        }
    }
    const size_t seen = deadlines.size();
    EXPECT_TRUE(support::runPast(m_io, 60ms));
    EXPECT_EQ(deadlines.size(), seen) << "no tick after stop";
}

// A G.722 file whose frame i is 160 bytes of the value i (mod 256).
std::string framedFile(int frames, int extra = 0)
{
    std::string bytes;
    // The value of the payload bytes names the frame, so a test reads from byte 12 of a packet,
    // just behind the RTP header, which part of the file was sent.
    for (int i = 0; i < frames; ++i)
        bytes.append(160, static_cast<char>(i));
    bytes.append(static_cast<size_t>(extra), 'x');
    return bytes;
}

TEST_F(Engine, PlaybackPacedAt20msSeenByTshark)
{
    support::TempDir dir;
    const std::string file = dir.write("a.g722", framedFile(50));
    // The median gap moves only when most packets of a run were held up,
    // which a loaded machine can still do to one run: the pace is taken
    // from the first of a few runs that shows it. A sender at a wrong pace
    // shows it in none.
    constexpr int kRuns = 3;
    int runs = 0;
    double median = 0;
    do {
        std::vector<double> times;
        playCaptured(file, times);
        // A fatal failure inside the helper only returns from the helper, so the test has to check
        // for it before using the times.
        ASSERT_FALSE(HasFatalFailure());
        median = support::medianInterval(times);
        ++runs;
    } while (runs < kRuns && std::abs(median - 0.020) > 0.002);
    EXPECT_NEAR(median, 0.020, 0.002) << "50 packets a second, in " << runs << " runs";
    std::vector<std::string> statuses;
    // Each run plays the file anew and reports its own start and end, so the expected list grows
    // by two entries per run.
    for (int i = 0; i < runs; ++i) {
        statuses.push_back("{\"headers\":{\"Event\":\"PlaybackStatus\",\"CallID\":7,\"Status\":\"inprogress\"}}");
        statuses.push_back("{\"headers\":{\"Event\":\"PlaybackStatus\",\"CallID\":7,\"Status\":\"complete\"}}");
    }
    EXPECT_EQ(m_events.lines(), statuses);
}

// Short files: the bytes the file holds, then G.722 silence, never bytes of
// an earlier frame or of the heap; a file ending on a frame boundary sends
// no repeated frame.
TEST_F(Engine, PlaybackSendsOnlyWhatTheFilesHold)
{
    // The 100-byte file fills one packet together with 60 bytes of silence and the second file
    // fills two, hence 3 packets. The next file begins in a new packet and is not joined to the
    // short frame.
    support::TempDir dir;
    const std::string tiny = dir.write("tiny.g722", std::string(100, 'a'));
    const std::string two = dir.write("two.g722", framedFile(2));
    RefObj::Ptr<Playback> playback = makeRef<Playback>(*m_stream);
    ASSERT_TRUE(support::runOn(m_io, [&] {
        playback->start({tiny, two});
        m_leg->setSender(playback, false);
    }));
    // The test gives up its reference, so from here the leg is what keeps the playback alive.
    playback.reset();
    std::vector<std::string> sent;
    for (const auto& tick : ticks(8))
        sent.insert(sent.end(), tick.begin(), tick.end());
    EXPECT_EQ(m_leg->sender(), nullptr);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].substr(12, 100), std::string(100, 'a'));
    // The padding is taken from the same position in the silence frame, bytes 100 to 159, so the
    // packet continues as the silence frame would.
    EXPECT_EQ(sent[0].substr(112), std::string(reinterpret_cast<const char*>(g722SilenceFrame()) + 100, 60));
    EXPECT_EQ(sent[1].substr(12), std::string(160, '\0'));
    EXPECT_EQ(sent[2].substr(12), std::string(160, '\1'));
    EXPECT_EQ(seq(sent[2]), static_cast<uint16_t>(seq(sent[0]) + 2));
    // Two events for two files: the list of files is reported as one playback, with one start and
    // one end.
    EXPECT_EQ(m_events.lines().size(), 2u);
}

// The missing file comes second, so the playback starts normally and the error is reported when
// its turn comes, in place of a completion. The message holds the path and the system's text for
// the failure.
TEST_F(Engine, PlaybackOfAMissingFileReportsTheError)
{
    support::TempDir dir;
    RefObj::Ptr<Playback> playback = makeRef<Playback>(*m_stream);
    ASSERT_TRUE(support::runOn(m_io, [&] {
        playback->start({dir.write("one.g722", framedFile(1)), dir.path("missing.g722")});
        m_leg->setSender(playback, false);
    }));
    playback.reset();
    ticks(4);
    const auto lines = m_events.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("\"Status\":\"inprogress\""));
    EXPECT_THAT(lines[1], HasSubstr("\"Status\":\"error\",\"ErrMessage\":\"" + dir.path("missing.g722") +
                                    " : No such file or directory\""));
}

TEST_F(Engine, PausePlaysOnWithoutGapsAndSeeksMoveBySeconds)
{
    support::TempDir dir;
    RefObj::Ptr<Playback> playback = makeRef<Playback>(*m_stream);
    ASSERT_TRUE(support::runOn(m_io, [&] {
        // 250 frames are 5 seconds, which leaves room for the forward seek, and stay below 256, so
        // each frame has a value of its own.
        playback->start({dir.write("long.g722", framedFile(250))});
        m_leg->setSender(playback, false);
    }));
    auto first = ticks(1);
    ASSERT_TRUE(support::runOn(m_io, [&] { playback->control("pause", ""); }));
    EXPECT_EQ(ticks(3), std::vector<std::vector<std::string>>(3)) << "paused: nothing sent";
    ASSERT_TRUE(support::runOn(m_io, [&] { playback->control("RESUME", ""); }));
    auto resumed = ticks(1);
    EXPECT_EQ(seq(resumed[0][0]), static_cast<uint16_t>(seq(first[0][0]) + 1)) << "no sequence gap";
    // The timestamp counts only what was sent: three paused ticks add nothing, and the resumed
    // packet follows as if there had been no pause.
    EXPECT_EQ(ts(resumed[0][0]), ts(first[0][0]) + 160);
    // Frames 0 and 1 have been sent, so the position is at frame 2. Two seconds at 8000 bytes a
    // second are 100 frames of 160 bytes, which leads to frame 102. The commands are accepted in
    // any mix of cases.
    ASSERT_TRUE(support::runOn(m_io, [&] { playback->control("Forward", "2"); })); // 16 000 bytes, 100 frames
    EXPECT_EQ(ticks(1)[0][0][12], static_cast<char>(102));
    // 1000 seconds are far more than has been played, so the position is held at 0 instead of
    // going negative.
    ASSERT_TRUE(support::runOn(m_io, [&] { playback->control("rewind", "1000"); }));
    EXPECT_EQ(ticks(1)[0][0][12], '\0') << "rewinding stops at the start";
    // After the rewind frame 0 was sent, so a refused command leaves frame 1 as the next one.
    ASSERT_TRUE(support::runOn(m_io, [&] { playback->control("FORWARD", "99999999999999999999"); })); // no wrap, refused
    EXPECT_EQ(ticks(1)[0][0][12], '\1');
    ASSERT_TRUE(support::runOn(m_io, [&] { playback->control("STOP", ""); }));
    playback.reset();
    ticks(1);
    EXPECT_EQ(m_leg->sender(), nullptr);
    EXPECT_THAT(m_events.lines().back(), HasSubstr("\"Status\":\"cancel\""));
}

// Sequence numbers and timestamps run on from one sender to the next.
TEST_F(Engine, SendersShareTheCounters)
{
    support::TempDir dir;
    RefObj::Ptr<Playback> playback = makeRef<Playback>(*m_stream);
    ASSERT_TRUE(support::runOn(m_io, [&] {
        // Five frames with only two ticks played: the playback is still running when the DTMF
        // sender takes its place.
        playback->start({dir.write("a.g722", framedFile(5))});
        m_leg->setSender(playback, false);
    }));
    const auto played = ticks(2);
    RefObj::Ptr<DTMFSender> dtmf = makeRef<DTMFSender>(*m_stream);
    ASSERT_TRUE(support::runOn(m_io, [&] {
        dtmf->start("7");
        m_leg->setSender(dtmf, false);
    }));
    playback.reset();
    dtmf.reset();
    const auto dialled = ticks(1);
    EXPECT_EQ(seq(dialled[0][0]), static_cast<uint16_t>(seq(played[1][0]) + 1));
    EXPECT_EQ(ts(dialled[0][0]), ts(played[1][0]) + 160);
    // The third event, because starting the DTMF sender reports its own progress before setSender
    // ends the playback: first the playback in progress, then DTMF in progress, then the playback
    // complete.
    EXPECT_THAT(m_events.lines()[2], HasSubstr("\"PlaybackStatus\",\"CallID\":7,\"Status\":\"complete\""))
        << "a playback replaced by DTMF completes";
}

TEST_F(Engine, DelayCompletesInTheTickThatEndsIt)
{
    RefObj::Ptr<Delay> delay = makeRef<Delay>(*m_stream);
    ASSERT_TRUE(support::runOn(m_io, [&] {
        // 50 ms is no multiple of the period. Two ticks cover 40 ms and must report nothing; the
        // third reaches 60 ms and ends the delay, with the event in that same tick.
        delay->setDuration(50);
        m_leg->setSender(delay, false);
    }));
    delay.reset();
    ticks(2);
    EXPECT_TRUE(m_events.lines().empty());
    EXPECT_EQ(ticks(1), std::vector<std::vector<std::string>>(1)) << "no packet";
    EXPECT_THAT(m_events.lines(), ElementsAre("{\"headers\":{\"Event\":\"DelayComplete\",\"CallID\":7}}"));
}

struct DtmfCase {
    const char* digits;
    // (tick of the first packet, event) of each event; the tick the sender goes
    std::vector<std::pair<int, int>> events;
    int released;
};
// GoogleTest finds this by argument-dependent lookup and prints the digits in its messages in
// place of the raw bytes of the struct.
void PrintTo(const DtmfCase& c, std::ostream* os)
{
    *os << '"' << c.digits << '"';
}

class Dtmf : public Engine, public testing::WithParamInterface<DtmfCase>
{
};

// The schedule of the events on our side, and what tshark reads as RFC 4733.
TEST_P(Dtmf, ScheduleAndWire)
{
    const DtmfCase& c = GetParam();
    mediatest::TsharkCapture capture(m_peer.port(), {"rtp.marker", "rtpevent.event_id", "rtpevent.end_of_event",
                                                     "rtpevent.duration", "rtp.seq"});
    ASSERT_TRUE(startCapture(capture));
    support::LogCapture log(Log::WRN);
    RefObj::Ptr<DTMFSender> dtmf = makeRef<DTMFSender>(*m_stream);
    ASSERT_TRUE(support::runOn(m_io, [&] {
        dtmf->start(c.digits);
        m_leg->setSender(dtmf, false);
    }));
    dtmf.reset();
    std::vector<std::pair<int, int>> starts;
    int released = 0, packets = 0;
    // The bound only ends the loop if the sender never goes; the longest case is done at tick 91.
    for (int tick = 1; tick <= 200 && released == 0; ++tick) {
        const auto sent = ticks(1)[0];
        ASSERT_LE(sent.size(), 1u) << "one packet per tick at most";
        packets += static_cast<int>(sent.size());
        // The marker bit, the top bit of byte 1, is set on the first packet of an event and so
        // gives its start. Byte 12 is the first of the payload, the event number.
        if (!sent.empty() && (uint8_t(sent[0][1]) & 0x80))
            starts.emplace_back(tick, sent[0][12]);
        if (m_leg->sender() == nullptr)
            released = tick;
    }
    EXPECT_EQ(starts, c.events);
    EXPECT_EQ(released, c.released);
    // The capture is told how many packets the peer received, so both views of the wire cover the
    // same packets. For empty digits that is none, and the checks in the loop below are passed
    // over.
    const auto wire = capture.stop(static_cast<size_t>(packets));
    ASSERT_EQ(wire.size(), static_cast<size_t>(packets));
    for (size_t i = 0; i < wire.size(); ++i) {
        std::istringstream in(wire[i]);
        int type, marker, event, end, duration, sequence;
        in >> type >> marker >> event >> end >> duration >> sequence;
        // Each event takes 10 packets: i / 10 is the event and k the packet within it. Packet 17
        // of "1#" is thus packet 7 of the "#", with the end bit set and a duration of 1280. The
        // end bit is on the last five packets, while the duration still grows.
        const size_t k = i % 10;
        EXPECT_EQ(type, 101);
        EXPECT_EQ(marker, k == 0 ? 1 : 0) << i;
        EXPECT_EQ(event, c.events[i / 10].second);
        EXPECT_EQ(end, k >= 5 ? 1 : 0) << i;
        EXPECT_EQ(duration, 160 * static_cast<int>(k + 1)) << i;
    }
    // Both statuses are due even when no digit was sent, as for the empty string.
    EXPECT_THAT(m_events.lines(),
                ElementsAre("{\"headers\":{\"Event\":\"DTMFStatus\",\"CallID\":7,\"Status\":\"inprogress\"}}",
                            "{\"headers\":{\"Event\":\"DTMFStatus\",\"CallID\":7,\"Status\":\"complete\"}}"));
}

// A digit takes 10 ticks and is followed by 20 of silence, so the "#" of "1#" starts at tick 31.
// The comma adds 50 ticks, one second, which puts the "2" at 81. The sender goes in the tick after
// its last packet, without trailing silence. Cases are named by index because test names may not
// hold characters such as "#" or a comma.
INSTANTIATE_TEST_SUITE_P(Digits, Dtmf,
                         testing::Values(DtmfCase{"1#", {{1, 1}, {31, 11}}, 41},
                                         DtmfCase{"1,2", {{1, 1}, {81, 2}}, 91},
                                         DtmfCase{"", {}, 1},
                                         DtmfCase{"x9?", {{1, 9}}, 11}), // unknown characters are left out
                         [](const auto& info) { return std::to_string(info.index); });

// An RTP packet as the far end sends it.
std::string rtpPacket(uint8_t type, uint16_t sequence, const std::string& payload, bool marker = false)
{
    // The fixed 12-byte header: 0x80 is version 2 without padding, extension or contributing
    // sources, then type and marker, the big-endian sequence number, a timestamp of 0 and the
    // source 42. With the timestamp the same everywhere, the tests do not tell one DTMF event from
    // the next by it.
    std::string p = {char(0x80), char(type | (marker ? 0x80 : 0)), char(sequence >> 8), char(sequence), 0, 0, 0, 0,
                     0, 0, 0, 42};
    return p + payload;
}

std::string dtmfPayload(uint8_t event, bool end, uint16_t duration)
{
    // The four bytes of an RFC 4733 event: the number, the end bit with a volume of 10 in the low
    // bits, and the duration in big-endian order. The braces build the string from single chars,
    // so zero bytes are kept.
    return {char(event), char((end ? 0x80 : 0) | 10), char(duration >> 8), char(duration)};
}

TEST_F(Engine, ReceivedDtmfReachesItsListenerOncePerEvent)
{
    ASSERT_TRUE(support::runOn(m_io, [&] { m_leg->setDTMFReceiver(makeRef<DTMFListener>(*m_stream)); }));
    uint16_t s = 1;
    // Every packet gets a new sequence number, repeated end packets included, so the listener
    // cannot drop the repeats as duplicates by their number and has to know that the event was
    // already reported.
    auto send = [&](uint8_t event, bool end) { m_peer.sendTo(m_stream->localPort(), rtpPacket(101, s++, dtmfPayload(event, end, 160))); };
    send(5, false), send(5, false), send(5, true), send(5, true), send(5, true); // one "5"
    // The end of event 3 does not match the event 11 that was begun, so neither is reported, and
    // the "*" after it must still come through.
    send(11, false), send(3, true);                                              // end of another event: none
    send(10, false), send(10, true);                                             // "*"
    m_peer.sendTo(m_stream->localPort(), rtpPacket(101, s++, "ab"));             // too short: ignored
    send(11, false), send(11, true); // "#", last: every packet before it has been read by its event
    ASSERT_TRUE(runUntil([&] { return m_events.lines().size() >= 3; }));
    EXPECT_THAT(m_events.lines(), ElementsAre("{\"headers\":{\"Event\":\"DTMFChar\",\"CallID\":7,\"Char\":\"5\"}}",
                                              "{\"headers\":{\"Event\":\"DTMFChar\",\"CallID\":7,\"Char\":\"*\"}}",
                                              "{\"headers\":{\"Event\":\"DTMFChar\",\"CallID\":7,\"Char\":\"#\"}}"));
}

TEST_F(Engine, ReceivedAudioReachesTheListenerInChunksInOrder)
{
    for (const char* format : {"pcm", "g722"}) {
        EventCapture events;
        // 320 samples are 20 ms at 16 kHz, just what one packet of 160 G.722 bytes decodes to, so
        // each packet fills one chunk.
        RefObj::Ptr<AudioListener> listener = makeRef<AudioListener>(*m_stream, 320, format);
        ASSERT_TRUE(support::runOn(m_io, [&] {
            // The stream is given a plain pointer while the leg takes a counted reference: the leg
            // and this test keep the listener alive, not the stream.
            m_stream->setAudioReceiver(listener.get());
            m_leg->setAudioReceiver(listener);
        }));
        for (uint16_t i = 0; i < 3; ++i)
            m_peer.sendTo(m_stream->localPort(), rtpPacket(9, i, std::string(160, char(i))));
        m_peer.sendTo(m_stream->localPort(), rtpPacket(0, 9, std::string(160, 'x'))); // not G.722: dropped
        // The last chunk shows that every packet before it has been read.
        m_peer.sendTo(m_stream->localPort(), rtpPacket(9, 3, std::string(160, char(3))));
        // Four G.722 packets give four chunks, and each chunk is two items, a JSON header and then
        // its raw data. A chunk made from the dropped packet would shift the items checked below.
        ASSERT_TRUE(runUntil([&] { return events.items().size() >= 8; }));
        const auto items = events.items();
        ASSERT_EQ(items.size(), 8u) << format;
        // PCM has two bytes for each of the 320 samples, 640 in all. In the g722 format the 160
        // bytes are passed on as received, which is why only that format can be compared byte for
        // byte.
        const size_t len = std::string(format) == "pcm" ? 640 : 160;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(items[2 * i].text, std::string("{\"headers\":{\"Event\":\"ListenAudioChunk\",\"CallID\":7,"
                                                     "\"Format\":\"") + format + "\",\"Rate\":16000,\"Samples\":320,"
                                                     "\"DataLen\":" + std::to_string(len) + "}}");
            ASSERT_TRUE(items[2 * i + 1].raw);
            EXPECT_EQ(items[2 * i + 1].text.size(), len);
            if (len == 160) {
                EXPECT_EQ(items[2 * i + 1].text, std::string(160, char(i))) << "in order";
            }
        }
        // The leg's reference goes first and the test's own after it. The listener is destroyed
        // with the last one, and the stream must then no longer point to it.
        ASSERT_TRUE(support::runOn(m_io, [&] { m_leg->setAudioReceiver(nullptr); }));
        listener.reset();
        EXPECT_EQ(m_stream->audioReceiver(), nullptr) << "a released receiver leaves the stream";
    }
    // A chunk of 0 samples could never be filled, so the constructor refuses it with an error.
    EXPECT_THAT(support::raisedText([&] { AudioListener l(*m_stream, 0, "pcm"); }), HasSubstr("Bad listen chunk"));
}

} // namespace
