// The XML frame layer on an in-memory stream: envelope bytes, masking,
// acknowledgements, retransmission on a new connection, duplicate, gapped and
// out-of-band frames, standalone acks, close statuses and fragments.

#include "Ws2sipTestSupport.h"
#include "XFL/OutFrame.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>

#include <cstdio>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using ws2siptest::MemoryEnd;

// Prints with %p so that FrameNumberMismatchRaises can rebuild the session address inside the
// expected exception text.
std::string pointerText(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// Builds an envelope as the peer would send it. The content goes in verbatim, without escaping, so
// callers pass ready XML; an empty content gives an envelope that carries just its number and its
// ack.
std::string frame(unsigned id, unsigned ack, const std::string& content)
{
    return "<frame id=\"" + std::to_string(id) + "\" ack=\"" + std::to_string(ack) + "\">" + content + "</frame>";
}

// Own numbers and acknowledged numbers run separately. The first frame goes out before anything
// was received, so it is id 1 with ack 0; after peer frame 7 the next one is id 2 with ack 7.
TEST(XflSession, ServerFrameBytesAreExactAndCarryTheLastAcceptedPeerFrame)
{
    MemoryEnd server(false);
    server.open();
    support::runOn(server.io, [&] { server.session.frameWriter().writeMessage("hi"); });
    server.send();
    const auto first = server.takeFrames();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].bytes,
              wstest::frameBytes(true, 1, "<frame id=\"1\" ack=\"0\"><message>hi</message></frame>"));

    // The first peer frame may start at a number other than 1: 7 is accepted here, delivered, and
    // becomes the ack of the next outgoing frame.
    server.feedText(frame(7, 0, "<message>seven</message>"));
    support::runOn(server.io, [&] { server.session.frameWriter().writeStoped("bye"); });
    server.send();
    EXPECT_THAT(server.takeTexts(), ElementsAre("<frame id=\"2\" ack=\"7\"><stoped reason=\"bye\" /></frame>"));
    EXPECT_THAT(server.listener.events, ElementsAre("message seven"));
}

// A client end masks its frames, so the payload is compared after unmasking instead of comparing
// raw bytes as the server test does.
TEST(XflSession, ClientFramesAndAcksAreMaskedTextMessages)
{
    MemoryEnd client(true);
    client.open();
    support::runOn(client.io, [&] { client.session.frameWriter().writeInvite("v=0\n"); });
    client.send();
    // The standalone ack is a bare element outside any envelope, so it uses up no frame number. It
    // names the last accepted peer frame, which is 0 because nothing was fed.
    support::runOn(client.io, [&] { client.session.sendAck(); });
    const auto frames = client.takeFrames();
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
        EXPECT_TRUE(f.masked);
        EXPECT_EQ(f.opcode, 1u);
        // 0x81 is the FIN bit 0x80 plus opcode 1, so each message fits in one unfragmented frame.
        EXPECT_EQ(uint8_t(f.bytes[0]), 0x81); // FIN, text
    }
    EXPECT_EQ(frames[0].payload, "<frame id=\"1\" ack=\"0\"><invite>v=0\n</invite></frame>");
    EXPECT_EQ(frames[1].payload, "<ack lrfId=\"0\" />");
}

// Writing numbers and queues a frame even with no connection. The send calls in the loop therefore
// lose nothing, and opening the stream flushes ids 1 to 3 in the order they were written.
TEST(XflSession, FramesWrittenWhileDetachedGoOutInOrderOnAttach)
{
    MemoryEnd client(true);
    for (const char* text : {"one", "two", "three"}) {
        client.session.frameWriter().writeMessage(text);
        client.send();
    }
    EXPECT_EQ(client.session.queuedFrames(), 3u);
    EXPECT_EQ(client.session.lastOutId(), 3u);

    client.open();
    EXPECT_THAT(client.takeTexts(), ElementsAre(frame(1, 0, "<message>one</message>"),
                                                frame(2, 0, "<message>two</message>"),
                                                frame(3, 0, "<message>three</message>")));
}

// An ack is cumulative: lrfId 2 releases frames 1 and 2 together, and ack 3 in an envelope then
// releases frame 3. Only frame 4 is left to go out again on the second connection.
TEST(XflSession, AcknowledgedFramesLeaveTheQueueAndTheRestIsResentByteForByte)
{
    MemoryEnd client(true);
    client.open();
    for (const char* text : {"one", "two", "three", "four"}) {
        support::runOn(client.io, [&] { client.session.frameWriter().writeMessage(text); });
        client.send();
    }
    const auto first = client.takeFrames();
    ASSERT_EQ(first.size(), 4u);
    const uint32_t bytesOfAll = client.session.queuedBytes();

    client.feedText("<ack lrfId=\"2\" />"); // a standalone ack
    EXPECT_EQ(client.session.queuedFrames(), 2u);
    // The queue's byte count covers whole wire frames, header and mask included, because it falls
    // by exactly the captured sizes of the two released frames.
    EXPECT_EQ(client.session.queuedBytes(), bytesOfAll - first[0].bytes.size() - first[1].bytes.size());
    // This envelope is also peer frame 1, so a frame written from now on would acknowledge 1. The
    // resent frame 4 must still say ack 0, which shows that a resend does not rebuild the
    // envelope.
    client.feedText(frame(1, 3, "")); // an envelope's ack
    EXPECT_EQ(client.session.queuedFrames(), 1u);

    client.shutDown();
    client.open(); // a new connection
    const auto again = client.takeFrames();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].bytes, first[3].bytes); // same number, same ack, same mask
    EXPECT_TRUE(client.listener.events.empty());
}

// The second envelope repeats id 1, so neither its message nor its invite reaches the listener.
// Its ack 1 is still applied and empties the queue of "mine"; ignoring it would leave that frame
// waiting for a later ack.
TEST(XflSession, DuplicateIsSkippedButItsAckStillCounts)
{
    MemoryEnd client(true);
    client.open();
    support::runOn(client.io, [&] { client.session.frameWriter().writeMessage("mine"); });
    client.send();
    support::LogCapture log(Log::WRN | Log::PNC);
    client.feedText(frame(1, 0, "<message>a</message>"));
    client.feedText(frame(1, 1, "<message>again</message><invite>x</invite>"));
    EXPECT_THAT(client.listener.events, ElementsAre("message a"));
    EXPECT_EQ(client.session.queuedFrames(), 0u);
    EXPECT_EQ(client.session.lastInId(), 1u);
    EXPECT_EQ(log.matching("ignore incomming frame 1, last received 1").size(), 1u);
}

// After frame 1 the session expects 2. Frame 4 is delivered at once and becomes the last received
// number; the session does not hold it back for 2 and 3, it just logs the jump.
TEST(XflSession, GapIsAcceptedWithAPanicLine)
{
    MemoryEnd client(true);
    client.open();
    support::LogCapture log(Log::PNC);
    client.feedText(frame(1, 0, "<message>a</message>"));
    client.feedText(frame(4, 0, "<message>d</message>"));
    EXPECT_THAT(client.listener.events, ElementsAre("message a", "message d"));
    EXPECT_EQ(client.session.lastInId(), 4u);
    EXPECT_EQ(log.matching("expected incomming frame 2, received 4").size(), 1u);
}

// Id 0 lies outside the numbering: the same envelope fed twice is delivered twice, and lastInId
// keeps its value.
TEST(XflSession, OutOfBandFrameIsDeliveredEveryTimeWithoutNumbering)
{
    MemoryEnd client(true);
    client.open();
    // Raises the last received number to 2 first, so that a 0 compared like an ordinary id would
    // be dropped as old.
    client.feedText(frame(2, 0, ""));
    client.feedText(frame(0, 0, "<message>oob</message>"));
    client.feedText(frame(0, 0, "<message>oob</message>"));
    EXPECT_THAT(client.listener.events, ElementsAre("message oob", "message oob"));
    EXPECT_EQ(client.session.lastInId(), 2u);
}

// The server replies to each standalone ack with its own last received number, even when nothing
// has changed since the previous reply. The client stays silent, otherwise the two ends would
// answer each other's acks without end.
TEST(XflSession, ServerAnswersEveryStandaloneAckTheClientDoesNot)
{
    MemoryEnd server(false);
    server.open();
    server.feedText(frame(5, 0, ""));
    server.feedText("<ack lrfId=\"0\" />");
    server.feedText("<ack lrfId=\"0\" />");
    EXPECT_THAT(server.takeTexts(), ElementsAre("<ack lrfId=\"5\" />", "<ack lrfId=\"5\" />"));

    MemoryEnd client(true);
    client.open();
    client.feedText("<ack lrfId=\"0\" />");
    EXPECT_THAT(client.takeTexts(), IsEmpty());
}

// A binary frame is logged and skipped although its payload is a well-formed message. A CLOSE
// without a payload is read as code 0 and does not count as the user leaving.
TEST(XflSession, CloseStatusesAndOtherOpcodes)
{
    MemoryEnd client(true);
    client.open();
    support::LogCapture log(Log::WRN | Log::DBG);
    client.feedRaw(wstest::frameBytes(true, 2, "<message>binary</message>"));
    EXPECT_EQ(log.matching("ignore frame type 2").size(), 1u);
    client.feedRaw(wstest::frameBytes(true, 8, ""));
    EXPECT_EQ(log.matching("receive CLOSE frame with code 0").size(), 1u);
    EXPECT_EQ(client.userLeaves, 0);
    EXPECT_TRUE(client.listener.events.empty());

    // The first end has already taken a CLOSE, so the status case needs a fresh one. The payload
    // is the status in big-endian order: 0x03E9 is 1001, and this one does count as the user
    // leaving.
    MemoryEnd other(true);
    other.open();
    other.feedRaw(wstest::frameBytes(true, 8, std::string("\x03\xE9", 2)));
    EXPECT_EQ(other.userLeaves, 1);
}

// The envelope arrives in three pieces: characters 0 to 9 as text without FIN, 10 to 21 as a
// continuation, and the rest from 22 with FIN. A ping (opcode 9) sits between the first two and
// must not end up in the joined text.
TEST(XflSession, FragmentedMessageIsJoinedBeforeParsing)
{
    MemoryEnd client(true);
    client.open();
    const std::string text = frame(1, 0, "<message>joined</message>");
    client.feedRaw(wstest::frameBytes(false, 1, text.substr(0, 10)) + wstest::frameBytes(true, 9, "p") +
                   wstest::frameBytes(false, 0, text.substr(10, 12)) + wstest::frameBytes(true, 0, text.substr(22)));
    EXPECT_THAT(client.listener.events, ElementsAre("message joined"));
}

// Elements that would be events inside a frame are ignored inside an ack, and they are not treated
// as malformed either: the stream stays connected.
TEST(XflSession, NothingInsideAStandaloneAckIsDelivered)
{
    MemoryEnd client(true);
    client.open();
    client.feedText("<ack lrfId=\"0\"><invite>v=0</invite><stoped reason=\"x\" /></ack>");
    EXPECT_TRUE(client.listener.events.empty());
    EXPECT_EQ(client.stream->getState(), ASIO::IOStream::CONNECTED);
}

// Content is delivered while it is being parsed, so the message ahead of the bad element has
// already reached the listener when the missing "to" attribute of hello raises. The events before
// an error are not rolled back.
TEST(XflSession, MalformedMessageClosesTheConnectionAfterWhatCameBefore)
{
    MemoryEnd client(true);
    client.open();
    support::LogCapture log(Log::FLT);
    client.feedText(frame(1, 0, "<message>first</message><hello fromName=\"x\" />"));
    EXPECT_THAT(client.listener.events, ElementsAre("message first"));
    EXPECT_EQ(client.stream->getState(), ASIO::IOStream::CLOSED);
    EXPECT_FALSE(log.matching("Not find attribute:to").empty());
    EXPECT_EQ(client.session.connection(), nullptr); // detached on close
}

// A fresh session has lastOutId 0 and so takes 1 as the next frame. A frame numbered 5 is refused
// before it enters the queue.
TEST(XflSession, FrameNumberMismatchRaises)
{
    MemoryEnd client(true);
    auto* wrong = new XFL::OutFrame(5);
    EXPECT_EQ(support::raisedText([&] { client.session.writeFrame(wrong); }),
              "XFL::BaseSession[" + pointerText(&client.session) + "]::writeFrame() - lastOutId=0, frame id=5");
    EXPECT_EQ(client.session.queuedFrames(), 0u);
}

// Raw data bypasses the frame queue: without a connection it is dropped and logged, and with one
// it goes out without an envelope. A written frame behaves differently and stays queued through
// close until the peer acknowledges it.
TEST(XflSession, SendDataAndCloseKeepTheQueue)
{
    MemoryEnd client(true);
    support::LogCapture log(Log::FLT);
    client.session.sendData("<probe />");
    EXPECT_EQ(log.matching("drop out data: <probe />").size(), 1u);
    // With no connection attached there is nothing to close, which close reports as false.
    EXPECT_FALSE(client.session.close());

    client.open();
    support::runOn(client.io, [&] { client.session.sendData("<probe />"); });
    support::runOn(client.io, [&] { client.session.frameWriter().writeMessage("kept"); });
    client.send();
    ASSERT_TRUE(support::runOn(client.io, [&] { EXPECT_TRUE(client.session.close()); }));
    const auto frames = client.takeFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].payload, "<probe />");
    EXPECT_EQ(frames[2].opcode, 8u); // the closing handshake
    EXPECT_EQ(client.session.connection(), nullptr);
    EXPECT_EQ(client.session.queuedFrames(), 1u);
}

// Detaching compares the given stream with the attached one, so a late detach from another
// connection cannot cut off the current one; it is only logged.
TEST(XflSession, DetachingAnotherConnectionChangesNothing)
{
    MemoryEnd client(true);
    client.open();
    boost::asio::io_context io;
    auto stranger = support::MemoryStream::create(io, nullptr);
    support::LogCapture log(Log::PNC);
    support::runOn(client.io, [&] { client.session.detachConnection(stranger.get()); });
    EXPECT_EQ(client.session.connection(), client.stream.get());
    EXPECT_EQ(log.matching("try detach connection").size(), 1u);
    // The stranger lives on its own io_context, which client.io does not drive, so it is closed
    // and run there before both go out of scope.
    support::MemoryStream::closeAndRun(io, stranger);
}

} // namespace
