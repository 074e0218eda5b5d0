// The conference call without a server: signalling message lines, the
// control channel's URL rules, the offer timer (a 491 followed by a
// successful retry, a commit within the offer interval), the end of the call
// reported once, re-entry from onCallClosed, a detached channel, and the
// detection of the local address.

#include "ConfCallTestSupport.h"
#include "HGW/WSCtlChannel.h"
#include "TestStream.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"
#include "support/TestSupport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <gmock/gmock.h>

#include <cstdio>

namespace {

using hgwtest::RecordingCall;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// A channel that keeps what the call sends and lets the test play the server.
class FakeChannel : public HGW::AConfCall::CtlChannel
{
public:
    using CtlChannel::CtlChannel;
    using CtlChannel::handleClosed;
    using CtlChannel::handleInvite;
    using CtlChannel::handleMessages;
    using CtlChannel::handleResponse;

    void start(const std::string& target) override { started = target; }
    void stop() override
    {
        // The count goes up before handleClosed, so code run by the closing notification already
        // sees this stop, and the channel's own fields are not touched after that callback.
        ++stops;
        handleClosed(); // as a channel without a connection does
    }
    void sendOffer(const std::string& sdp) override { offers.push_back(sdp); }
    void sendAnswer(const std::string& sdp) override { answers.push_back(sdp); }

    std::string started;
    int stops = 0;
    std::vector<std::string> offers;
    std::vector<std::string> answers;
};

// Installs a FakeChannel whatever the URL says, so the URL rules play no part in the fixture's
// tests. channel() casts and dereferences without a check and may be called only after
// createCtlChannel.
class FakeCall : public RecordingCall
{
public:
    using RecordingCall::RecordingCall;
    void createCtlChannel(const std::string&) override { m_ctlChannel = makeRef<FakeChannel>(this); }
    FakeChannel& channel() const { return static_cast<FakeChannel&>(*ctlChannel()); }
};

// Serves both as the body of a 200 and as an offer from the server. Its i= line carries the 77
// that connectionId() must return later, and payload type 9 matches the codec chosen in SetUp.
const char* const kAnswer = "v=0\no=- 1 1 IN IP4 127.0.0.1\ni=connectionId:77\nc=IN IP4 127.0.0.1\n"
                            "m=audio 40000 RTP/AVP 9\na=rtpmap:9 G722/8000\na=sendrecv\n";

// Each test begins with a started call whose first offer is recorded and still unanswered; the
// tests then play the server through the channel's handlers.
class ConfCallFake : public testing::Test
{
protected:
    void SetUp() override
    {
        call = makeRef<FakeCall>(io);
        // The hook records the delay the call asked for and returns the one really used. Only
        // kResyncDelay is cut to 5, so a retry comes quickly while its recorded value stays the
        // original; other delays run in full.
        call->setTimerDelay([this](uint32_t requested) {
            timerRequests.push_back(requested);
            return requested == HGW::ASDPController::kResyncDelay ? 5u : requested;
        });
        // The channel has to exist before start, which hands it the target. Codec and enabled
        // audio are set first too, so they are in place when the first offer is made.
        support::runOn(io, [this] {
            call->client().setCodec(call->client().audio(), 9, "G722/8000");
            call->client().setMediaEnabled(call->client().audio(), true);
            call->createCtlChannel("ws://127.0.0.1/");
            call->start("100_200");
        });
    }
    FakeChannel& channel() { return call->channel(); }
    // n counts from the beginning of the test and includes the offer made in SetUp: 2 waits for
    // one further offer.
    bool runUntilOffers(size_t n)
    {
        return hgwtest::runUntil(io, [&] { return channel().offers.size() >= n; });
    }

    // Members are destroyed in reverse order, so the call goes first, while the io_context it was
    // built on and the vector its timer hook writes to still exist.
    boost::asio::io_context io;
    std::vector<uint32_t> timerRequests;
    RefObj::Ptr<FakeCall> call;
};

TEST_F(ConfCallFake, RequestPendingIsRetriedByTheTimer)
{
    ASSERT_EQ(channel().started, "100_200");
    ASSERT_EQ(channel().offers.size(), 1u);
    support::runOn(io, [this] { channel().handleResponse(491, ""); });
    EXPECT_EQ(channel().offers.size(), 1u) << "nothing is sent at once";
    // A single entry also shows that the first offer asked for no timer; the 1000 is the requested
    // delay, noted before the hook shortened it.
    EXPECT_THAT(timerRequests, ElementsAre(1000u));

    ASSERT_TRUE(runUntilOffers(2));
    EXPECT_NE(channel().offers[1], channel().offers[0]) << "the retry carries a new version";
    // Accepting the answer has to settle everything at once: the notification, the connection id
    // from the i= line, the timer and the pending flag.
    support::runOn(io, [this] { channel().handleResponse(200, kAnswer); });
    EXPECT_EQ(call->answers.load(), 1);
    EXPECT_EQ(call->client().connectionId(), 77u);
    EXPECT_FALSE(call->client().timerArmed());
    EXPECT_FALSE(call->client().offerPending());

    // A change right after: the offer waits for the rest of the interval.
    support::runOn(io, [this] {
        // Mode 2 is what shows up as a=recvonly in the third offer. The retry went out only a
        // moment ago, so this commit falls inside the offer interval and the count stays at 2 for
        // now.
        call->client().setMediaMode(call->client().audio(), 2);
        call->client().commit();
    });
    EXPECT_EQ(channel().offers.size(), 2u);
    ASSERT_TRUE(runUntilOffers(3));
    EXPECT_THAT(channel().offers[2], HasSubstr("a=recvonly\n"));
    // The timer may fire a millisecond early: then it is armed once more.
    ASSERT_GE(timerRequests.size(), 2u);
    // Entry 0 belongs to the 491, so entry 1 is the wait for this commit: what is left of the
    // interval, hence at most the whole of it, and not below kMinTimer.
    EXPECT_LE(timerRequests[1], HGW::ASDPController::kOfferInterval);
    EXPECT_GE(timerRequests[1], HGW::ASDPController::kMinTimer);
}

TEST_F(ConfCallFake, OtherStatusChangesNothing)
{
    support::LogCapture log(Log::PNC);
    support::runOn(io, [this] { channel().handleResponse(486, ""); });
    EXPECT_EQ(log.count("PNC", "Unsuported response code 486"), 1u);
    EXPECT_EQ(call->answers.load(), 0);
    // An unhandled status is logged and nothing more: the offer stays outstanding, and no retry is
    // scheduled as it would be after a 491.
    EXPECT_TRUE(call->client().offerPending());
    EXPECT_THAT(timerRequests, IsEmpty());
}

TEST_F(ConfCallFake, ServerOfferIsAnswered)
{
    support::runOn(io, [this] { channel().handleInvite(kAnswer); });
    ASSERT_EQ(channel().answers.size(), 1u);
    // The fixture sets no audio stream, and the answer's m= line has port 0; codec and direction
    // still match the offer.
    EXPECT_THAT(channel().answers[0], HasSubstr("m=audio 0 RTP/AVP 9\na=rtpmap:9 G722/8000\na=sendrecv\n"));
}

TEST_F(ConfCallFake, MessageLinesAndTheirMeaning)
{
    support::runOn(io, [this] {
        // Seven lines reach onMessage but only three events follow, as the two forms of
        // ENDOFJOINING and of REJECT yield one event each. The carriage return is cut off, and the
        // last line counts without a line end.
        channel().handleMessages("NOTIFY-CONFERENCE 12 34\r\nNOTIFY-ENDOFJOINING\n"
                                 "NOTIFY-ENDOFJOINING \nNOTIFY-BROADCAST-REJECT 7 Cancelled\n"
                                 "NOTIFY-BROADCAST-REJECT 7\nNOTIFY-BROADCAST-START 5\nother");
    });
    EXPECT_EQ(call->lines.size(), 7u);
    EXPECT_EQ(call->lines[0], "NOTIFY-CONFERENCE 12 34");
    EXPECT_EQ(call->confNumber1(), 12u);
    EXPECT_EQ(call->confNumber2(), 34u);
    EXPECT_THAT(call->events, ElementsAre("endOfJoining", "reject 7", "start 5"));

    // Without its numbers the line resets both to 0 instead of leaving 12 and 34 in place.
    support::runOn(io, [this] { channel().handleMessages("NOTIFY-CONFERENCE"); });
    EXPECT_EQ(call->confNumber1(), 0u);
    EXPECT_EQ(call->confNumber2(), 0u);
    support::runOn(io, [this] { channel().handleMessages(""); });
    // Seven lines from before plus the bare NOTIFY-CONFERENCE make eight; an empty message adds no
    // line.
    EXPECT_EQ(call->lines.size(), 8u);
}

TEST_F(ConfCallFake, DetachedChannelDeliversNothing)
{
    // afterLine runs inside handleMessages, so the owner is detached between the first and second
    // line, and the rest of the same message must be dropped.
    call->afterLine = [this] { channel().detachOwner(); };
    support::runOn(io, [this] { channel().handleMessages("one\ntwo\nthree"); });
    EXPECT_THAT(call->lines, ElementsAre("one"));
    support::runOn(io, [this] {
        channel().handleInvite(kAnswer);
        channel().handleResponse(200, kAnswer);
        channel().handleClosed();
    });
    EXPECT_THAT(channel().answers, IsEmpty());
    EXPECT_EQ(call->answers.load(), 0);
    EXPECT_EQ(call->closed.load(), 0);
}

TEST_F(ConfCallFake, EndIsReportedOnceAndStopsNothingAfterIt)
{
    auto stream = makeRef<hgwtest::TestStream>(io);
    call->setAudioStream(stream);
    channel().handleClosed(); // the server's stoped
    channel().handleClosed(); // then its connection ends
    EXPECT_EQ(call->closed.load(), 1);
    EXPECT_TRUE(call->ended());
    support::runOn(io, [this] { call->stop(true); });
    // Once the end has been reported, a late stop must not reach the channel, or the count would
    // be 1.
    EXPECT_EQ(channel().stops, 0);
    EXPECT_FALSE(stream->active());
}

TEST(ConfCall, ChannelUrls)
{
    boost::asio::io_context io;
    auto call = makeRef<RecordingCall>(io);
    const auto raisedOnLoop = [&](const char* url) {
        std::string text;
        support::runOn(io, [&] { text = support::raisedText([&] { call->createCtlChannel(url); }); });
        return text;
    };
    EXPECT_EQ(raisedOnLoop("http://127.0.0.1/conf/"), "Unsuported CALL URL [http://127.0.0.1/conf/]");
    // The scheme is compared with case, so upper-case WS is refused like http. Neither failure
    // leaves a channel behind.
    EXPECT_EQ(raisedOnLoop("WS://127.0.0.1/conf/"), "Unsuported CALL URL [WS://127.0.0.1/conf/]");
    EXPECT_EQ(call->ctlChannel(), nullptr);
    support::runOn(io, [&] { call->createCtlChannel("ws://127.0.0.1/conf"); });
    ASSERT_NE(call->ctlChannel(), nullptr);
    char expected[80];
    // The message holds the call's address, so the expected text is printed with the same %p. With
    // 46 characters before it, a 64-bit address and the bracket fit in 80 bytes.
    snprintf(expected, sizeof expected, "Control channel already created for AConfCall[%p]",
             static_cast<void*>(call.get()));
    EXPECT_EQ(raisedOnLoop("wss://127.0.0.1/conf"), expected);

    // A slash is added only where the URL lacks one, so both forms give the same address.
    EXPECT_EQ(HGW::WSCtlChannel::connectionURL("wss://h.example/conf"), "wss://h.example/conf/ws2sip.new");
    EXPECT_EQ(HGW::WSCtlChannel::connectionURL("wss://h.example/conf/"), "wss://h.example/conf/ws2sip.new");
    call->ctlChannel()->detachOwner();
    // An io_context that ran out of work returns from run at once until it is restarted; this lets
    // leftover handlers finish before io is destroyed.
    io.restart();
    io.run();
}

// The application lets go of everything from inside onCallClosed, which a
// never-connected channel reports from inside stop.
TEST(ConfCall, StopOfNeverConnectedChannelSurvivesReentry)
{
    boost::asio::io_context io;
    auto call = makeRef<RecordingCall>(io);
    auto stream = makeRef<hgwtest::TestStream>(io);
    RecordingCall* raw = call.get();
    // The raw pointer is needed because call is emptied here. The reset comes last, since raw may
    // dangle once the test's reference is gone.
    raw->afterClosed = [&] {
        raw->stop(true);
        raw->ctlChannel()->detachOwner();
        call.reset();
    };
    bool reportedWithin = false;
    support::runOn(io, [&] {
        raw->useAudio(stream);
        raw->createCtlChannel("ws://127.0.0.1:9/conf/");
        raw->stop(true);
        // True only if the callback ran, and emptied call, before stop came back.
        reportedWithin = call == nullptr;
    });
    EXPECT_TRUE(reportedWithin) << "reported before stop returned";
    io.restart();
    io.run();
    EXPECT_FALSE(stream->active());
}

TEST(ConfCall, PlainUrlToAnotherHostIsRefused)
{
    support::LogCapture log(Log::FLT);
    boost::asio::io_context io;
    auto call = makeRef<RecordingCall>(io);
    support::runOn(io, [&] {
        call->createCtlChannel("ws://192.0.2.7/conf/");
        call->start("100_200");
    });
    // Creating the channel accepts this URL; the refusal comes after start and reaches the
    // application as an ordinary close, so the loop is run until that arrives.
    ASSERT_TRUE(hgwtest::runUntil(io, [&] { return call->closed > 0; }));
    EXPECT_EQ(call->closed.load(), 1);
    EXPECT_THAT(log.matching("refuse to connect to [ws://192.0.2.7/conf/ws2sip.new]"), testing::SizeIs(1));
    support::runOn(io, [&] { call->stop(true); });
    call->ctlChannel()->detachOwner();
    call.reset();
    io.restart();
    io.run();
}

} // namespace

namespace {

// Either the outgoing interface's address, logged, or the loopback default
// with the reason (a machine without a default route).
TEST(ConfCall, DetectsTheLocalAddress)
{
    // The address is a global shared with other tests, so it is put back before any check. Setting
    // loopback first lets a failed detection be recognised by the unchanged value.
    const std::string saved = HGW::localIpAddress;
    support::LogCapture log(Log::INF | Log::FLT);
    HGW::localIpAddress = "127.0.0.1";
    HGW::detectLocalIp();
    const std::string detected = HGW::localIpAddress;
    HGW::localIpAddress = saved;

    boost::system::error_code error;
    boost::asio::ip::make_address_v4(detected, error);
    EXPECT_FALSE(error) << detected;
    const size_t found = log.count("INF", "Local IP adress is [" + detected + "]");
    const size_t failed = log.matching("Fail detect local IP address: ").size();
    // Exactly one of the two messages must appear: success logs the address found, failure logs
    // the reason.
    EXPECT_EQ(found + failed, 1u);
    if (failed) {
        EXPECT_EQ(detected, "127.0.0.1");
    }
}

} // namespace
