// The conference call end to end on loopback against the media stand-in
// (support::MediaPeer): hello, invite, 200, the remote audio set on the
// stream and RTP echoed back; message lines; a server re-offer answered
// (as reInvite for an old server); a 491 followed by a successful retry; the
// end of the call by the server's stoped, by our stop and by a dropped
// connection. The call runs on a loop thread of its own, as on the UI thread.

#include "ConfCallTestSupport.h"
#include "HGW/WSCtlChannel.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/MediaPeer.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using hgwtest::CountingStream;
using hgwtest::RecordingCall;
using support::waitUntil;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Runs a real call on its loop thread while the test thread plays the server through MediaPeer.
// The test sends the peer JSON commands, waits for the events it records, and polls the call's
// counters. Other state of the call and stream belongs to the loop, so it is read and changed
// inside loop.run, which hands the result back. TearDown takes the call apart on the loop as well.
constexpr const char* kTarget = "123_4567";
// The log is searched for this token and for the "4567" of the target, and neither may appear;
// "123_" must.
constexpr const char* kToken = "tok3n-secret";

class ConfCallPeer : public testing::Test
{
protected:
    void TearDown() override
    {
        // Call and stream are let go on the loop thread, so the fixture's destructor finds both
        // pointers empty. The call is still empty if a test failed before startCall.
        loop.run([&] {
            if (call) {
                call->stop(true);
                // The channel holds a plain pointer to its call. Detaching clears it before the
                // call goes, as the channel can outlive the call until its link has closed.
                if (call->ctlChannel())
                    call->ctlChannel()->detachOwner();
            }
            call.reset();
            stream.reset();
        });
        // Without an open link, detachOwner posts its release to the loop; this empty task queues
        // behind it, so the release has run when the call returns.
        loop.run([] {}); // the channel's deferred release
    }

    void startCall(const std::string& path = "/conf")
    {
        loop.run([&] {
            call = makeRef<RecordingCall>(loop.io());
            // The name and token must be set before start, because the channel reads them from its
            // owner as it writes the hello.
            stream = makeRef<CountingStream>(loop.io());
            call->useAudio(stream);
            call->setUserToken(kToken);
            call->setFromName("robot");
            // Whatever delay the call asks for becomes 20 ms, so the 1000 ms retry after a 491
            // does not slow the tests.
            call->setTimerDelay([](uint32_t) { return 20u; });
            call->createCtlChannel(peer->url(path));
            call->start(kTarget);
        });
    }
    HGW::WSCtlChannel& channel() { return dynamic_cast<HGW::WSCtlChannel&>(*call->ctlChannel()); }
    // from is a position taken with peer->mark(); events before it are skipped. The result is null
    // when the event does not come in time.
    const JSON::Object* waitFor(const std::string& ev, size_t from = 0) { return peer->waitForEvent(ev, from); }
    bool answered(int count = 1)
    {
        return waitUntil([&] { return call->answers >= count; });
    }

    // Declared first and so destroyed last, after the loop thread that talks to it has gone.
    std::unique_ptr<support::MediaPeer> peer =
        std::make_unique<support::MediaPeer>(support::MediaPeer::Options{.target = kTarget, .token = kToken});
    support::LoopThread loop{"UI"};
    RefObj::Ptr<RecordingCall> call;
    RefObj::Ptr<CountingStream> stream;
};

// A datagram to the stream's RTP port from a socket that is not the server's.
void sendForeignDatagram(uint32_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The first byte, 0x80, is RTP version 2, then payload type 9, and the other ten bytes are
    // zero. It has the shape of a valid RTP header, so only its source port sets it apart from the
    // server's packets.
    const char packet[12] = {char(0x80), 9};
    sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

TEST_F(ConfCallPeer, CarriesAudioAndMessagesUntilTheServerStops)
{
    support::LogCapture log(0xffffffff);
    startCall();
    const JSON::Object* upgrade = waitFor("upgrade");
    ASSERT_NE(upgrade, nullptr) << peer->errors();
    EXPECT_EQ(upgrade->getString("path", ""), "/conf/ws2sip.new");
    const JSON::Object* hello = waitFor("hello");
    ASSERT_NE(hello, nullptr);
    EXPECT_TRUE(hello->getBool("targetOk", false));
    EXPECT_TRUE(hello->getBool("tokenOk", false));
    EXPECT_EQ(hello->getString("fromName", ""), "robot");
    const JSON::Object* invite = waitFor("invite");
    ASSERT_NE(invite, nullptr);
    const uint32_t localPort = loop.run([&] { return stream->localPort(); });
    EXPECT_THAT(invite->getString("sdp", ""),
                HasSubstr("m=audio " + std::to_string(localPort) + " RTP/AVP 9\na=rtpmap:9 G722/8000\na=sendrecv\n"));

    ASSERT_TRUE(answered());
    EXPECT_EQ(call->callIds.load(), 1);
    EXPECT_EQ(loop.run([&] { return call->client().connectionId(); }), 1001u);
    EXPECT_EQ(loop.run([&] { return ntohs(stream->remoteRtp().sin_port); }), peer->udpPort());

    sendForeignDatagram(localPort);
    loop.run([&] { stream->sendPackets(5); });
    EXPECT_TRUE(waitUntil([&] { return stream->echoed >= 5; }));
    // The foreign datagram must have been counted before the echoes are checked for exactly five;
    // otherwise it might still arrive later and be taken for audio.
    EXPECT_TRUE(waitUntil([&] { return loop.run([&] { return stream->foreignDatagrams(); }) == 1; }));
    EXPECT_EQ(stream->echoed.load(), 5);

    // In the raw string the line ends remain JSON escapes. One ends in \r\n and the other in \n,
    // and both must split the text without leaving a \r in the line.
    ASSERT_NE(peer->command(R"({"cmd":"message","text":"NOTIFY-CONFERENCE 12 34\r\nNOTIFY-ENDOFJOINING\n"})"),
              nullptr);
    ASSERT_TRUE(waitUntil([&] { return loop.run([&] { return call->lines.size(); }) == 2; }));
    EXPECT_THAT(loop.run([&] { return call->lines; }), ElementsAre("NOTIFY-CONFERENCE 12 34", "NOTIFY-ENDOFJOINING"));
    EXPECT_EQ(loop.run([&] { return call->confNumber2(); }), 34u);

    // A re-offer with a key: answered at once, the key never logged.
    const size_t before = peer->mark();
    ASSERT_NE(peer->command(R"({"cmd":"reoffer","sdp":"v=0\no=- 5 6 IN IP4 127.0.0.1\nc=IN IP4 127.0.0.1\n)"
                            R"(m=audio 40000 RTP/AVP 9\na=rtpmap:9 G722/8000\n)"
                            R"(a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:SeCrEtKeYmAtErIaL\n)"
                            R"(a=sendonly\n"})"),
              nullptr);
    const JSON::Object* response = waitFor("response", before);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->getString("name", ""), "response");
    EXPECT_EQ(response->getUInt("status", 0), 200u);
    EXPECT_THAT(response->getString("sdp", ""),
                HasSubstr("m=audio " + std::to_string(localPort) + " RTP/AVP 9\na=rtpmap:9 G722/8000\na=recvonly\n"));

    ASSERT_NE(peer->command(R"({"cmd":"stoped","reason":"bye"})"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return call->closed > 0; }));
    ASSERT_NE(peer->command(R"({"cmd":"close"})"), nullptr);
    EXPECT_NE(waitFor("closed"), nullptr);
    // Waiting until the connector has dropped its connection gives the second report of the end
    // time to arrive before the count is read.
    EXPECT_TRUE(waitUntil([&] { return loop.run([&] { return !channel().connector().connection(); }); }));
    EXPECT_EQ(call->closed.load(), 1) << "stoped and the closed connection end the call once";

    const size_t afterEnd = peer->mark();
    loop.run([&] { call->stop(true); });
    // Passes only if nothing comes within 300 ms: a call that has already ended must not send a
    // stoped.
    EXPECT_EQ(peer->waitForEvent("stoped", afterEnd, std::chrono::milliseconds(300)), nullptr);

    const std::string logged = log.text();
    EXPECT_THAT(logged, HasSubstr("123_"));
    for (const char* secret : {"4567", kToken, "SeCrEtKeYmAtErIaL"})
        EXPECT_THAT(logged, Not(HasSubstr(secret)));
}

TEST_F(ConfCallPeer, OurStopSendsStoped)
{
    startCall("/conf/");
    ASSERT_TRUE(answered());
    // A URL that already ends in a slash gets no second one.
    EXPECT_EQ(waitFor("upgrade")->getString("path", ""), "/conf/ws2sip.new");
    loop.run([&] { call->stop(true); });
    const JSON::Object* stoped = waitFor("stoped");
    ASSERT_NE(stoped, nullptr);
    EXPECT_EQ(stoped->getString("reason", ""), "bye");
    EXPECT_TRUE(waitUntil([&] { return call->closed == 1; }));
    EXPECT_FALSE(loop.run([&] { return stream->active(); }));
}

TEST_F(ConfCallPeer, RequestPendingThenRetrySucceeds)
{
    // Set before the call starts, so that the first invite already meets the 491.
    ASSERT_NE(peer->command(R"({"cmd":"answer","status":491})"), nullptr);
    startCall();
    ASSERT_TRUE(answered());
    int invites = 0;
    // The predicate counts the invites it is shown and accepts the second, which is the retry. The
    // 491 is not counted as an answer, so answers stays at 1.
    const JSON::Object* retry = peer->waitFor([&](const JSON::Object& r) {
        return r.getString("ev", "") == "invite" && ++invites == 2;
    });
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(call->answers.load(), 1);
    EXPECT_EQ(loop.run([&] { return call->client().timerArmed() || call->client().offerPending(); }), false);
    EXPECT_EQ(loop.run([&] { return ntohs(stream->remoteRtp().sin_port); }), peer->udpPort());
}

TEST_F(ConfCallPeer, OldServerGetsReInvite)
{
    // The version has to be set before the call connects, since the server's welcome tells the
    // call which name to give its later answers.
    ASSERT_NE(peer->command(R"({"cmd":"set","welcomeVersion":"old"})"), nullptr);
    startCall();
    ASSERT_TRUE(answered());
    const size_t before = peer->mark();
    ASSERT_NE(peer->command(R"({"cmd":"reoffer"})"), nullptr);
    const JSON::Object* response = waitFor("response", before);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->getString("name", ""), "reInvite");
    EXPECT_EQ(response->getUInt("status", 0), 200u);
}

TEST_F(ConfCallPeer, DroppedConnectionEndsTheCall)
{
    startCall();
    ASSERT_TRUE(answered());
    // No stoped is sent here, so the lost session alone has to end the call, and just once.
    ASSERT_NE(peer->command(R"({"cmd":"drop"})"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return call->closed > 0; }));
    EXPECT_TRUE(loop.run([&] { return call->ended(); }));
    EXPECT_EQ(call->closed.load(), 1);
}

} // namespace
