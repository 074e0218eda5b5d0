// The media proxy's client commands and messages, the bound of its queue,
// and the ends of a client, a connector and a call, in either order, with
// the npm package ws as the client.
#include "Log/Log.h"
#include "Media/FMT/Transcoder.h"
#include "Media/WS/WSRTPSender.h"
#include "WSProxyFixture.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::HasSubstr;
using wsproxytest::ProxyClient;
using wsproxytest::ProxyFixture;

namespace {

// Adds a barrier and a direct view of the send queue to the fixture. The tests use both to check
// the queue at a known point, because a client command returns before the proxy has handled its
// frame.
class ProxyCommands : public ProxyFixture
{
protected:
    // Sends a message frame and waits for its event: every frame sent before
    // it has been handled.
    void marker(ProxyClient& client)
    {
        // The number makes each text new, so the event of an earlier marker cannot end this wait.
        const std::string text = "marker " + std::to_string(++m_markers);
        client.text("{\"type\":\"message\",\"payload\":\"" + text + "\"}");
        // The closing quote in the search keeps "marker 1" from matching "marker 10". A failed
        // ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(pump([&] { return m_events.output().find("\"body\":\"" + text + "\"") != std::string::npos; }));
    }
    // Needs a connector for kCall: the result of the lookup is dereferenced unchecked, so call it
    // only between a start and the stop or removal.
    WSRTPSender& sender() { return *m_server->findConnector(kCall)->sender(); }

    int m_markers = 0;
};

TEST_F(ProxyCommands, ResetMessagesAndWhatIsIgnored)
{
    // Set up before the client so that the warnings its frames cause further down are caught.
    support::LogCapture log(Log::WRN);
    ProxyClient client(proxy("start"));
    ASSERT_TRUE(waitFor(client, "open"));
    EXPECT_EQ(sender().queued(), 3u) << "the filler";
    // Type and payload are matched without regard to case: this frame must empty the queue just as
    // the lower-case form does.
    client.text("{\"type\":\"Command\",\"payload\":\"RESET-AUDIO\"}");
    marker(client);
    EXPECT_EQ(sender().queued(), 0u);
    EXPECT_TRUE(ticks(3).empty()) << "nothing queued, nothing sent";

    // 160 bytes of G.722 are one 20 ms packet. The frames that follow must leave it queued.
    client.audio(std::string(160, '\x11'));
    client.text("{\"type\":\"command\",\"payload\":\"reset\"}");
    client.text("{\"type\":\"other\",\"payload\":\"x\"}");
    // A leading blank, a trailing line break, members in another order, an upper-case type and an
    // unknown member must all be accepted.
    client.text(" {\"payload\":\"he said \\\"hi\\\"\\n\",\"type\":\"MESSAGE\",\"extra\":[1]}\r\n");
    client.command("{\"cmd\":\"binary\",\"size\":4}");
    // One byte over the limit: the text is logged as dropped and posts no event, but the
    // connection stays open, as the marker after it shows.
    client.text("{\"type\":\"message\",\"payload\":\"" + std::string(Robo::WSConnector::kMaxMessageBytes + 1, 'm') + "\"}");
    marker(client);
    EXPECT_EQ(sender().queued(), 1u) << "only reset-audio drops audio";
    EXPECT_EQ(log.matching("got unsuported frame opcode (2,").size(), 1u);
    EXPECT_EQ(log.matching("dropped (at most 4096)").size(), 1u);
    const std::vector<std::string> lines = m_events.lines();
    // The five are started, connected, the first marker, the quoted message and the second marker,
    // which puts the message at index 3.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "{\"headers\":{\"Event\":\"MediaProxyStatus\",\"CallID\":7,\"Status\":\"message\"},"
                        "\"body\":\"he said \\\"hi\\\"\\n\"}");
    // Two ticks yield one packet, so the queue held the client's audio and nothing else.
    EXPECT_EQ(ticks(2), std::vector<std::string>{std::string(160, '\x11')});

    client.text("{\"type\":\"audio\",");
    ASSERT_TRUE(waitFor(client, "close")) << "a text that is no JSON ends the connection";
    ASSERT_TRUE(waitStatuses(6));
    EXPECT_EQ(statuses().back(), "disconnected");
}

// reset-audio also drops the byte of a PCM sample that a frame left split:
// the audio sent after it starts on a whole sample.
TEST_F(ProxyCommands, ResetDropsTheByteOfASplitSample)
{
    ProxyClient client(proxy("start", 320, AudioFormats::PCM, 16000));
    ASSERT_TRUE(waitFor(client, "open"));
    const std::string split(641, '\x11'); // 20 ms and a byte
    const std::string tone = mediatest::soxTone(16000, 0.1);
    client.audio(split);
    client.text(R"({"type":"command","payload":"reset-audio"})");
    client.audio(tone);
    marker(client);

    // G.722 coding depends on the samples before it, so the reference also takes the split frame
    // and discards the result. Without that step its history would differ from the connector's and
    // the bytes compared below would not match.
    Transcoder reference(AudioFormats::PCM, AudioFormats::G722, 16000);
    (void)reference.convert(Utils::Buffer(split.size(), split.data()));
    reference.dropPartialSample();
    const Utils::Buffer& g722 = reference.convert(Utils::Buffer(tone.size(), tone.data()));
    const std::string expected(g722.data(), g722.size());
    // 0.1 s is 100 ms, or five packets of 20 ms with 160 bytes each.
    ASSERT_EQ(expected.size(), 5u * 160);
    std::vector<std::string> packets;
    for (size_t at = 0; at < expected.size(); at += 160)
        packets.push_back(expected.substr(at, 160));
    // The sixth tick sends nothing, which shows that the filler and the whole samples of the split
    // frame went with the reset too.
    EXPECT_EQ(ticks(6), packets);
}

TEST_F(ProxyCommands, QueueHoldsTwoSecondsAndDropsTheOldest)
{
    support::LogCapture log(Log::WRN);
    ProxyClient client(proxy("start"));
    ASSERT_TRUE(waitFor(client, "open"));
    // Five frames of 30 packets make 150, each filled with its own number from 0 to 149. With 3
    // filler packets that is 153; 53 dropped leave 100, two seconds at 20 ms.
    for (int frame = 0; frame < 5; ++frame) {
        std::string g722;
        for (int p = 0; p < 30; ++p)
            g722 += std::string(160, char(frame * 30 + p));
        client.audio(g722);
    }
    marker(client);
    EXPECT_EQ(sender().queued(), WSRTPSender::kMaxQueuedPackets);
    EXPECT_EQ(sender().dropped(), 53u) << "the filler and the first 50 packets";
    EXPECT_FALSE(log.matching("queue full, dropped").empty());
    const std::vector<std::string> sent = ticks(1);
    ASSERT_EQ(sent.size(), 1u);
    // The filler and packets 0 to 49 went first, so number 50 is now at the head.
    EXPECT_EQ(sent[0], std::string(160, char(50))) << "the oldest kept";
}

TEST_F(ProxyFixture, ClientLeavesAndComesBackThenTheProxyStops)
{
    const std::string url = proxy("start");
    {
        ProxyClient client(url);
        ASSERT_TRUE(waitFor(client, "open"));
        client.close();
        ASSERT_TRUE(waitFor(client, "close"));
        // The address takes one client at a time. Waiting for "disconnected" makes sure the proxy
        // has let go of the first before the second connects.
        ASSERT_TRUE(waitStatuses(3));
    }
    ProxyClient again(url);
    ASSERT_TRUE(waitFor(again, "open"));
    ASSERT_TRUE(waitStatuses(4));
    // Upper case works here as well. The address proxy() returns is of no use after a stop.
    proxy("STOP");
    EXPECT_THAT(statuses(), ElementsAre("started", "connected", "disconnected", "connected", "stopped",
                                        "disconnected"));
    ASSERT_TRUE(waitFor(again, "close"));
    EXPECT_EQ(m_server->findConnector(kCall).get(), nullptr);
    EXPECT_EQ(m_leg->sender(), nullptr);

    proxy("start");
    proxy("stop");
    // Six statuses from before plus the new "started" make seven.
    EXPECT_EQ(statuses().size(), 7u) << "a stop without a client posts nothing";
}

// A client that stops reading while call audio keeps coming: once its queue
// passes the limit (64 KiB here) the proxy closes it rather than keep the
// audio in memory.
TEST_F(ProxyFixture, ClientThatStopsReadingIsClosedAtTheQueueLimit)
{
    // The limit is a static setting that outlives the test, so the destructor restores it even
    // when an ASSERT returns early.
    struct Limit
    {
        Limit() { WSServer::setClientQueueLimit(64 * 1024); }
        ~Limit() { WSServer::setClientQueueLimit(WSServer::kDefaultClientQueueLimit); }
    } limit;
    support::LogCapture log(Log::FLT);
    const std::string url = proxy("start", 320, AudioFormats::PCM, 16000);
    ProxyClient client(url);
    ASSERT_TRUE(waitFor(client, "open"));
    ASSERT_TRUE(waitStatuses(2));
    client.command("{\"cmd\":\"pause\"}");
    // Audio may start only once the client has confirmed the pause; until then it could still
    // drain the queue.
    ASSERT_TRUE(waitFor(client, "paused"));
    // Each 20 ms packet makes a message of some 900 bytes: 9 MB at most, far
    // more than the sockets between take.
    const std::string packet(160, '\x55');
    for (int round = 0; round < 200 && statuses().size() < 3; ++round) {
        for (int i = 0; i < 50; ++i)
            inject(packet);
        // The loop reads the stream's socket only while it is pumped, so packets go in batches of
        // 50 with a run after each. Running out of time is normal here, hence the unused result.
        pump([&] { return statuses().size() >= 3; }, std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(waitStatuses(3));
    EXPECT_THAT(statuses(), ElementsAre("started", "connected", "disconnected"));
    EXPECT_EQ(log.matching("send queue overflow").size(), 1u);
}

TEST_F(ProxyFixture, CallEndingFirstClosesTheClient)
{
    ProxyClient client(proxy("start", 320, AudioFormats::PCM, 16000));
    ASSERT_TRUE(waitFor(client, "open"));
    // Both calls run in one step on the loop, so no client event comes between them. The fixture's
    // destructor repeats them, so each must bear a second call.
    ASSERT_TRUE(support::runOn(m_io, [this] {
        m_leg->stop();
        m_server->removeConnector(kCall);
    }));
    ASSERT_TRUE(waitFor(client, "close"));
    EXPECT_THAT(statuses(), ElementsAre("started", "connected", "stopped", "disconnected"));
}

TEST_F(ProxyFixture, ReplacedConnectorIsStoppedAndItsClientClosed)
{
    const std::string first = proxy("start", 320, AudioFormats::PCM, 16000);
    ProxyClient old(first);
    ASSERT_TRUE(waitFor(old, "open"));
    const std::string second = proxy("start", 320, AudioFormats::PCM, 8000);
    EXPECT_NE(second, first) << "a fresh token";
    // Checked without waiting: the old connector's end and the new start are posted, in this
    // order, by the time proxy() returns.
    EXPECT_THAT(statuses(), ElementsAre("started", "connected", "stopped", "disconnected", "started"));
    ASSERT_TRUE(waitFor(old, "close"));
    ProxyClient stale(first);
    ASSERT_TRUE(waitFor(stale, "refused"));

    ProxyClient client(second);
    ASSERT_TRUE(waitFor(client, "open"));
    // The leg ends while the client stays: the connector's sender and
    // receiver keep the stream they use.
    ASSERT_TRUE(support::runOn(m_io, [this] {
        m_leg->stop();
        m_leg.reset();
        m_stream->close();
        m_stream.reset();
    }));
    client.audio(std::string(640, '\x01'));
    client.text("{\"type\":\"command\",\"payload\":\"reset-audio\"}");
    client.text("{\"type\":\"message\",\"payload\":\"after the leg\"}");
    // Five statuses from before, then "connected" and "message". The message comes last of the
    // three frames, so its event shows that the audio and the reset were handled without the leg.
    ASSERT_TRUE(waitStatuses(7));
    client.close();
    ASSERT_TRUE(waitFor(client, "close"));
    ASSERT_TRUE(waitStatuses(8));
    EXPECT_THAT(statuses(), ElementsAre("started", "connected", "stopped", "disconnected", "started", "connected",
                                        "message", "disconnected"));
}

// A start that cannot be served changes nothing and says why.
TEST_F(ProxyFixture, BadStartChangesNothing)
{
    support::LogCapture log(Log::FLT);
    // Each row spoils one argument: the rate, the number of samples, then the format.
    for (const auto& [format, rate, samples] :
         {std::tuple{AudioFormats::PCM, 0u, 320u}, std::tuple{AudioFormats::PCM, 16000u, 0u},
          std::tuple{AudioFormats::MP3, 16000u, 320u}}) {
        EXPECT_TRUE(support::runOn(m_io, [&, samples = samples, format = format, rate = rate] {
            // Called directly because proxy() discards the command's result, which must be false
            // here.
            EXPECT_FALSE(runMediaProxyCommand(*m_server, *m_leg, kCall, "start", samples, format, rate));
        }));
    }
    EXPECT_EQ(log.matching("not started").size(), 3u);
    std::vector<std::string> reasons;
    for (const std::string& line : m_events.lines())
        reasons.push_back(wsproxytest::member(line, "Status") + ": " + wsproxytest::member(line, "ErrMessage"));
    EXPECT_THAT(reasons, ElementsAre("error: bad rate (1000 to 192000)", "error: bad number of samples",
                                     "error: mp3 is an output format only"));
    // No connector and no sender may be left over from a refused start.
    EXPECT_EQ(m_server->findConnector(kCall).get(), nullptr);
    EXPECT_EQ(m_leg->sender(), nullptr);
}

} // namespace
