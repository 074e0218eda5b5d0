// The media proxy against the npm package ws as its client: the handshake by
// call id and token, audio both ways in every format, the filler, the
// client's commands and messages, the queue's bound, and the ends of a
// client, a connector and a call in either order.
#include "Media/FMT/G722Codec.h"
#include "Media/FMT/Transcoder.h"
#include "Log/Log.h"
#include "Utils/Buffer.h"
#include "Media/WS/WSProtocol.h"
#include "Media/WS/WSRTPSender.h"
#include "WSProxyFixture.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>

using testing::ElementsAre;
using testing::HasSubstr;
using wsproxytest::ProxyClient;
using wsproxytest::ProxyFixture;
using wsproxytest::member;
using wsproxytest::unbase64;

namespace {

// seconds of a 1 kHz tone at rate, 16-bit mono PCM.
std::string tone(uint32_t rate, double seconds)
{
    const size_t n = size_t(rate * seconds);
    std::string out(n * 2, '\0');
    for (size_t i = 0; i < n; ++i) {
        const auto v = int16_t(8000 * std::sin(2 * M_PI * 1000.0 * double(i) / rate));
        std::memcpy(&out[i * 2], &v, 2);
    }
    return out;
}

std::string bytesOf(const Utils::Buffer& b)
{
    return std::string(b.data(), b.size());
}

Utils::Buffer bufferOf(const std::string& s)
{
    return Utils::Buffer(s.size(), s.data());
}

// The payload of a filler packet: G.722 silence.
std::string silencePacket()
{
    return std::string(reinterpret_cast<const char*>(g722SilenceFrame()), 160);
}

TEST(WSProtocolPath, CallIdAndTokenOnly)
{
    struct Case {
        const char* path;
        bool ok;
        uint32_t callId;
        const char* token;
    };
    for (const Case& c : {Case{"/7/abc", true, 7, "abc"}, Case{"/4294967295/t", true, 4294967295u, "t"},
                          Case{"/7/", true, 7, ""}, Case{"/7", false, 0, ""}, Case{"/", false, 0, ""},
                          Case{"", false, 0, ""}, Case{"7/abc", false, 0, ""}, Case{"//abc", false, 0, ""},
                          Case{"/4294967303/abc", false, 0, ""}, Case{"/+7/abc", false, 0, ""},
                          Case{"/7x/abc", false, 0, ""}, Case{"/12345678901/abc", false, 0, ""}}) {
        uint32_t callId = 0;
        Utils::EString token;
        ASSERT_EQ(Robo::WSProtocol::parsePath(Utils::EString(c.path), callId, token), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(callId, c.callId) << c.path;
            EXPECT_EQ(token.toString(), c.token) << c.path;
        }
    }
}

TEST_F(ProxyFixture, HandshakeNeedsCallIdTokenAndNoOrigin)
{
    support::LogCapture log(Log::EVT | Log::WRN | Log::PNC);
    const std::string url = proxy("Start");
    const std::string prefix = "ws://127.0.0.1:" + std::to_string(m_server->port()) + "/7/";
    ASSERT_TRUE(std::regex_match(url, std::regex(prefix + "[0-9a-f]{32}"))) << url;
    const std::string token = url.substr(prefix.size());
    EXPECT_THAT(log.text(), testing::Not(HasSubstr(token))) << "the token stays out of the log";
    EXPECT_THAT(log.text(), HasSubstr("/7/***"));

    const std::string base = "ws://127.0.0.1:" + std::to_string(m_server->port());
    std::string otherToken = token;
    otherToken[0] = otherToken[0] == 'a' ? 'b' : 'a';
    for (const std::string& path : {"/8/" + token, "/7/" + otherToken, std::string("/7"), "/7/" + token + "0",
                                    "/4294967303/" + token, "/007x/" + token}) {
        ProxyClient refused(base + path);
        ASSERT_TRUE(waitFor(refused, "refused")) << path;
        EXPECT_EQ(refused.last(), "{\"ev\":\"refused\",\"status\":404,\"body\":\"Entry point not found\"}") << path;
    }
    ProxyClient page(url, "http://page.example");
    ASSERT_TRUE(waitFor(page, "refused"));
    EXPECT_THAT(page.last(), HasSubstr("\"status\":403"));
    EXPECT_THAT(statuses(), ElementsAre("started"));

    ProxyClient first(url);
    ASSERT_TRUE(waitFor(first, "open"));
    ProxyClient second(url);
    ASSERT_TRUE(waitFor(second, "refused"));
    EXPECT_THAT(second.last(), HasSubstr("\"status\":409"));
    first.text("{\"type\":\"message\",\"payload\":\"still here\"}");
    ASSERT_TRUE(waitStatuses(3));
    EXPECT_THAT(statuses(), ElementsAre("started", "connected", "message"));
    EXPECT_EQ(log.matching("has already attached stream").size(), 1u);
}

struct AudioCase {
    const char* name;
    AudioFormat format;
    uint32_t rate;
    uint32_t samples;     // per message to the client
    uint32_t frameBytes;  // of the client's frames: no whole number of 20 ms
    int packetsPerMessage;
};

// Shown by gtest beside each case (the default prints the object's bytes).
void PrintTo(const AudioCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProxyAudio : public ProxyFixture, public testing::WithParamInterface<AudioCase>
{
};

TEST_P(ProxyAudio, ClientAudioReachesTheCallWholeAfterTheFiller)
{
    const AudioCase& c = GetParam();
    const std::string url = proxy("start", c.samples, c.format, c.rate);
    ProxyClient client(url);
    ASSERT_TRUE(waitFor(client, "open"));

    std::string input = tone(c.rate, 0.9);
    if (c.format == AudioFormats::G722) {
        G722Encoder encoder;
        input = bytesOf(encoder.encode(reinterpret_cast<const int16_t*>(input.data()), uint32_t(input.size())));
    }
    // What the proxy must send: the same frames through a transcoder of its
    // own, every byte, cut into 160-byte packets.
    Transcoder reference(c.format, AudioFormats::G722, c.rate);
    std::string expected;
    int frames = 0;
    for (size_t at = 0; at < input.size(); at += c.frameBytes, ++frames) {
        const std::string frame = input.substr(at, c.frameBytes);
        expected += bytesOf(reference.convert(bufferOf(frame)));
        client.audio(frame);
    }
    const uint32_t packets = uint32_t(expected.size() / 160);
    ASSERT_GT(packets, 40u);
    WSRTPSender* sender = m_server->findConnector(kCall)->sender();
    ASSERT_TRUE(pump([&] { return client.all("sent").size() == size_t(frames) && sender->queued() == 3 + packets; }))
        << sender->queued() << " queued of " << 3 + packets;

    const std::vector<std::string> sent = ticks(int(packets) + 5);
    ASSERT_EQ(sent.size(), 3 + packets) << "one packet per tick, then nothing";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sent[i], silencePacket());
    for (uint32_t i = 0; i < packets; ++i)
        ASSERT_EQ(sent[3 + i], expected.substr(i * 160, 160)) << "packet " << i;
}

TEST_P(ProxyAudio, CallAudioReachesTheClientInChunksOfTheThreshold)
{
    const AudioCase& c = GetParam();
    const std::string url = proxy("start", c.samples, c.format, c.rate);
    ProxyClient client(url);
    ASSERT_TRUE(waitFor(client, "open"));
    ASSERT_TRUE(waitStatuses(2));

    const std::string pcm = tone(16000, 1.0);
    G722Encoder encoder;
    const std::string g722 =
        bytesOf(encoder.encode(reinterpret_cast<const int16_t*>(pcm.data()), uint32_t(pcm.size())));
    Transcoder reference(AudioFormats::G722, c.format, c.rate);
    std::vector<std::string> expected;
    const size_t chunk = size_t(160 * c.packetsPerMessage);
    for (size_t at = 0; at + chunk <= g722.size(); at += chunk)
        expected.push_back(bytesOf(reference.convert(bufferOf(g722.substr(at, chunk)))));
    for (size_t at = 0; at < g722.size(); at += 160)
        inject(g722.substr(at, 160));
    ASSERT_TRUE(pump([&] { return client.all("audio").size() >= expected.size(); }));
    const std::vector<std::string> got = client.all("audio");
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_THAT(got[i], HasSubstr("\"exact\":true"));
        ASSERT_EQ(unbase64(member(got[i], "b64")), expected[i]) << "message " << i;
    }
}

// An audio frame whose payload is empty or no base64 closes the client with
// 1007 and the reason, MediaProxyStatus "disconnected" follows, and nothing
// of the frame reaches the call: the long payloads below would each make at
// least one packet if their bytes were taken, yet the call sends its filler
// and nothing more.
TEST_F(ProxyFixture, AudioThatIsNoBase64ClosesTheClientAndReachesNothing)
{
    const std::string url = proxy("start");
    WSRTPSender* sender = m_server->findConnector(kCall)->sender();
    const std::string packet = wsproxytest::base64(std::string(160, '\x11')); // ends in "=="
    std::string starred = packet;
    starred[100] = '*';
    const std::string payloads[] = {
        "!!!not*base64***",
        "!!!!",
        std::string(14 * 16, '!'),
        starred,
        packet + "=",                                   // three "="
        packet.substr(0, 212) + "Zg==" + "Zg==",        // "=" inside
        packet.substr(0, 208) + "Zm9vYg=",              // padding short of its group
        packet.substr(0, 212) + "Zm9v YmF",            // a blank, not a line break
        "abc",                                          // its last group unpadded
    };
    const std::string closed =
        R"({"ev":"close","code":1007,"reason":"frame is no JSON text with a base64 audio payload"})";
    std::vector<std::string> frames;
    for (const std::string& payload : payloads)
        frames.push_back(R"({"type":"audio","payload":")" + payload + "\"}");
    frames.push_back(R"({"type":"audio","payload":""})");
    frames.push_back(R"({"type":"AUDIO"})");
    size_t events = 1;
    for (const std::string& frame : frames) {
        SCOPED_TRACE(frame);
        ProxyClient client(url);
        ASSERT_TRUE(waitFor(client, "open"));
        client.text(frame);
        ASSERT_TRUE(waitFor(client, "close"));
        EXPECT_EQ(client.last(), closed);
        events += 2;
        ASSERT_TRUE(waitStatuses(events));
        EXPECT_EQ(statuses().back(), "disconnected");
    }
    EXPECT_EQ(sender->queued(), 3u) << "the filler only";
    EXPECT_EQ(ticks(5), std::vector<std::string>(3, silencePacket()));
}

// Base64 broken into lines as MIME writes it (CR LF after every 76
// characters) is read past its line breaks: a tone reaches the call as it
// does in one line.
TEST_F(ProxyFixture, AudioInLinesOfBase64ReachesTheCallWhole)
{
    const std::string url = proxy("start", 320, AudioFormats::PCM, 16000);
    ProxyClient client(url);
    ASSERT_TRUE(waitFor(client, "open"));
    const std::string input = tone(16000, 0.4);
    Transcoder reference(AudioFormats::PCM, AudioFormats::G722, 16000);
    std::string expected;
    constexpr size_t kFrame = 3200; // 100 ms
    for (size_t at = 0; at < input.size(); at += kFrame) {
        const std::string frame = input.substr(at, kFrame);
        expected += bytesOf(reference.convert(bufferOf(frame)));
        std::string lines = wsproxytest::base64(frame);
        for (size_t end = 76; end < lines.size(); end += 76 + 4)
            lines.insert(end, "\\r\\n"); // escaped for the command's JSON
        client.command(R"({"cmd":"audio","b64":")" + lines + "\"}");
    }
    ASSERT_EQ(expected.size(), 20u * 160);
    WSRTPSender* sender = m_server->findConnector(kCall)->sender();
    ASSERT_TRUE(pump([&] { return client.all("sent").size() == 4 && sender->queued() == 3 + 20; }))
        << sender->queued() << " queued" << (client.has("close") ? ", closed: " + client.last() : "");
    const std::vector<std::string> sent = ticks(23);
    ASSERT_EQ(sent.size(), 23u);
    for (size_t i = 0; i < 20; ++i)
        ASSERT_EQ(sent[3 + i], expected.substr(i * 160, 160)) << "packet " << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, ProxyAudio,
                         testing::Values(AudioCase{"Pcm8k", AudioFormats::PCM, 8000, 320, 1000, 2},
                                         AudioCase{"Pcm16k", AudioFormats::PCM, 16000, 320, 1000, 1},
                                         AudioCase{"Pcm44k", AudioFormats::PCM, 44100, 882, 1000, 1},
                                         AudioCase{"G722", AudioFormats::G722, 16000, 8000, 250, 25}),
                         [](const testing::TestParamInfo<AudioCase>& info) { return info.param.name; });

} // namespace
