// The SDP parser on hand-written server answers and offers, and on the SDP
// files ffmpeg writes for its RTP output (-sdp_file).

#include "Log/Log.h"
#include "SDP/Parser.h"
#include "support/LogCapture.h"
#include "support/Requires.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using SDP::Parser;

// One record as "address:port pt rtpmap mode key"; "-" for a media not in
// the SDP.
std::string describe(const Parser::Media& m)
{
    // Port 0 marks a record that was not filled in; an m=audio line with port 0 also leaves the
    // audio record that way.
    if (m.port == 0)
        return "-";
    std::ostringstream out;
    // Empty fields keep their separators: without an rtpmap and a key a record reads ":4000 9  3
    // ", with two blanks in the middle and one at the end. The mode prints as its number: 1
    // sendonly, 2 recvonly, 3 sendrecv.
    out << m.address.view() << ':' << m.port << ' ' << m.payloadType << ' ' << m.rtpmap.view() << ' ' << m.mode
        << ' ' << m.cryptoKey.view();
    return out.str();
}

struct SdpCase
{
    const char* name;
    const char* sdp;
    const char* audio;
    const char* video;
    const char* lumaview;
    // Rows that leave out the last two fields expect 0 and ":0", which the parser gives when the
    // matching lines are absent.
    uint32_t connectionId = 0;
    const char* lumaviewInt = ":0"; // lumaviewIntIp:lumaviewIntPort
};

class SdpParserTest : public testing::TestWithParam<SdpCase>
{
};

TEST_P(SdpParserTest, ReadsTheRecords)
{
    const SdpCase& c = GetParam();
    const std::string text = c.sdp;
    const Parser parser(text);
    EXPECT_EQ(describe(parser.audio()), c.audio);
    EXPECT_EQ(describe(parser.video()), c.video);
    EXPECT_EQ(describe(parser.lumaview()), c.lumaview);
    EXPECT_EQ(parser.connectionId(), c.connectionId);
    EXPECT_EQ(parser.lumaviewIntIp().toString() + ":" + std::to_string(parser.lumaviewIntPort()), c.lumaviewInt);
}

const SdpCase kAnswers[] = {
    {"ServerAnswer",
     "v=0\no=ms 1 2 IN IP4 10.0.0.5\nc=IN IP4 10.0.0.5\ni=connectionId:4711\nm=audio 4000 RTP/AVP 9\n"
     "a=rtpmap:9 G722/8000\na=sendrecv\n",
     "10.0.0.5:4000 9 G722/8000 3 ", "-", "-", 4711},
    {"CrLfLines",
     "v=0\r\nc=IN IP4 10.0.0.5\r\nm=audio 4000 RTP/AVP 9 101\r\na=rtpmap:9 G722/8000\r\na=recvonly\r\n",
     "10.0.0.5:4000 9 G722/8000 2 ", "-", "-"},
    {"BlanksAroundPortAndTransport", "c=IN IP4 1.2.3.4\nm=audio   5000   RTP/AVP   0 8\n", "1.2.3.4:5000 0  3 ", "-", "-"},
    {"MediaAddressReplacesSession",
     "c=IN IP4 1.1.1.1\nm=audio 4000 RTP/AVP 9\nc=IN IP4  9.9.9.9 \t\nm=video 5000 RTP/AVP 120\na=sendonly\n",
     "9.9.9.9:4000 9  3 ", "1.1.1.1:5000 120  1 ", "-"},
    {"RtpmapOfAnotherFormatIgnored", "m=audio 4000 RTP/AVP 9 101\na=rtpmap:101 telephone-event/8000\n",
     ":4000 9  3 ", "-", "-"},
    {"CryptoKeepsParametersAfterKey",
     "m=audio 4000 RTP/SAVP 9\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpBQkNE|2^20|1:1\n",
     ":4000 9  3 QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpBQkNE|2^20|1:1", "-", "-"},
    {"CryptoWithoutInline", "m=audio 4000 RTP/SAVP 9\na=crypto:1 AES_CM_128_HMAC_SHA1_80\n", ":4000 9  3 ", "-", "-"},
    {"AudioPortZeroGoesToIgnored",
     "m=audio 0 RTP/AVP 9\na=rtpmap:9 G722/8000\na=crypto:1 X inline:KEY\nm=video 5000 RTP/AVP 120\n", "-",
     ":5000 120  3 ", "-"},
    {"UnknownKindGoesToIgnored",
     "m=audio 4000 RTP/AVP 9\nm=application 9 UDP/BFCP *\na=sendonly\na=crypto:1 X inline:KEY\n",
     ":4000 9  3 ", "-", "-"},
    {"Lumaview",
     "c=IN IP4 5.5.5.5\na=intaddr:7.7.7.7:99\nm=lumaview 1206 RTP/AVP 125\na=rtpmap:125 LUMAVIEW/8000\n"
     "a=intaddr:10.1.2.3:3478\na=recvonly\n",
     "-", "-", "5.5.5.5:1206 125 LUMAVIEW/8000 2 ", 0, "10.1.2.3:3478"},
    {"IntaddrWithoutColon", "m=lumaview 1206 RTP/AVP 125\na=intaddr:10.1.2.3\n", "-", "-", ":1206 125  3 ", 0, ":0"},
    {"MlineWithoutFormats", "m=audio 4000 RTP/AVP\n", ":4000 0  3 ", "-", "-"},
    {"SecondAudioLineStartsAfresh",
     "m=audio 4000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=crypto:1 X inline:OLD\nm=audio 4002 RTP/AVP 9\n",
     ":4002 9  3 ", "-", "-"},
    {"UnterminatedLastLine", "m=audio 4000 RTP/AVP 9\na=sendonly", ":4000 9  1 ", "-", "-"},
    {"Empty", "", "-", "-", "-"},
};

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, SdpParserTest, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<SdpCase>& info) { return std::string(info.param.name); });

TEST(SdpParserLogTest, UnknownKindIsLoggedAndItsLinesIgnored)
{
    support::LogCapture log(Log::PNC);
    const std::string text = "m=application 9 UDP/BFCP *\na=rtpmap:0 X/1\na=sendonly\n";
    const Parser parser(text);
    EXPECT_THAT(log.messagesAt("PNC"), testing::ElementsAre("Unknown media string in SDP [application 9 UDP/BFCP *]"));
    // The unknown section is kept in a record of its own, with port 9 and mode 1, so its
    // a=sendonly does not reach the session, whose mode stays 0.
    EXPECT_EQ(parser.ignored().port, 9u);
    EXPECT_EQ(parser.ignored().mode, 1u);
    EXPECT_EQ(parser.session().mode, 0u);
}

TEST(SdpParserLogTest, KeysNeverReachTheLog)
{
    // Sets every bit of the level mask, so that a key logged at any level would show.
    support::LogCapture log(0xFFFFFFFF);
    // One section name begins like audio and the other does not; the key must stay out of the log
    // for both.
    const std::string text = "m=audiox 1 RTP/AVP 9\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:SECRETKEY\n"
                             "m=application 5 X 1\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:SECRETKEY\n";
    const Parser parser(text);
    EXPECT_THAT(log.text(), testing::Not(testing::HasSubstr("SECRETKEY")));
}

// SDP files that ffmpeg writes for its RTP outputs.
struct FfmpegCase
{
    const char* name;
    const char* arguments; // inputs and outputs; %P is a port
    const char* audio;
    const char* video;
};

class FfmpegSdpTest : public testing::TestWithParam<FfmpegCase>
{
};

TEST_P(FfmpegSdpTest, ParsesWhatFfmpegWrites)
{
    SUPPORT_REQUIRE(support::haveCommand("ffmpeg"), "ffmpeg");
    const FfmpegCase& c = GetParam();
    support::TempDir dir;
    const std::string sdpPath = dir.path("out.sdp");
    std::string output;
    // The path passes through a shell and is therefore quoted. ffmpeg prints errors only, and the
    // captured output becomes the failure text.
    const int status = support::runShell("ffmpeg -nostdin -hide_banner -loglevel error " + std::string(c.arguments) +
                                             " -sdp_file " + support::shellQuote(sdpPath),
                                         &output, 60);
    ASSERT_EQ(status, 0) << output;
    std::ifstream in(sdpPath);
    // The parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    const Parser parser(text);
    EXPECT_EQ(describe(parser.audio()), c.audio) << text;
    EXPECT_EQ(describe(parser.video()), c.video) << text;
}

// #rate turns the argument into text that joins the neighbouring literals: SINE(16000) gives "-f
// lavfi -i sine=sample_rate=16000:duration=0.1 ". The blank at the end separates it from the next
// option.
#define SINE(rate) "-f lavfi -i sine=sample_rate=" #rate ":duration=0.1 "

// G722 and PCMU keep their static types 9 and 0 and come back with an empty rtpmap; Opus and VP8
// have dynamic types, 97 and 96, and carry one. In the last row -map sends the sound to the first
// output and the picture to the second.
const FfmpegCase kFfmpegCases[] = {
    {"G722", SINE(16000) "-c:a g722 -f rtp rtp://127.0.0.1:41000", "127.0.0.1:41000 9  3 ", "-"},
    {"Opus", SINE(48000) "-c:a libopus -f rtp rtp://127.0.0.1:41002", "127.0.0.1:41002 97 opus/48000/2 3 ", "-"},
    {"PcmuWithSrtp",
     SINE(8000) "-c:a pcm_mulaw -f rtp -srtp_out_suite AES_CM_128_HMAC_SHA1_80 "
                "-srtp_out_params zRCOqY3UF1Yq0ZRWmnrd2nJEdmwzNm6+2KnOs1rR srtp://127.0.0.1:41004",
     "127.0.0.1:41004 0  3 zRCOqY3UF1Yq0ZRWmnrd2nJEdmwzNm6+2KnOs1rR", "-"},
    {"AudioAndVideo",
     SINE(16000) "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.1 -map 0:a -c:a g722 -f rtp "
                 "rtp://127.0.0.1:41010 -map 1:v -c:v libvpx -f rtp rtp://127.0.0.1:41020",
     "127.0.0.1:41010 9  3 ", "127.0.0.1:41020 96 VP8/90000 3 "},
};

INSTANTIATE_TEST_SUITE_P(Ffmpeg, FfmpegSdpTest, testing::ValuesIn(kFfmpegCases),
                         [](const testing::TestParamInfo<FfmpegCase>& info) { return std::string(info.param.name); });

} // namespace
