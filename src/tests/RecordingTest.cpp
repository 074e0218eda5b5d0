// Recordings fed packets as the stream delivers them: the files of each
// kind and format, speaker files, split chunks and segments for scripted
// speaker lists, and their events; with the disk held back, the legs tick
// on, a chunk is reported once its file is written and the events behind
// it keep their order, and stop waits for the data.
#include "EventStreamCheck.h"
#include "MediaTestSupport.h"
#include "App/AppRandom.h"
#include "Media/RTP/MediaLeg.h"
#include "Media/RTP/Recording.h"
#include "Media/RTP/RTPStream.h"
#include "Media/RTP/SplitRecording.h"
#include "support/RunUntil.h"
#include "support/TestSupport.h"
#include "support/UdpPeer.h"

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <thread>

using mediatest::readFile;
using testing::ElementsAre;
using testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

// Who speaks in a packet: no CSRC list, the no-speaker word only, or a speaker.
enum class Csrc { None, Nobody, Speaker };

class RecordingFixture : public testing::Test
{
protected:
    RecordingFixture() : m_stream(makeRef<Robo::RTPStream>(m_io, 7)) {}
    ~RecordingFixture() override
    {
        EXPECT_TRUE(support::runOn(m_io, [&] { m_stream->close(); }));
    }

    // One received G.722 packet; its payload bytes are all the packet index.
    void feed(Recording& r, Csrc csrc)
    {
        RefObj::Ptr<RTPFrame> frame = makeRef<RTPFrame>();
        uint8_t* d = frame->packet.data;
        const uint32_t count = csrc == Csrc::None ? 0 : 1;
        d[0] = static_cast<uint8_t>(0x80 | count);
        d[1] = 9;
        const uint32_t word = csrc == Csrc::Speaker ? (5u << 4) | 9 : 0xFFFFFFFFu;
        for (uint32_t i = 0; i < 4 * count; ++i)
            d[12 + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
        std::memset(d + 12 + 4 * count, static_cast<int>(m_sent & 0xFF), 160);
        ASSERT_TRUE(frame->packet.parse(12 + 4 * count + 160));
        ++m_sent;
        r.onRtpPacket(frame);
    }
    void feed(Recording& r, Csrc csrc, int n)
    {
        for (int i = 0; i < n; ++i)
            feed(r, csrc);
    }
    // The data length a WAV file's header gives.
    static uint32_t wavDataLength(const std::string& path)
    {
        const std::string b = readFile(path);
        return b.size() < 44 ? 0 : uint32_t(uint8_t(b[40])) | uint32_t(uint8_t(b[41])) << 8 |
                                       uint32_t(uint8_t(b[42])) << 16 | uint32_t(uint8_t(b[43])) << 24;
    }
    std::vector<std::string> lines(const std::string& kind) const
    {
        std::vector<std::string> out;
        for (const std::string& l : m_events.lines())
            if (l.find(kind) != std::string::npos)
                out.push_back(l);
        return out;
    }

    boost::asio::io_context m_io;
    mediatest::EventCapture m_events;
    support::TempDir m_dir;
    RefObj::Ptr<Robo::RTPStream> m_stream;
    uint32_t m_sent = 0;
};

TEST_F(RecordingFixture, SimpleWavHeaderCountsItsData)
{
    ASSERT_TRUE(support::runOn(m_io, [&] {
        RefObj::Ptr<Recording> r = makeRecording(*m_stream, "");
        r->start(m_dir.path("call.wav"));
        EXPECT_EQ(m_stream->audioReceiver(), r.get());
        feed(*r, Csrc::None, 50);
    }));
    EXPECT_EQ(m_stream->audioReceiver(), nullptr);
    EXPECT_EQ(wavDataLength(m_dir.path("call.wav")), 32u * 20 * 50);
    EXPECT_EQ(readFile(m_dir.path("call.wav")).size(), 44u + 32000);
    EXPECT_FALSE(std::filesystem::exists(m_dir.path("call.asn")));
    EXPECT_THAT(m_events.lines(),
                ElementsAre(HasSubstr("\"RecordingStatus\",\"CallID\":7,\"Status\":\"inprogress\""),
                            "{\"headers\":{\"Event\":\"RecordingChunk\",\"CallID\":7,\"AudioFile\":\"" +
                                m_dir.path("call.wav") + "\",\"Duration\":\"1.000\"}}",
                            HasSubstr("\"Status\":\"complete\"")));
}

TEST_F(RecordingFixture, G722WithSpeakerFileAndListener)
{
    ASSERT_TRUE(support::runOn(m_io, [&] {
        RefObj::Ptr<Recording> r = makeRecording(*m_stream, "asn,listen:16000:320");
        r->start(m_dir.path("x.g722"));
        feed(*r, Csrc::Speaker);
        feed(*r, Csrc::Nobody);
        feed(*r, Csrc::None);
        feed(*r, Csrc::Speaker);
    }));
    const std::string audio = readFile(m_dir.path("x.g722"));
    ASSERT_EQ(audio.size(), 640u);
    EXPECT_EQ(audio.substr(480), std::string(160, '\3'));
    const std::string asn = readFile(m_dir.path("x.asn"));
    EXPECT_EQ(asn, "{\"ts\": 0, \"speakers\":[{\"sid\":5, \"level\":9}], \"winner\":{\"sid\":5, \"level\":9}}\r\n"
                   "{\"ts\": 60, \"speakers\":[{\"sid\":5, \"level\":9}], \"winner\":{\"sid\":5, \"level\":9}}\r\n");
    for (size_t at = 0, end; (end = asn.find("\r\n", at)) != std::string::npos; at = end + 2)
        EXPECT_TRUE(robotest::isJson(asn.substr(at, end - at)));
    EXPECT_EQ(lines("ListenAudioChunk").size(), 4u);
    EXPECT_THAT(lines("RecordingChunk"), ElementsAre(HasSubstr("\"ASNFile\":\"" + m_dir.path("x.asn") + "\"")));
}

struct NameCase {
    const char* file;
    const char* options;
    std::vector<const char*> files; // made, besides those of other cases
    const char* error;              // "" for none
};
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.file << " " << '"' << c.options << '"';
}

class FileNames : public RecordingFixture, public testing::WithParamInterface<NameCase>
{
};

TEST_P(FileNames, PerFormatAndKind)
{
    const NameCase& c = GetParam();
    ASSERT_TRUE(support::runOn(m_io, [&] {
        RefObj::Ptr<Recording> r = makeRecording(*m_stream, c.options);
        r->start(m_dir.path(c.file));
        feed(*r, Csrc::Speaker, 3);
    }));
    for (const char* f : c.files)
        EXPECT_TRUE(std::filesystem::exists(m_dir.path(f))) << f;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
        count += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(count, c.files.size());
    if (*c.error) {
        EXPECT_THAT(m_events.lines(), ElementsAre(HasSubstr("\"Status\":\"error\",\"ErrMessage\":\"" +
                                                            std::string(c.error))));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNames,
    testing::Values(NameCase{"call.wav", "", {"call.wav"}, ""}, NameCase{"call.g722", "fmt:mp3", {"call.mp3"}, ""},
                    NameCase{"call.MP3", "", {"call.mp3"}, ""},
                    NameCase{"x.g722", "sgm:", {"x-0.g722", "x.asn", "x.g722"}, ""},
                    NameCase{"x.g722", "sgm:60:90:10:0,fmt:pcm", {"x-0.wav", "x.asn"}, ""},
                    NameCase{"x.wav", "nosplit", {"x-0.wav", "x-0.asn"}, ""},
                    NameCase{"call", "", {}, "Couldn't start recording : "},
                    NameCase{"call.ogg", "", {}, "Couldn't start recording : "},
                    NameCase{"call.wav", "listen:0", {}, "Couldn't start recording : "},
                    NameCase{"no/such/dir/call.wav", "", {}, "Could not open audio file for recording : "}),
    [](const auto& info) { return std::to_string(info.index); });

// Speech in chunks: each chunk holds up to 1.28 s of pre-roll, then the
// speech; the WAV header counts what was written; silence without speaker
// lists never grows the pre-roll.
TEST_F(RecordingFixture, SplitChunksFollowTheSpeakers)
{
    ASSERT_TRUE(support::runOn(m_io, [&] {
        RefObj::Ptr<Recording> r = makeRecording(*m_stream, "split");
        r->start(m_dir.path("s.wav"));
        auto& split = static_cast<SplitRecording&>(*r);
        feed(*r, Csrc::None, 3000); // an hour-long silence would look the same
        EXPECT_LE(split.preRollFrames(), 65u);
        feed(*r, Csrc::Speaker, 3);  // speech starts on the third
        feed(*r, Csrc::Speaker, 47);
        feed(*r, Csrc::Nobody, 2);   // and ends on the second without
        feed(*r, Csrc::Nobody, 100);
        feed(*r, Csrc::Speaker, 10);
    }));
    const auto chunks = lines("RecordingChunk");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_THAT(chunks[0], HasSubstr("\"AudioFile\":\"" + m_dir.path("s-0.wav") + "\",\"ASNFile\":\"" +
                                     m_dir.path("s-0.asn") + "\",\"Duration\":\"2.280\""));
    const uint32_t chunk0 = wavDataLength(m_dir.path("s-0.wav"));
    EXPECT_EQ(chunk0, readFile(m_dir.path("s-0.wav")).size() - 44);
    EXPECT_EQ(chunk0, (65u + 1 + 47 + 1) * 640) << "pre-roll, then the speech to its end";
    EXPECT_EQ(wavDataLength(m_dir.path("s-1.wav")), (65u + 8) * 640);
    EXPECT_EQ(readFile(m_dir.path("s-1.asn")).size() > 0, true);
    EXPECT_THAT(m_events.lines().back(), HasSubstr("\"Status\":\"complete\""));
}

// Segments of 1 to 2 s overlapping by up to 1 s, always speaking, so each
// is cut at the maximum; the full audio file is a real WAV of the call.
TEST_F(RecordingFixture, SegmentsAndTheFullAudioFile)
{
    ASSERT_TRUE(support::runOn(m_io, [&] {
        RefObj::Ptr<Recording> r = makeRecording(*m_stream, "sgm:1:2:1:1,fmt:pcm");
        r->start(m_dir.path("g.g722"));
        feed(*r, Csrc::Speaker, 250);
    }));
    const auto chunks = lines("RecordingChunk");
    ASSERT_GE(chunks.size(), 3u);
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_THAT(chunks[i], HasSubstr("g-" + std::to_string(i) + ".wav\""));
        EXPECT_EQ(chunks[i].find("LastChunk") != std::string::npos, i + 1 == chunks.size()) << i;
        const uint32_t bytes = wavDataLength(m_dir.path("g-" + std::to_string(i) + ".wav"));
        EXPECT_LE(bytes, 32u * 3000) << "at most the maximum and the overlap";
    }
    EXPECT_THAT(chunks.back(), HasSubstr("\"LastChunk\":true,\"FullAudioFile\":\"" + m_dir.path("g.wav") +
                                         "\",\"FullDuration\":\"5.000\"}}"));
    std::string probe;
    ASSERT_EQ(support::runShell("ffprobe -v error -show_entries stream=codec_name:format=duration -of default=nw=1 " +
                                    m_dir.path("g.wav"),
                                &probe),
              0);
    EXPECT_THAT(probe, HasSubstr("codec_name=pcm_s16le"));
    EXPECT_THAT(probe, HasSubstr("duration=5.000000"));
}

// A leg on the real clock records while the disk is held back: its ticks
// go on (the writer has the bytes and waits), nothing is on disk yet; stop
// returns only once every byte is written, in order, and then reports.
TEST_F(RecordingFixture, StalledDiskHoldsNoTickBackAndStopWaitsForTheData)
{
    mediatest::WriterGate stalled;
    support::UdpPeer peer;
    RefObj::Ptr<MediaLeg> leg = makeRef<MediaLeg>(m_io, m_stream);
    ASSERT_TRUE(support::runOn(m_io, [&] {
        ASSERT_TRUE(m_stream->open("127.0.0.1", appRandom()));
        m_stream->setRemote("127.0.0.1", peer.port());
        {
            RefObj::Ptr<Recording> r = makeRecording(*m_stream, "");
            r->start(m_dir.path("call.g722"));
            leg->setAudioReceiver(r);
        }
        leg->start();
    }));
    std::string payloads;
    for (int i = 0; i < 40;) {
        for (int n = 0; n < 5; ++n, ++i) {
            std::string p = {char(0x80), 9, 0, char(i), 0, 0, 0, 0, 0, 0, 0, 1};
            for (int b = 0; b < 160; ++b)
                p.push_back(static_cast<char>(i * 7 + b));
            payloads += p.substr(12);
            ASSERT_TRUE(peer.sendTo(static_cast<uint16_t>(m_stream->localPort()), p));
        }
        const uint64_t steps = leg->steps();
        ASSERT_TRUE(support::runUntil(m_io, [&] { return leg->steps() > steps; }));
    }
    ASSERT_TRUE(support::runUntil(m_io, [&] { return stalled.arrived() > 0; })) << "the writer has bytes";
    const uint64_t steps = leg->steps();
    ASSERT_TRUE(support::runUntil(m_io, [&] { return leg->steps() >= steps + 10; })) << "ticks while it waits";
    EXPECT_EQ(readFile(m_dir.path("call.g722")), "");
    std::thread later([&stalled] {
        std::this_thread::sleep_for(100ms);
        stalled.open();
    });
    ASSERT_TRUE(support::runOn(m_io, [&] { leg->stop(); }));
    const std::string written = readFile(m_dir.path("call.g722"));
    later.join();
    EXPECT_EQ(written.size(), payloads.size());
    EXPECT_TRUE(written == payloads) << "every payload, in order";
    EXPECT_THAT(m_events.lines(), ElementsAre(HasSubstr("\"inprogress\""),
                                              HasSubstr("\"RecordingChunk\",\"CallID\":7,\"AudioFile\":\"" +
                                                        m_dir.path("call.g722") + "\""),
                                              HasSubstr("\"complete\"")));
}

// A split recording with the disk held back: a finished chunk is reported
// only once its file is on disk (WAV header included), from the loop with
// no packet to carry it; an error of the next chunk waits behind it.
TEST_F(RecordingFixture, ChunkReportedOnceOnDiskAndEventsKeepTheirOrder)
{
    const std::string dir = m_dir.path("sub");
    std::filesystem::create_directories(dir);
    std::optional<mediatest::WriterGate> stalled(std::in_place);
    RefObj::Ptr<Recording> r;
    ASSERT_TRUE(support::runOn(m_io, [&] {
        r = makeRecording(*m_stream, "split");
        r->start(dir + "/s.wav");
        feed(*r, Csrc::Speaker, 13);
        feed(*r, Csrc::Nobody, 2); // chunk 0 ends, chunk 1 opens
    }));
    EXPECT_TRUE(support::runPast(m_io, 50ms));
    EXPECT_THAT(lines("RecordingChunk"), ElementsAre()) << "not before its file is written";
    stalled->open();
    ASSERT_TRUE(support::runUntil(m_io, [&] { return lines("RecordingChunk").size() == 1; }));
    const uint32_t chunk0 = wavDataLength(dir + "/s-0.wav");
    EXPECT_GT(chunk0, 0u);
    EXPECT_EQ(chunk0 + 44, readFile(dir + "/s-0.wav").size());

    stalled.emplace();
    std::filesystem::remove_all(dir); // chunk 2 cannot be opened
    ASSERT_TRUE(support::runOn(m_io, [&] {
        feed(*r, Csrc::Speaker, 3);
        feed(*r, Csrc::Nobody, 2);
    }));
    EXPECT_TRUE(support::runPast(m_io, 50ms));
    EXPECT_EQ(m_events.lines().size(), 2u) << "chunk 1 and the error wait for the disk";
    stalled->open();
    ASSERT_TRUE(support::runUntil(m_io, [&] { return m_events.lines().size() == 4; }));
    EXPECT_THAT(m_events.lines(),
                ElementsAre(HasSubstr("\"inprogress\""), HasSubstr("s-0.wav"), HasSubstr("s-1.wav"),
                            HasSubstr("\"error\",\"ErrMessage\":\"Could not open audio file for recording : " +
                                      dir + "/s-2.wav")));
    r.reset();
    EXPECT_EQ(m_events.lines().size(), 4u) << "no complete after an error";
}

} // namespace
