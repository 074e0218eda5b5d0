// The SDP offer/answer controller with a manual clock and a recorded timer:
// the first offer, the offer throttle, 200 and 491, the remote media checks,
// and answers to the server's offers.

#include "HGW/ASDPController.h"
#include "Log/Log.h"
#include "SDP/Parser.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Drives the SDP controller by hand, with no event loop and no network. TestController overrides
// the controller's hooks and turns what it asks for into three lists: offers sent, timer delays
// asked for, and remote changes reported. The fixture gives it an audio codec, address and port; a
// test then commits, feeds SDP text in through onAnswer or buildAnswer, and reads the lists. Time
// moves only when a test adds to the clock, and a recorded timer fires only when the test calls
// onTimer, so both steps are needed to play an elapsed timer.
class TestController : public HGW::ASDPController
{
public:
    // The clock is captured by reference, so a test's addition to it shows at the controller's
    // next reading; the variable must therefore outlive the controller. The name heads the log
    // lines that the tests match.
    explicit TestController(int64_t& clock) : ASDPController(this, "AConfCall", [&clock] { return clock; }) {}

    void sendOffer(const std::string& sdp) override { offers.push_back(sdp); }
    void setTimer(uint32_t ms) override { timers.push_back(ms); }
    // The text is built from the controller's state inside the hook, so a matching event also
    // proves that the new address was stored before the hook was called. Lost audio reads "audio
    // :0".
    void onRemoteAudio() override { events.push_back("audio " + audio().remoteIp + ":" + std::to_string(audio().remotePort)); }
    void onRemoteVideo() override { events.push_back("video"); }
    void onRemoteLumaview() override { events.push_back("lumaview " + lumaviewIntIp() + ":" + std::to_string(lumaviewIntPort())); }
    void onConnectionId() override { events.push_back("connection " + std::to_string(connectionId())); }

    // The lists grow from the start of a test, so the expected sizes and elements include what
    // negotiate() caused, unless the test clears them.
    std::vector<std::string> offers;
    std::vector<uint32_t> timers;
    std::vector<std::string> events;
};

// Payload 9 is the codec that the fixture sets, so the media check passes. The c= line stands
// before the first m= line and so gives the audio its address.
const char* const kAnswer = "v=0\nc=IN IP4 10.9.8.7\ni=connectionId:77\nm=audio 30000 RTP/AVP 9\na=rtpmap:9 G722/8000\n"
                            "a=sendrecv\n";

class ASDPControllerTest : public testing::Test
{
protected:
    // Set up as the robot's call: G.722 audio on, the user agent line, the
    // local address and the audio port.
    void SetUp() override
    {
        c.setCodec(c.audio(), 9, "G722/8000");
        c.setMediaEnabled(c.audio(), true);
        c.setSessionAttributes("i=userAgentCapabilities: 1,Private,RT,AS");
        c.setLocalIp("192.168.1.20");
        c.setLocalPort(c.audio(), 20000);
    }

    // The first offer goes out and the server answers it.
    void negotiate()
    {
        // The clock stands still here, so offer and answer both fall at 5000 and the throttle
        // interval counts from there. A failed ASSERT leaves only this helper; the calling test
        // goes on.
        c.commit();
        ASSERT_EQ(c.offers.size(), 1u);
        c.onAnswer(kAnswer);
    }

    // Declared before the controller, which holds a reference to it: members are built in this
    // order and destroyed in reverse.
    int64_t clock = 5000;
    TestController c{clock};
};

TEST_F(ASDPControllerTest, FirstOfferIsSevenLinesAndGoesOutAtOnce)
{
    c.commit();
    ASSERT_EQ(c.offers.size(), 1u);
    const std::string id = std::to_string(c.sessionId());
    // The version in the o= line is one above the session id in the first offer; the second offer
    // carries the id plus two.
    const std::string version = std::to_string(c.sessionId() + 1);
    EXPECT_EQ(c.offers[0], "v=0\n"
                           "o=qhhgw " + id + " " + version + " IN IP4 192.168.1.20\n"
                           "c=IN IP4 192.168.1.20\n"
                           "i=userAgentCapabilities: 1,Private,RT,AS\n"
                           "m=audio 20000 RTP/AVP 9\n"
                           "a=rtpmap:9 G722/8000\n"
                           "a=sendrecv\n");
    // The change mark is cleared when the offer goes out, not when it is answered; until then the
    // pending flag holds back further commits.
    EXPECT_TRUE(c.offerPending());
    EXPECT_FALSE(c.changed());
    EXPECT_THAT(c.timers, IsEmpty());

    // Our own offer read back by the parser.
    const SDP::Parser parsed(c.offers[0]);
    EXPECT_EQ(parsed.audio().address.toString(), "192.168.1.20");
    EXPECT_EQ(parsed.audio().port, 20000u);
    EXPECT_EQ(parsed.audio().payloadType, 9u);
    EXPECT_EQ(parsed.audio().rtpmap.toString(), "G722/8000");
    EXPECT_EQ(parsed.audio().mode, 3u);
    EXPECT_EQ(parsed.video().port, 0u);
}

TEST_F(ASDPControllerTest, OfferWithEveryMediaAndDisabledAudio)
{
    // With nothing configured the offer still has an audio section, with port 0 and the NOVOICE
    // codec, and there is no session-level c= line.
    TestController bare(clock);
    EXPECT_EQ(bare.buildOffer(), "v=0\no=qhhgw " + std::to_string(bare.sessionId()) + " " +
                                     std::to_string(bare.sessionId() + 1) + " IN IP4 127.0.0.2\n"
                                     "m=audio 0 RTP/AVP 22\na=rtpmap:22 NOVOICE/8000\na=sendrecv\n");

    // Audio that is switched off keeps its port 20000 and loses only its codec, which becomes 22
    // NOVOICE. An address set for one medium adds a c= line inside that section.
    c.setMediaEnabled(c.audio(), false);
    c.setMediaLocalIp(c.audio(), "10.0.0.1");
    c.setMediaEnabled(c.video(), true);
    c.setLocalPort(c.video(), 20002);
    c.setCrypto(c.video(), "VIDEOKEY");
    c.setMediaAttributes(c.video(), "a=framerate:15");
    c.setMediaEnabled(c.lumaview(), true);
    const std::string offer = c.buildOffer();
    // One substring covers all three sections, so an extra line or another order of lines within
    // them fails the test.
    EXPECT_THAT(offer, HasSubstr("i=userAgentCapabilities: 1,Private,RT,AS\n"
                                 "m=audio 20000 RTP/AVP 22\na=rtpmap:22 NOVOICE/8000\nc=IN IP4 10.0.0.1\na=sendrecv\n"
                                 "m=video 20002 RTP/AVP 120\na=rtpmap:120 VP8/90000\na=rtcp-fb:* nack pli\n"
                                 "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:VIDEOKEY\na=framerate:15\na=sendrecv\n"
                                 "m=lumaview 1206 RTP/AVP 125\na=rtpmap:125 LUMAVIEW/8000\na=recvonly\n"));
}

TEST_F(ASDPControllerTest, SettersMarkChangesOnlyWhereTheOfferShowsThem)
{
    negotiate();
    ASSERT_FALSE(c.changed());
    // These media are off and absent from the offer, so setting them must not cause a new one.
    c.setLocalPort(c.video(), 20002); // video is off
    c.setCodec(c.video(), 100, "VP8/90000");
    c.setMediaMode(c.lumaview(), 3);
    EXPECT_FALSE(c.changed());

    // Opened after the setters above, so that the exact list below holds only the lines of the
    // three audio calls. Switching audio off counts as a change because the offer then shows
    // another codec.
    support::LogCapture log(Log::EVT);
    c.setLocalPort(c.audio(), 20000);
    c.setCodec(c.audio(), 9, "G722/8000");
    EXPECT_FALSE(c.changed());
    c.setMediaEnabled(c.audio(), false);
    EXPECT_TRUE(c.changed());
    EXPECT_THAT(log.messagesAt("EVT"),
                ElementsAre(testing::MatchesRegex("AConfCall\\[0x[0-9a-f]+\\] ignore same local Port \\[20000\\] for media 1"),
                            HasSubstr("] ignore same codec [9:G722/8000] for media 1"),
                            HasSubstr("] turn media 1 to off")));
}

TEST_F(ASDPControllerTest, AnswerSetsRemoteAudioAndConnectionId)
{
    negotiate();
    // The order matters here: the connection id is reported before the audio address.
    EXPECT_THAT(c.events, ElementsAre("connection 77", "audio 10.9.8.7:30000"));
    EXPECT_EQ(c.audio().remoteMode, 3u);
    EXPECT_FALSE(c.offerPending());
    EXPECT_EQ(c.offers.size(), 1u) << "nothing changed meanwhile";
    EXPECT_THAT(c.timers, IsEmpty());
}

TEST_F(ASDPControllerTest, ChangeDuringTheOfferIsSentAfterTheAnswerOnceTheIntervalIsOver)
{
    support::LogCapture log(Log::EVT | Log::DBG);
    c.commit();
    clock += 50;
    c.setLocalPort(c.audio(), 20010);
    c.commit();
    EXPECT_EQ(log.matching("ignore commit, have pending invite").size(), 1u);

    clock += 50; // the answer comes 100 ms after the offer
    c.onAnswer(kAnswer);
    // The interval is 350 ms from the last offer: sent at 5000, answered at 5100, so 350 - 100
    // leaves 250. The answer itself arms the timer, because the port changed while the offer was
    // pending.
    EXPECT_THAT(c.timers, ElementsAre(250u));
    EXPECT_EQ(log.matching("set reinvite timer to 250").size(), 1u);
    c.commit();
    EXPECT_EQ(log.matching("ignore commit, have timmer").size(), 1u);
    EXPECT_EQ(c.offers.size(), 1u);

    clock += 250;
    // At 5350 the timer's end sends the waiting change without another commit.
    c.onTimer();
    ASSERT_EQ(c.offers.size(), 2u);
    EXPECT_THAT(c.offers[1], HasSubstr("m=audio 20010 RTP/AVP 9\n"));
    EXPECT_THAT(c.offers[1], HasSubstr(" " + std::to_string(c.sessionId() + 2) + " IN IP4"));
}

TEST_F(ASDPControllerTest, ThrottleWaitsAtLeastTheShortestTimer)
{
    negotiate();
    clock += 300;
    c.setLocalPort(c.audio(), 20010);
    c.commit();
    EXPECT_THAT(c.timers, ElementsAre(100u)) << "350 - 300 is raised to 100";
    clock += 100;
    c.onTimer();
    EXPECT_EQ(c.offers.size(), 2u);
}

TEST_F(ASDPControllerTest, RequestPendingRetriesAfterTheTimer)
{
    c.commit();
    clock += 20;
    // A 491 ends the pending offer and marks its content as unsent again. The wait is a fixed 1000
    // ms, not the 330 that the throttle would leave after 20 ms.
    c.onRequestPending();
    EXPECT_FALSE(c.offerPending());
    EXPECT_TRUE(c.changed());
    EXPECT_THAT(c.timers, ElementsAre(1000u));
    c.commit();
    EXPECT_EQ(c.offers.size(), 1u) << "no offer while the timer is armed";

    clock += 1000;
    c.onTimer();
    ASSERT_EQ(c.offers.size(), 2u);
    c.onAnswer(kAnswer);
    EXPECT_THAT(c.events, ElementsAre("connection 77", "audio 10.9.8.7:30000"));
    EXPECT_FALSE(c.offerPending());
    EXPECT_FALSE(c.timerArmed());
}

TEST_F(ASDPControllerTest, DisabledAudioAcceptsTheNoVoiceCodec)
{
    support::LogCapture log(Log::PNC | Log::EVT);
    c.setMediaEnabled(c.audio(), false);
    c.commit();
    // While audio is off, 22 is the payload expected back, so it passes without a complaint and
    // the remote port is taken over.
    c.onAnswer("c=IN IP4 10.9.8.7\nm=audio 30000 RTP/AVP 22\n");
    EXPECT_THAT(log.matching("receive codec"), IsEmpty());
    EXPECT_EQ(c.audio().remotePort, 30000u);

    c.setMediaEnabled(c.audio(), true);
    // 400 ms is past the 350 ms interval, so the commit sends at once. The only timer recorded is
    // then the 1000 ms one for the wrong codec, 0 instead of 9.
    clock += 400;
    c.commit();
    c.onAnswer("c=IN IP4 10.9.8.7\nm=audio 30000 RTP/AVP 0\n");
    EXPECT_THAT(log.messagesAt("PNC"), ElementsAre(HasSubstr("] receive codec 0 expected 9 for media 1")));
    EXPECT_THAT(c.timers, ElementsAre(1000u));
}

TEST_F(ASDPControllerTest, MissingAndUnexpectedMediaAskForANewOffer)
{
    negotiate();
    support::LogCapture log(Log::PNC | Log::EVT);
    // A re-offer from the server without audio.
    (void)c.buildAnswer("c=IN IP4 10.9.8.7\nm=video 30002 RTP/AVP 120\n");
    // Two things are wrong, audio missing and video present though it is off, but only the missing
    // audio is logged at PNC, and one timer serves both.
    EXPECT_THAT(log.messagesAt("PNC"), ElementsAre(HasSubstr("] media 1 not found in remote SDP")));
    EXPECT_THAT(log.messagesAt("EVT"), testing::Contains(HasSubstr("] remote changed [10.9.8.7:30000].3 => [:0].0 for media 1")));
    EXPECT_THAT(log.messagesAt("EVT"), testing::Contains(HasSubstr("] media 3 found in remote SDP, sync in progress")));
    EXPECT_THAT(c.events, testing::Contains("audio :0"));
    EXPECT_THAT(c.timers, ElementsAre(1000u));
    EXPECT_TRUE(c.changed());
}

TEST_F(ASDPControllerTest, LumaviewPlaceholderAddressFailsTheMediaCheck)
{
    c.setMediaEnabled(c.lumaview(), true);
    c.commit();
    support::LogCapture log(Log::PNC);
    c.onAnswer("c=IN IP4 10.9.8.7\nm=audio 30000 RTP/AVP 9\nm=lumaview 30004 RTP/AVP 125\nc=IN IP4 1.1.1.1\n"
               "a=intaddr:172.16.0.9:5000\n");
    EXPECT_THAT(c.events, testing::Contains("lumaview 172.16.0.9:5000"));
    EXPECT_THAT(log.messagesAt("PNC"), ElementsAre(HasSubstr("] Lumaview real IP not received")));
    EXPECT_THAT(c.timers, ElementsAre(1000u));

    // The real address arrives; the timer finds the media in order.
    clock += 1000;
    c.onAnswer("c=IN IP4 10.9.8.7\nm=audio 30000 RTP/AVP 9\nm=lumaview 30004 RTP/AVP 125\nc=IN IP4 10.9.8.8\n"
               "a=intaddr:172.16.0.9:5002\n");
    EXPECT_THAT(c.events, testing::Contains("lumaview 172.16.0.9:5002"));
    c.onTimer();
    // The one offer is that of the first commit: a timer that finds the media in order sends
    // nothing.
    EXPECT_EQ(c.offers.size(), 1u) << "nothing to commit";
}

TEST_F(ASDPControllerTest, KeyOnlyChangeReportsAudioOnceAndLogsNoKey)
{
    negotiate();
    c.events.clear();
    // Captures every level, so the key would be found wherever it was logged.
    support::LogCapture log(0xFFFFFFFF);
    // The answer ends inside its audio section, so the appended line gives the audio its key while
    // address and port stay the same. Reading the same text a second time must report nothing.
    const std::string keyed = std::string(kAnswer) + "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:SECRETKEYTEXT\n";
    (void)c.buildAnswer(keyed);
    EXPECT_THAT(c.events, ElementsAre("audio 10.9.8.7:30000"));
    EXPECT_EQ(c.audio().remoteCryptoKey, "SECRETKEYTEXT");
    EXPECT_THAT(log.text(), testing::Not(HasSubstr("SECRETKEYTEXT")));
    (void)c.buildAnswer(keyed);
    EXPECT_EQ(c.events.size(), 1u);
}

TEST_F(ASDPControllerTest, SecondConnectionIdIsRefused)
{
    negotiate();
    support::LogCapture log(Log::PNC);
    (void)c.buildAnswer("i=connectionId:78\nc=IN IP4 10.9.8.7\nm=audio 30000 RTP/AVP 9\n");
    // The first id stays for the whole session; a different one is logged and dropped.
    EXPECT_EQ(c.connectionId(), 77u);
    EXPECT_THAT(log.messagesAt("PNC"), ElementsAre(HasSubstr("] try change connection id from 77 to 78")));
}

TEST_F(ASDPControllerTest, AnswerToAnOfferMirrorsDirectionsAndCarriesEveryOfferedMedia)
{
    negotiate();
    const uint32_t version = c.version();
    const std::string answer =
        c.buildAnswer("v=0\nc=IN IP4 10.9.8.7\nm=audio 30000 RTP/AVP 9\na=rtpmap:9 G722/8000\na=sendonly\n"
                      "m=video 30002 RTP/AVP 96\na=rtpmap:96 VP8/90000\na=recvonly\n"
                      "m=lumaview 30004 RTP/AVP 125\n");
    // Directions are turned round: sendonly gives recvonly, recvonly gives sendonly, and none
    // gives sendrecv. Video is off, so it is refused with port 0, yet under the offered payload 96
    // rather than our own 120.
    EXPECT_EQ(answer, "v=0\no=qhhgw " + std::to_string(c.sessionId()) + " " + std::to_string(version) +
                          " IN IP4 192.168.1.20\nc=IN IP4 192.168.1.20\ni=userAgentCapabilities: 1,Private,RT,AS\n"
                          "m=audio 20000 RTP/AVP 9\na=rtpmap:9 G722/8000\na=recvonly\n"
                          "m=video 0 RTP/AVP 96\na=rtpmap:96 VP8/90000\na=rtcp-fb:* nack pli\na=sendonly\n"
                          "m=lumaview 1206 RTP/AVP 125\na=sendrecv\n");
    // An answer repeats the current version; only a new offer raises it.
    EXPECT_EQ(c.version(), version);
}

TEST_F(ASDPControllerTest, ResetForgetsTheRemoteSide)
{
    negotiate();
    c.reset();
    EXPECT_EQ(c.connectionId(), 0u);
    EXPECT_EQ(c.audio().remotePort, 0u);
    EXPECT_TRUE(c.audio().remoteIp.empty());
    EXPECT_TRUE(c.changed());
    // Takes the clock past the 350 ms interval, so the commit is not held back by the throttle.
    clock += 400;
    c.commit();
    EXPECT_EQ(c.offers.size(), 2u);
}

} // namespace
