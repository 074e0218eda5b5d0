// The WebSocket protocol over an in-memory stream: the server and client
// handshakes, frames of every length form in any split, pings, the close
// handshake, refusals and oversized frames.

#include "Log/Log.h"
#include "Protocols/WSFrame.h"
#include "Protocols/WSRequest.h"
#include "Protocols/WSResponse.h"
#include "WsTestSocket.h"
#include "support/LogCapture.h"
#include "support/MemoryStream.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using support::MemoryStream;
using testing::HasSubstr;
using wstest::Frame;
using wstest::frameBytes;
using wstest::kKey;
using wstest::pattern;
using wstest::clientOptions;
using wstest::serverOptions;
using wstest::TestSocket;
using WSFrame = Protocols::WSFrame::Opcode;

// Drives one TestSocket through a MemoryStream on an io_context that the test itself runs. open()
// connects the two, feed() plays the peer, and the checks then compare record, which holds what
// the socket saw, with stream->written(), which holds what it sent. Calls into the socket go
// through support::runOn, so that they run on the loop. There is one connection at a time: a test
// that needs another calls TearDown() itself before the next open().
class WsStreamTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Tests that loop over cases call TearDown() before their first open() and gtest calls it
        // again at the end, so a missing stream has to be accepted here.
        if (stream) {
            EXPECT_TRUE(support::runOn(io, [this] { stream->close(); }));
            stream.reset();
        }
        // Runs whatever the close has queued while record is still alive, since those handlers may
        // still report to it.
        MemoryStream::run(io);
    }

    // Creates the socket, lets prepare change it, and only then connects the stream. The order
    // matters for a client: it sends its handshake request from onConnected, so a user agent or
    // key set after connect() would miss the request.
    TestSocket* open(TestSocket::Options options = {}, const std::function<void(TestSocket&)>& prepare = {})
    {
        socket = new TestSocket(record, std::move(options));
        if (prepare)
            prepare(*socket);
        stream = MemoryStream::create(io, socket);
        support::runOn(io, [this] { stream->connect(); });
        MemoryStream::run(io);
        return socket;
    }

    // A server past its handshake, with the 101 answer taken off the output.
    TestSocket* openServer(TestSocket::Options options = {})
    {
        open(std::move(options));
        feed(wstest::upgradeRequest());
        EXPECT_TRUE(record.has("open"));
        // Without this the 101 answer would stand in front of the frames that the tests compare
        // byte for byte.
        stream->clearWritten();
        return socket;
    }

    // Hands the bytes to the stream and runs the loop, so that a test can check the effects in its
    // next statement.
    void feed(const std::string& bytes)
    {
        stream->feed(bytes);
        MemoryStream::run(io);
    }

    bool closed() const { return record.has("closed"); }

    boost::asio::io_context io;
    // Declared before stream and so destroyed after it: a socket that goes away with the stream
    // still writes "released" into the record.
    wstest::Record record;
    MemoryStream::Ptr stream;
    TestSocket* socket = nullptr; // owned by the stream
};

// Server role --------------------------------------------------------------

TEST_F(WsStreamTest, ServerReadsEveryLengthFormMaskedOrNot)
{
    // The limit is 131072 bytes, because the default of 32768 would refuse the two longest
    // payloads.
    openServer(serverOptions(1 << 17));
    std::vector<Frame> expected;
    // The lengths sit on both sides of each change of form: 0, 1 and 125 fit the 7-bit field, 126
    // and 65535 take the 16-bit one, and 65536 is the first to need 64 bits.
    for (size_t length : {0u, 1u, 125u, 126u, 65535u, 65536u}) {
        for (bool masked : {true, false}) {
            // The length is also the seed, so payloads of different length start with different
            // bytes and a leftover of the previous frame would show.
            const std::string payload = pattern(length, unsigned(length));
            feed(frameBytes(true, WSFrame::BINARY, payload, masked ? kKey : nullptr));
            expected.push_back({WSFrame::BINARY, true, payload});
            ASSERT_EQ(record.frames().size(), expected.size()) << length << (masked ? " masked" : "");
        }
    }
    EXPECT_EQ(record.frames(), expected);
    EXPECT_TRUE(record.errors().empty());
}

TEST_F(WsStreamTest, FramesSplitAtEveryByteArriveWhole)
{
    // The three frames take 308, 2 and 10 bytes, so the loop below makes 320 reads of one byte.
    // The 300-byte text has a 16-bit length, which puts splits inside the length and the key as
    // well as the payload.
    openServer();
    const std::string text = pattern(300, 3);
    const std::string bytes = frameBytes(false, WSFrame::TEXT, text, kKey) +
                              frameBytes(true, WSFrame::CONTINUATION, "", nullptr) +
                              frameBytes(true, WSFrame::PING, "abcd", kKey);
    for (char c : bytes)
        feed(std::string(1, c));
    // Fragments are not joined: the unfinished TEXT and its empty CONTINUATION arrive as two
    // frames, each with its own FIN flag.
    const std::vector<Frame> expected = {
        {WSFrame::TEXT, false, text}, {WSFrame::CONTINUATION, true, ""}, {WSFrame::PING, true, "abcd"}};
    EXPECT_EQ(record.frames(), expected);
    EXPECT_EQ(stream->written(), frameBytes(true, WSFrame::PONG, "abcd"));
}

TEST_F(WsStreamTest, RequestSplitOverTwoReadsIsAnsweredOnce)
{
    open();
    const std::string request = wstest::upgradeRequest("User-Agent: probe/2\r\n");
    // Byte 40 lies inside the Host line: the request line takes 20 bytes and the cut comes after
    // "Host: server.example". Nothing may be answered before the blank line that ends the headers.
    feed(request.substr(0, 40));
    EXPECT_EQ(stream->written(), "");
    feed(request.substr(40));
    EXPECT_EQ(stream->written(), std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                             "Connection: Upgrade\r\nSec-WebSocket-Accept: ") +
                                     wstest::kSampleAccept + "\r\n\r\n");
    EXPECT_EQ(socket->userAgent(), "probe/2");
    EXPECT_EQ(socket->connectionState(), Protocols::WEBSocket::STATE_OPEN);
}

TEST_F(WsStreamTest, FrameRightBehindTheRequestIsDeliveredInTheSameRead)
{
    open();
    // The frame reaches the socket in the read that completes the request. Bytes left over behind
    // the headers must go on to the frame reader, since no later read would bring them again; the
    // single read completion below proves that none was needed.
    feed(wstest::upgradeRequest() + frameBytes(true, WSFrame::TEXT, "hello", kKey));
    EXPECT_THAT(stream->written(), testing::StartsWith("HTTP/1.1 101 "));
    EXPECT_EQ(record.frames(), (std::vector<Frame>{{WSFrame::TEXT, true, "hello"}}));
    EXPECT_EQ(stream->readCompletions(), 1u);
}

struct RefusalCase
{
    const char* name;
    std::string request;
    // An empty list does not admit every page: a request with an Origin header is then refused
    // with 403, while one without the header is served.
    std::vector<std::string> allowedOrigins;
    std::string answer; // status line
};

TEST_F(WsStreamTest, ServerRefusesForeignOriginsAndRequestsThatAreNoUpgrade)
{
    using wstest::upgradeRequest;
    const RefusalCase cases[] = {
        {"no origin: a program", upgradeRequest(), {}, "HTTP/1.1 101 Switching Protocols"},
        {"page origin", upgradeRequest("Origin: https://evil.example\r\n"), {}, "HTTP/1.1 403 Forbidden"},
        {"other page origin", upgradeRequest("Origin: https://evil.example\r\n"), {"https://app.example"},
         "HTTP/1.1 403 Forbidden"},
        {"allowed origin", upgradeRequest("Origin: https://app.example\r\n"), {"https://app.example"},
         "HTTP/1.1 101 Switching Protocols"},
        {"no key", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
         {}, "HTTP/1.1 400 Bad Request"},
        {"plain request", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", {}, "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the connection of the previous case. The record is cleared afterwards, not
        // before, because closing adds events of its own that would be taken for those of the next
        // case.
        TearDown();
        record.clear();
        open({}, [&](TestSocket& s) { s.setAllowedOrigins(c.allowedOrigins); });
        // The frame follows the request at once, so a refused connection that went on reading
        // would show it in the record.
        feed(c.request + frameBytes(true, WSFrame::TEXT, "early", kKey));
        const std::string written = stream->written();
        EXPECT_EQ(written.substr(0, written.find("\r\n")), c.answer);
        EXPECT_THAT(written, testing::Not(HasSubstr("Access-Control")));
        // The expected status line also decides the rest: only a 101 leads to "open", one
        // delivered frame and a connection that stays up.
        const bool served = c.answer.find(" 101 ") != std::string::npos;
        EXPECT_EQ(record.has("open"), served);
        EXPECT_EQ(closed(), !served);
        // A refused connection never reads a frame.
        EXPECT_EQ(record.frames().size(), served ? 1u : 0u);
    }
}

class NotFoundSocket : public TestSocket
{
public:
    using TestSocket::TestSocket;
    // Takes the place of the normal handshake answer: the buffer returned here is what the client
    // gets, and the connection ends once it is sent.
    Utils::StrBuffer* createHandshakeResponse(const Protocols::WSRequest&) override
    {
        return sendNotFound("Pellquist", "Entry point not found");
    }
};

TEST_F(WsStreamTest, NotFoundAnswerClosesAndNeverOpens)
{
    // Set up by hand because open() creates a plain TestSocket. Default options leave clientPath
    // empty, which gives the server role.
    socket = new NotFoundSocket(record, {});
    stream = MemoryStream::create(io, socket);
    support::runOn(io, [this] { stream->connect(); });
    feed(wstest::upgradeRequest());
    EXPECT_EQ(stream->written(),
              "HTTP/1.1 404 Not Found\r\nServer: Pellquist\r\nContent-Length: 21\r\n\r\nEntry point not found");
    EXPECT_FALSE(record.has("open"));
    EXPECT_TRUE(closed());
}

TEST_F(WsStreamTest, PingIsAnsweredOnlyWhileOpen)
{
    openServer();
    feed(frameBytes(true, WSFrame::PING, "abcd", kKey));
    EXPECT_EQ(record.frames(), (std::vector<Frame>{{WSFrame::PING, true, "abcd"}}));
    EXPECT_EQ(stream->written(), frameBytes(true, WSFrame::PONG, "abcd"));
    // Starts the close from this side. The peer has not answered yet, so the stream stays up and
    // goes on reading.
    support::runOn(io, [this] { socket->close(nullptr); });
    MemoryStream::run(io);
    stream->clearWritten();
    feed(frameBytes(true, WSFrame::PING, "late", kKey));
    // The late ping is still delivered, as the second frame, but it gets no PONG, because nothing
    // may follow a Close frame that was sent.
    EXPECT_EQ(record.frames().size(), 2u);
    EXPECT_EQ(stream->written(), "");
}

TEST_F(WsStreamTest, PeerCloseIsAnsweredAndTheStreamClosesOnceTheAnswerIsWritten)
{
    openServer();
    // The payload is the status code 1000 in network order, 0x03E8. The answer below is a Close
    // without a status, so the code is not sent back.
    feed(frameBytes(true, WSFrame::CLOSE, "\x03\xe8", kKey));
    EXPECT_EQ(record.frames(), (std::vector<Frame>{{WSFrame::CLOSE, true, "\x03\xe8"}}));
    EXPECT_EQ(stream->written(), frameBytes(true, WSFrame::CLOSE, ""));
    EXPECT_TRUE(closed());
    EXPECT_TRUE(record.errors().empty());
}

TEST_F(WsStreamTest, OwnCloseWaitsForThePeersClose)
{
    openServer();
    support::runOn(io, [this] { socket->close(nullptr); });
    MemoryStream::run(io);
    EXPECT_EQ(stream->written(), frameBytes(true, WSFrame::CLOSE, ""));
    // The state is already closed once the own Close frame is sent, although the stream is still
    // open. The state tells whether frames may be sent, not whether the connection is gone.
    EXPECT_EQ(socket->connectionState(), Protocols::WEBSocket::STATE_CLOSED);
    EXPECT_FALSE(closed());
    // Frames still in flight are delivered; nothing is sent any more.
    feed(frameBytes(true, WSFrame::TEXT, "last", kKey));
    support::runOn(io, [this] { socket->sendFrame(true, WSFrame::TEXT, "x", 1); });
    EXPECT_EQ(stream->written(), frameBytes(true, WSFrame::CLOSE, ""));
    feed(frameBytes(true, WSFrame::CLOSE, "", kKey));
    EXPECT_TRUE(closed());
    // The frames are "last" and the peer's Close.
    EXPECT_EQ(record.frames().size(), 2u);
}

struct OversizeCase
{
    const char* name;
    std::string header;
    // The message without the "error:READ:" that TestSocket puts in front of it.
    std::string error;
};

TEST_F(WsStreamTest, OversizedFrameFailsAsSoonAsItsLengthIsRead)
{
    const std::string key(reinterpret_cast<const char*>(kKey), 4);
    // Headers only, with no payload behind them. The second byte holds the mask bit and the length
    // form: 0xFF is masked and 0x7F unmasked with a 64-bit length, 0x7E unmasked with a 16-bit
    // one. The byte counts are given because the zeros inside would end a plain literal.
    // 0xFFFFFFFC plus the 4 key bytes is 2^32, which is 0 in 32-bit arithmetic, so the length has
    // to be checked before the key is added.
    const OversizeCase cases[] = {
        // 0xFFFFFFFF once meant "stop reading" and left the line hanging.
        {"4 GiB - 1", std::string("\x82\xFF\0\0\0\0\xFF\xFF\xFF\xFF", 10) + key,
         "WSProtocol::doReadFrameHeader2 - frame of 4294967295 bytes, but max allowed buffer is 32768"},
        {"unmasked 4 GiB - 1", std::string("\x82\x7F\0\0\0\0\xFF\xFF\xFF\xFF", 10),
         "WSProtocol::doReadFrameHeader2 - frame of 4294967295 bytes, but max allowed buffer is 32768"},
        {"4 GiB - 4 (wraps with the key)", std::string("\x82\xFF\0\0\0\0\xFF\xFF\xFF\xFC", 10) + key,
         "WSProtocol::doReadFrameHeader2 - frame of 4294967292 bytes, but max allowed buffer is 32768"},
        {"upper half", std::string("\x82\x7F\0\0\0\x01\0\0\0\0", 10),
         "WSProtocol::doReadFrameHeader2 - frame large then 4G not supported"},
        {"one above", std::string("\x82\x7F\0\0\0\0\0\0\x80\x01", 10),
         "WSProtocol::doReadFrameHeader2 - frame of 32769 bytes, but max allowed buffer is 32768"},
        {"16-bit", std::string("\x82\x7E\xFF\xFF", 4),
         "WSProtocol::doReadFrameHeader2 - frame of 65535 bytes, but max allowed buffer is 32768"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        record.clear();
        openServer();
        feed(c.header);
        // Comparing the whole list also proves that the error is reported just once.
        EXPECT_EQ(record.errors(), std::vector<std::string>{"error:READ:" + c.error});
        EXPECT_TRUE(closed());
        EXPECT_TRUE(record.frames().empty());
    }
}

TEST_F(WsStreamTest, FrameUpToTheLimitIsRead)
{
    // The limit is inclusive and counts the payload alone: 32768 bytes pass although the header
    // and the 4 key bytes come on top, while the case "one above" fails with 32769.
    openServer(serverOptions(32768));
    const std::string payload = pattern(32768);
    feed(frameBytes(true, WSFrame::BINARY, payload, kKey));
    EXPECT_EQ(record.frames(), (std::vector<Frame>{{WSFrame::BINARY, true, payload}}));
}

TEST_F(WsStreamTest, SendFrameBeforeTheHandshakeIsLoggedAndDropped)
{
    // Has to exist before the call that logs, as it is the only witness of the dropped frame
    // besides the empty output.
    support::LogCapture log(Log::PNC);
    open();
    support::runOn(io, [this] { socket->sendFrame(true, WSFrame::TEXT, "x", 1); });
    MemoryStream::run(io);
    EXPECT_EQ(stream->written(), "");
    EXPECT_EQ(log.matching("try send frame but current connection state is 0").size(), 1u);
}

// Client role --------------------------------------------------------------

std::string keyOf(const std::string& request)
{
    // Returns the value of the key header, or an empty string if the request has none.
    const std::string name = "Sec-WebSocket-Key: ";
    const size_t at = request.find(name);
    if (at == std::string::npos)
        return {};
    // The length is the end of the line minus the start of the header and its name. With the
    // header at 50 and the line end at 93, 93 - 50 - 19 leaves the 24 characters of the key.
    return request.substr(at + name.size(), request.find("\r\n", at) - at - name.size());
}

std::string switchingFor(const std::string& key)
{
    // The accept value comes from the library's own acceptKey, so the client tests check that the
    // client compares it, not that the hash is right.
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           Protocols::WSResponse::acceptKey(key) + "\r\n\r\n";
}

TEST_F(WsStreamTest, ClientOpensOnTheAnswerToItsKeyAndMasksWhatItSends)
{
    auto options = clientOptions("/chat");
    options.host = "media.example";
    open(options, [](TestSocket& s) { s.setUserAgent("robot/1"); });
    const std::string request = stream->written();
    EXPECT_THAT(request, testing::StartsWith("GET /chat HTTP/1.1\r\n"));
    EXPECT_THAT(request, testing::EndsWith("\r\nUser-Agent: robot/1\r\n\r\n"));
    const std::string key = keyOf(request);
    EXPECT_EQ(key, socket->clientKey());
    stream->clearWritten();
    // The frame behind the answer is unmasked, as frames from a server are, and comes in the same
    // feed.
    feed(switchingFor(key) + frameBytes(true, WSFrame::TEXT, "hi"));
    ASSERT_TRUE(record.has("open"));
    EXPECT_EQ(record.frames(), (std::vector<Frame>{{WSFrame::TEXT, true, "hi"}}));

    const std::string payload = pattern(200);
    support::runOn(io, [&] { socket->sendFrame(true, WSFrame::BINARY, payload.data(), uint32_t(payload.size())); });
    MemoryStream::run(io);
    const std::string sent = stream->written();
    // 200 bytes need the 16-bit length: 4 bytes of header, 4 of key, then the payload. In the
    // header, 0x82 is FIN with BINARY, 0xFE is the mask bit with 126, and 0x00C8 is 200.
    ASSERT_EQ(sent.size(), 4u + 4u + payload.size());
    EXPECT_EQ(sent.substr(0, 4), std::string("\x82\xFE\x00\xC8", 4));
    // The key is not known beforehand, so it is read from the frame itself. Building the frame
    // again with it proves that the payload was masked with the key that was sent.
    const auto* sentKey = reinterpret_cast<const uint8_t*>(sent.data() + 4);
    EXPECT_EQ(sent, frameBytes(true, WSFrame::BINARY, payload, sentKey));
}

TEST_F(WsStreamTest, ClientRefusesAnAnswerToAnotherKey)
{
    open(clientOptions("/chat"));
    // A well-formed 101 answer whose accept value belongs to a fixed key, not to the one this
    // client has just sent.
    feed(switchingFor("dGhlIHNhbXBsZSBub25jZQ=="));
    EXPECT_FALSE(record.has("open"));
    EXPECT_EQ(record.errors(),
              std::vector<std::string>{
                  "error:READ:WSResponse::verify() - Bad HTTP Response, [Sec-WebSocket-Accept] does not match the key"});
    EXPECT_TRUE(closed());
}

TEST_F(WsStreamTest, EachClientHandshakeHasAFreshKeyUnlessTheConnectionSetsOne)
{
    open(clientOptions("/a"));
    const std::string first = keyOf(stream->written());
    TearDown();
    open(clientOptions("/a"));
    const std::string second = keyOf(stream->written());
    // 16 random bytes make 24 characters in base64.
    EXPECT_EQ(first.size(), 24u);
    EXPECT_NE(first, second);

    TearDown();
    open(clientOptions("/a"), [](TestSocket& s) { s.setClientKey("Tq3vNc8XbPe2LrJ5wKd7Ym=="); });
    EXPECT_EQ(keyOf(stream->written()), "Tq3vNc8XbPe2LrJ5wKd7Ym==");
    feed(switchingFor("Tq3vNc8XbPe2LrJ5wKd7Ym=="));
    // The record was not cleared, but neither of the first two connections got an answer, so this
    // "open" can only come from the third.
    EXPECT_TRUE(record.has("open"));
}

TEST_F(WsStreamTest, CloseBeforeTheHandshakeClosesTheStream)
{
    open(clientOptions("/chat"));
    // No answer has arrived, so there is no peer to exchange Close frames with and the stream
    // closes without waiting for one.
    ASSERT_TRUE(support::runOn(io, [&] { socket->close(nullptr); }));
    MemoryStream::run(io);
    EXPECT_TRUE(closed());
}

// Both roles linked in memory -----------------------------------------------

TEST(WsLinkedPair, ClientAndServerExchangeFramesAndCloseCleanly)
{
    boost::asio::io_context io;
    wstest::Record clientRecord, serverRecord;
    // Both ends allow 131072 bytes, because the 70000-byte frame passes in each direction. Only
    // the server echoes: with echo on both ends a data frame would go back and forth without end.
    auto* client = new TestSocket(clientRecord, clientOptions("/x", 1 << 17));
    auto [clientStream, serverStream] =
        MemoryStream::createPair(io, client, new TestSocket(serverRecord, serverOptions(1 << 17, true)));
    support::runOn(io, [serverEnd = serverStream, clientEnd = clientStream] {
        // The server end connects first, so that it is ready when the client sends its request
        // from onConnected.
        serverEnd->connect();
        clientEnd->connect();
    });
    MemoryStream::run(io);
    ASSERT_TRUE(clientRecord.has("open"));
    ASSERT_TRUE(serverRecord.has("open"));

    // Above 65535, so the frame uses the 64-bit length in both directions.
    const std::string big = pattern(70000);
    support::runOn(io, [&] {
        client->sendFrame(false, WSFrame::TEXT, "frag-", 5);
        client->sendFrame(true, WSFrame::CONTINUATION, "ment", 4);
        client->sendFrame(true, WSFrame::BINARY, big.data(), uint32_t(big.size()));
        // An empty frame may be sent with a null pointer, as its length is 0.
        client->sendFrame(true, WSFrame::BINARY, nullptr, 0);
    });
    MemoryStream::run(io);
    const std::vector<Frame> expected = {{WSFrame::TEXT, false, "frag-"},
                                         {WSFrame::CONTINUATION, true, "ment"},
                                         {WSFrame::BINARY, true, big},
                                         {WSFrame::BINARY, true, ""}};
    EXPECT_EQ(serverRecord.frames(), expected);
    // The echo keeps opcode and FIN, so the client gets back exactly the list it sent, fragments
    // included.
    EXPECT_EQ(clientRecord.frames(), expected);

    support::runOn(io, [&] { client->close(nullptr); });
    MemoryStream::run(io);
    EXPECT_TRUE(serverRecord.has("closed"));
    EXPECT_TRUE(clientRecord.has("closed"));
    EXPECT_TRUE(serverRecord.errors().empty());
    EXPECT_TRUE(clientRecord.errors().empty());
    // The server's last frame is the client's Close and the client's last is the answer to it.
    // That answer comes from the protocol, since TestSocket does not echo Close.
    EXPECT_EQ(serverRecord.frames().back().opcode, unsigned(WSFrame::CLOSE));
    EXPECT_EQ(clientRecord.frames().back().opcode, unsigned(WSFrame::CLOSE));
}

} // namespace
