// RTP streams against ffmpeg: G.722 sent at 20 ms pacing is decoded by
// ffmpeg and seen by tshark on the loopback interface with payload type 9,
// sequence +1, timestamp +160 and 50 packets per second; G.722 that ffmpeg
// sends arrives as well-formed packets of the same shape.

#include "RTP/BasePacket.h"
#include "TestStream.h"
#include "Utils/Random.h"
#include "support/ChildProcess.h"
#include "support/Pacing.h"
#include "support/Requires.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hgwtest::runUntil;
using hgwtest::TestStream;
using support::ChildProcess;

// The two 160s agree in value but not in unit: G.722 yields 8000 bytes a second, and its RTP clock
// also runs at 8000 Hz although the audio is sampled at 16 kHz.
constexpr uint32_t kFrameBytes = 160;   // 20 ms of G.722
constexpr uint32_t kFrameTicks = 160;   // 20 ms of the 8000 Hz RTP clock of G.722 (RFC 3551)
constexpr int kPackets = 125;           // 2.5 s

// Tells whether some socket holds the UDP port by trying to bind it; any outcome other than
// address_in_use counts as not bound. The probe socket gives the port up when the function
// returns.
bool portBound(uint32_t port)
{
    boost::asio::io_context io;
    boost::asio::ip::udp::socket probe(io, boost::asio::ip::udp::v4());
    boost::system::error_code ec;
    probe.bind({boost::asio::ip::make_address_v4("127.0.0.1"), uint16_t(port)}, ec);
    return ec == boost::asio::error::address_in_use;
}

// A file that cannot be opened yields an empty string, which the callers' size checks then catch.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// tshark's lines of the packets, the probes left out.
std::vector<std::string> packetLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    // The payload type is the first field tshark prints, so a probe's line starts with "127,".
    for (std::string line; std::getline(in, line);)
        if (line.rfind("127,", 0) != 0)
            lines.push_back(line);
    return lines;
}

class RTPStreamFfmpegTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SUPPORT_REQUIRE(support::haveCommand("ffmpeg"), "ffmpeg");
        SUPPORT_REQUIRE(support::haveCommand("tshark"), "tshark");
        stream = makeRef<TestStream>(io);
        bool opened = false;
        support::runOn(io, [&] { opened = stream->open("127.0.0.1", random); });
        ASSERT_TRUE(opened);
    }

    void TearDown() override
    {
        // The stream is null when SetUp ended before making it, and TearDown runs even then.
        if (stream)
            support::runOn(io, [&] { stream->close(); });
        // Closing may leave handlers ready to run; restart clears the stopped state and poll runs
        // them without waiting for new ones.
        io.restart();
        io.poll();
    }

    // An even port pair that was free a moment ago, for ffmpeg.
    uint32_t freePortPair()
    {
        auto probe = makeRef<TestStream>(io);
        bool bound = false;
        support::runOn(io, [&] { bound = probe->bindPorts("127.0.0.1", random); });
        EXPECT_TRUE(bound);
        // The number is read while the probe still holds the ports, then they are released for
        // ffmpeg to bind.
        const uint32_t port = probe->localPort();
        support::runOn(io, [&] { probe->close(); });
        return port;
    }

    // tshark says "Capturing on" before its capture runs: probes (payload
    // type 127) go to port until it shows one; false after 30 s.
    bool capturing(ChildProcess& tshark, uint32_t port)
    {
        // The capture filter names the destination port, so only probes sent to that very port can
        // show up.
        support::runOn(io, [&] { stream->setRemote("127.0.0.1", port); });
        // A bare 12-byte RTP header: version 2, payload type 127, SSRC 1 and no payload. The type
        // sets it apart from the real packets of type 9.
        uint8_t probe[12] = {0x80, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return support::waitUntil([&] {
            support::runOn(io, [&] { stream->sendRtp(probe, sizeof probe); });
            return tshark.waitForOutput("127,", 200);
        }, std::chrono::seconds(30));
    }

    // Sends kPackets frames of the G.722 bytes at 20 ms steps, each step from
    // the start (no drift), as a media engine does.
    void sendPaced(const std::string& g722)
    {
        boost::asio::steady_timer timer(io);
        const auto start = std::chrono::steady_clock::now();
        RTP::BasePacket packet;
        int sent = 0;
        std::function<void()> step = [&] {
            packet.init(9, 0x5EED0001, kFrameBytes);
            // Packet 35 has sequence 65535 and packet 36 has 0. The timestamp wraps on its own:
            // packet 25 is at 0xFFFFFFA0 and packet 26 at 64.
            packet.setSequence(uint16_t(65500 + sent)); // across the wrap
            packet.setTimestamp(uint32_t(0xFFFFF000u + uint32_t(sent) * kFrameTicks));
            std::memcpy(packet.payload, g722.data() + size_t(sent) * kFrameBytes, kFrameBytes);
            stream->sendRtp(packet.data, packet.size);
            if (++sent == kPackets)
                return;
            // Deadlines count from start, not from the previous packet, so a late step does not
            // delay those after it; packet 124 is due at 2480 ms.
            timer.expires_at(start + std::chrono::milliseconds(20 * sent));
            timer.async_wait([&](const boost::system::error_code&) { step(); });
        };
        support::runOn(io, step);
        // The steps refer to locals of this function, so it has to keep running the loop until the
        // last packet is out.
        ASSERT_TRUE(runUntil(io, [&] { return sent == kPackets; }, std::chrono::seconds(30)));
    }

    boost::asio::io_context io;
    Utils::Random random;
    RefObj::Ptr<TestStream> stream;
    support::TempDir dir;
};

TEST_F(RTPStreamFfmpegTest, FfmpegDecodesWhatTheStreamSendsAndTsharkSeesItsShape)
{
    const std::string tone = dir.path("tone.g722");
    std::string out;
    // The tone lasts 2.6 s, a little longer than needed: 125 frames of 160 bytes read 20000 bytes,
    // and the check below keeps sendPaced from reading past the end.
    ASSERT_EQ(support::runShell("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "
                                "sine=frequency=440:sample_rate=16000:duration=2.6 -c:a g722 -f g722 " +
                                    support::shellQuote(tone),
                                &out),
              0)
        << out;
    const std::string g722 = readFile(tone);
    ASSERT_GE(g722.size(), size_t(kPackets) * kFrameBytes);

    const uint32_t port = freePortPair();
    // Payload type 9 is statically assigned to G.722, so the description needs no rtpmap line.
    const std::string sdp = dir.write("in.sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                                "m=audio " + std::to_string(port) + " RTP/AVP 9\n");
    const std::string filter = "udp src port " + std::to_string(stream->localPort()) + " and udp dst port " +
                               std::to_string(port);
    // The -d option makes tshark read this port as RTP, and -l flushes each line so the output can
    // be watched live. The order of the -e fields is what the "127," test and the sscanf below
    // rely on.
    ChildProcess tshark({"tshark", "-i", "lo", "-l", "-n", "-f", filter, "-d", "udp.port==" + std::to_string(port) + ",rtp",
                         "-T", "fields", "-E", "separator=,", "-e", "rtp.p_type", "-e", "rtp.seq", "-e",
                         "rtp.timestamp", "-e", "frame.time_epoch"},
                        {.errors = ChildProcess::Errors::Apart});
    ASSERT_TRUE(capturing(tshark, port)) << tshark.errors();

    const std::string wav = dir.path("out.wav");
    // The receiver wants 1.5 s out of the 2.5 s sent, so it ends by itself with packets to spare.
    // The whitelist is needed because a description read from a file opens udp and rtp inputs.
    ChildProcess receiver({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                           "file,udp,rtp", "-i", sdp, "-t", "1.5", "-y", wav});
    // UDP to a port nobody has bound is lost, so sending waits until ffmpeg holds the port.
    ASSERT_TRUE(support::waitUntil([&] { return portBound(port); })) << receiver.output();

    support::runOn(io, [&] { stream->setRemote("127.0.0.1", port); });
    sendPaced(g722);
    EXPECT_EQ(receiver.wait(30000), 0) << receiver.output();
    // The lower limit is a 44-byte header plus 1.4 s of 16-bit samples, 44844 bytes in all; the
    // full 1.5 s would hold 48000 bytes of samples.
    EXPECT_GE(readFile(wav).size(), 44u + 16000 * 2 * 14 / 10) << "1.5 s of 16 kHz audio, give or take a frame";

    // tshark is interrupted only after it has printed every packet, or lines still on their way
    // could be missing.
    ASSERT_TRUE(support::waitUntil([&] { return packetLines(tshark.output()).size() >= size_t(kPackets); }))
        << tshark.output() << tshark.errors();
    tshark.signal(SIGINT);
    tshark.wait(20000);

    std::vector<double> times;
    long lastSeq = -1, lastTs = -1;
    for (const std::string& line : packetLines(tshark.output())) {
        int type = 0;
        long seq = 0, ts = 0;
        double time = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%ld,%ld,%lf", &type, &seq, &ts, &time), 4) << line;
        EXPECT_EQ(type, 9);
        if (lastSeq >= 0) {
            // Both checks follow the wrap: 65535 is followed by 0, and timestamp 4294967200 by 64.
            // The first line has no predecessor and is not compared.
            EXPECT_EQ(seq, (lastSeq + 1) % 65536) << line;
            EXPECT_EQ(ts, (lastTs + 160) % 4294967296L) << line;
        }
        lastSeq = seq;
        lastTs = ts;
        times.push_back(time);
    }
    ASSERT_EQ(times.size(), size_t(kPackets));
    // A steady 20 ms gives 50 a second; the tolerance of 5 admits average intervals from about
    // 18.2 to 22.2 ms.
    const double perSecond = 1.0 / support::fittedInterval(times);
    EXPECT_NEAR(perSecond, 50.0, 5.0);
}

TEST_F(RTPStreamFfmpegTest, PacketsFromFfmpegArriveInOrder)
{
    const uint32_t ffmpegPort = freePortPair();
    support::runOn(io, [&] { stream->setRemote("127.0.0.1", ffmpegPort); });
    // A packet size of 172 is the 12-byte header plus one 160-byte frame. RTCP uses the port after
    // the RTP one, which is why a pair was reserved.
    const std::string url = "rtp://127.0.0.1:" + std::to_string(stream->localPort()) +
                            "?localrtpport=" + std::to_string(ffmpegPort) +
                            "&localrtcpport=" + std::to_string(ffmpegPort + 1) + "&pkt_size=172";
    // At 16 kHz, 320 samples are 20 ms, so one second gives about 50 packets; -re sends them in
    // real time.
    ChildProcess sender({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=16000:duration=1", "-c:a", "g722", "-frame_size", "320",
                         "-f", "rtp", url});
    // The exit is polled without waiting, so the loop keeps receiving while ffmpeg sends.
    ASSERT_TRUE(runUntil(io, [&] { return sender.waitExit(0); }, std::chrono::seconds(30))) << sender.output();
    // Gives the last datagrams up to half a second more. The result is not used, as the check
    // below accepts 45 packets.
    runUntil(io, [&] { return stream->rtpReceived.size() >= 50; }, std::chrono::milliseconds(500));

    ASSERT_GE(stream->rtpReceived.size(), 45u) << sender.output();
    RTP::BasePacket packet;
    uint16_t lastSeq = 0;
    uint32_t lastTs = 0;
    for (size_t i = 0; i < stream->rtpReceived.size(); ++i) {
        const std::string& datagram = stream->rtpReceived[i];
        std::memcpy(packet.data, datagram.data(), datagram.size());
        ASSERT_TRUE(packet.parse(uint32_t(datagram.size())));
        EXPECT_EQ(packet.payloadType(), 9);
        EXPECT_EQ(packet.payloadSize, kFrameBytes);
        if (i > 0) {
            // The cast keeps the comparison right across a wrap from 65535 to 0; the 32-bit
            // timestamp sum wraps by itself.
            EXPECT_EQ(packet.sequence(), uint16_t(lastSeq + 1));
            EXPECT_EQ(packet.timestamp(), lastTs + kFrameTicks);
        }
        lastSeq = packet.sequence();
        lastTs = packet.timestamp();
    }
}

} // namespace
