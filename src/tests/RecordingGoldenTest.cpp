// Recordings made by running legs, compared byte for byte with golden files
// that the engine wrote before it served its legs from one wake-up per slot:
// the same packets, sent over loopback to legs that read their streams at
// their ticks, must give the same audio files, speaker files and events. The
// packets are scripted (payload bytes from a fixed generator, speaker lists
// that start and end speech), so the files depend on nothing but the order
// in which the packets arrive.
//
// The golden files live in golden/recordings/<case>/ beside this file. To
// write them anew from the present engine (only when a change of the files
// is intended), run the test with PELLQUIST_WRITE_GOLDEN=1.
#include "MediaTestSupport.h"
#include "App/AppRandom.h"
#include "Media/RTP/MediaLeg.h"
#include "Media/RTP/Recording.h"
#include "Media/RTP/RTPStream.h"
#include "support/RunUntil.h"
#include "support/TestSupport.h"
#include "support/UdpPeer.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

using mediatest::readFile;

namespace {

namespace fs = std::filesystem;

struct GoldenCase {
    const char* name;    // folder of its golden files
    const char* file;    // the name given to start
    const char* options; // the record command's options
    int packets;
};
void PrintTo(const GoldenCase& c, std::ostream* os)
{
    *os << c.name;
}

// The speakers of packet i: stretches without a CSRC list, with two
// speakers, with only the no-speaker word and with one speaker, so that
// speech starts and ends twice in 80 packets.
std::vector<uint32_t> csrcsOf(int i)
{
    const int at = i % 40;
    if (at < 10)
        return {};
    if (at < 25)
        return {(5u << 4) | 9, (7u << 4) | 3};
    if (at < 28)
        return {0xFFFFFFFu << 4};
    return {(7u << 4) | 3};
}

// Packet i: RTP version 2, payload type 9, its CSRC list and 160 payload
// bytes from a fixed linear congruential generator.
std::string packetOf(int i, uint32_t& seed)
{
    const std::vector<uint32_t> csrcs = csrcsOf(i);
    std::string p(12, '\0');
    p[0] = static_cast<char>(0x80 | csrcs.size());
    p[1] = 9;
    p[2] = static_cast<char>(i >> 8);
    p[3] = static_cast<char>(i);
    for (uint32_t word : csrcs)
        for (int shift = 24; shift >= 0; shift -= 8)
            p.push_back(static_cast<char>(word >> shift));
    for (int b = 0; b < 160; ++b) {
        seed = seed * 1664525u + 1013904223u;
        p.push_back(static_cast<char>(seed >> 24));
    }
    return p;
}

fs::path goldenDir(const GoldenCase& c)
{
    return fs::path(ROBOT_TEST_DIR) / "golden" / "recordings" / c.name;
}

// The files of a folder by name, with their bytes.
std::vector<std::pair<std::string, std::string>> filesIn(const fs::path& dir)
{
    std::vector<std::pair<std::string, std::string>> files;
    if (!fs::is_directory(dir))
        return files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        if (e.is_regular_file())
            files.emplace_back(e.path().filename().string(), readFile(e.path().string()));
    std::sort(files.begin(), files.end());
    return files;
}

class RecordingGolden : public testing::TestWithParam<GoldenCase>
{
};

TEST_P(RecordingGolden, FilesAndEventsAsBefore)
{
    const GoldenCase& c = GetParam();
    support::TempDir out;
    // Three legs on one loop, each recording the same packets into a folder
    // of its own: they share their ticks, so their streams are read in one
    // batch (HGW::UdpBatch) as a loaded engine reads them.
    constexpr int kLegs = 3;
    auto recordDir = [&out](int leg) { return out.path("rec" + std::to_string(leg)); };
    {
        mediatest::EventCapture events;
        boost::asio::io_context io;
        support::UdpPeer peer;
        std::vector<RefObj::Ptr<Robo::RTPStream>> streams;
        std::vector<RefObj::Ptr<MediaLeg>> legs;
        for (int l = 0; l < kLegs; ++l) {
            fs::create_directories(recordDir(l));
            streams.push_back(makeRef<Robo::RTPStream>(io, 3 + l));
            bool opened = false;
            support::runOn(io, [&] {
                opened = streams.back()->open("127.0.0.1", appRandom());
                streams.back()->setRemote("127.0.0.1", peer.port());
            });
            ASSERT_TRUE(opened);
            legs.push_back(makeRef<MediaLeg>(io, streams.back()));
            RefObj::Ptr<Recording> recording = makeRecording(*streams.back(), c.options);
            recording->start(recordDir(l) + "/" + c.file);
            legs.back()->setAudioReceiver(recording);
        }
        support::runOn(io, [&] {
            for (auto& leg : legs)
                leg->start();
        });
        // In bursts of up to seven packets, each burst read at a tick.
        uint32_t seed = 12345;
        for (int i = 0; i < c.packets;) {
            for (int n = 0; n < 7 && i < c.packets; ++n, ++i) {
                const std::string packet = packetOf(i, seed);
                for (auto& stream : streams)
                    ASSERT_TRUE(peer.sendTo(static_cast<uint16_t>(stream->localPort()), packet));
            }
            const uint64_t steps = legs.back()->steps();
            ASSERT_TRUE(support::runUntil(io, [&] {
                return std::all_of(legs.begin(), legs.end(), [steps](const auto& leg) { return leg->steps() > steps; });
            }));
        }
        support::runOn(io, [&] {
            for (int l = 0; l < kLegs; ++l) {
                legs[size_t(l)]->stop();
                streams[size_t(l)]->close();
            }
        });
        // Each leg's events, its folder written as <dir>.
        for (int l = 0; l < kLegs; ++l) {
            const std::string callId = "\"CallID\":" + std::to_string(3 + l) + ",";
            std::string lines;
            for (const std::string& line : events.lines()) {
                if (line.find(callId) == std::string::npos)
                    continue;
                std::string text = line;
                text.replace(text.find(callId), callId.size(), "\"CallID\":3,");
                for (size_t at; (at = text.find(recordDir(l))) != std::string::npos;)
                    text.replace(at, recordDir(l).size(), "<dir>");
                lines += text + "\n";
            }
            out.write("rec" + std::to_string(l) + "/events.txt", lines);
        }
    }
    if (std::getenv("PELLQUIST_WRITE_GOLDEN") != nullptr) {
        fs::remove_all(goldenDir(c));
        fs::create_directories(goldenDir(c));
        for (const auto& [name, bytes] : filesIn(recordDir(0)))
            std::ofstream(goldenDir(c) / name, std::ios::binary) << bytes;
        GTEST_SKIP() << "golden files written to " << goldenDir(c);
    }
    const auto golden = filesIn(goldenDir(c));
    ASSERT_FALSE(golden.empty()) << "no golden files in " << goldenDir(c);
    std::vector<std::string> goldenNames;
    for (const auto& f : golden)
        goldenNames.push_back(f.first);
    for (int l = 0; l < kLegs; ++l) {
        const auto made = filesIn(recordDir(l));
        std::vector<std::string> madeNames;
        for (const auto& f : made)
            madeNames.push_back(f.first);
        ASSERT_EQ(madeNames, goldenNames) << "leg " << l;
        for (size_t i = 0; i < made.size(); ++i) {
            const std::string& a = made[i].second;
            const std::string& b = golden[i].second;
            const auto differ = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
            EXPECT_TRUE(a == b) << "leg " << l << ", " << made[i].first << ": " << a.size() << " bytes, golden "
                                << b.size() << ", first difference at byte " << (differ.first - a.begin());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordingGolden,
                         testing::Values(GoldenCase{"raw", "call.g722", "", 60},
                                         GoldenCase{"wav", "call.wav", "", 30},
                                         GoldenCase{"asn", "call.g722", "asn", 60},
                                         GoldenCase{"split", "call.g722", "split", 80},
                                         GoldenCase{"sgm", "call.g722", "sgm:1:2:1", 130},
                                         GoldenCase{"sgm_wav", "call.wav", "sgm:1:1:0,fmt:pcm", 60}),
                         [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

} // namespace
