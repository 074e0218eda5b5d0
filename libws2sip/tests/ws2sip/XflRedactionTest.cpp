// No credential reaches the log: the redaction of frame texts, and a whole
// greeting, SDP exchange and the dropped-data paths traced with every log bit
// on, the log then searched for the secrets.

#include "Ws2sipTestSupport.h"
#include "XFL/LogRedaction.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"

#include <gmock/gmock.h>

#include <tuple>

namespace {

using testing::HasSubstr;
using testing::Not;

TEST(XflRedaction, CredentialsAreMaskedAndTheRestKept)
{
    // The cases fix where masking starts and stops. In to and toNumber it starts after the first
    // underscore, so 77_abc_d becomes 77_***, and a value without one is kept. Attribute names
    // must match whole, so monkey and keys stay, as does key=1 inside a URL. An inline key is
    // masked up to the first bar, an empty value stays empty, and a value with no closing quote is
    // masked to the end.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(<hello to="1234_5678" fromName="n" userToken="tok" />)",
         R"(<hello to="1234_***" fromName="n" userToken="***" />)"},
        {R"(<hello toNumber="77_abc_d" userNumber="5_6" />)", R"(<hello toNumber="77_***" userNumber="5_6" />)"},
        {R"(<hello to="no-code" />)", R"(<hello to="no-code" />)"},
        {R"(<welcome sid="1" key="918273645" rtpKey="55" gwURL="wss://g/key=1" />)",
         R"(<welcome sid="1" key="***" rtpKey="***" gwURL="wss://g/key=1" />)"},
        {"<welcome\tkey = \"9\"\nrtpKey=\"8\"/>", "<welcome\tkey = \"***\"\nrtpKey=\"***\"/>"},
        {R"(<x monkey="1" xkey="2" rtpKeyX="3" keys="4" key="" />)", R"(<x monkey="1" xkey="2" rtpKeyX="3" keys="4" key="" />)"},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVph|2^20|1:32\n",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***|2^20|1:32\n"},
        {"inline:", "inline:"},
        {R"(<hello userToken="unterminated)", R"(<hello userToken="***)"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XFL::redactForLog(std::string(c.in)), c.out) << c.in;
}

// Client and server sessions joined by linked in-memory streams.
class LinkedPair
{
public:
    // The sessions are set before the streams connect, so the handshake finds them and attaches
    // them. The server connects first to be ready for the client's request, and the final run
    // carries the handshake through, leaving both sessions with a connection.
    LinkedPair()
    {
        // Each protocol is handed to its stream, which owns it from then on, so nothing here
        // deletes it.
        auto* clientProtocol = new XFL::WSProtocol(1400, 0x8000);
        auto* serverProtocol = new XFL::WSProtocol(1400, 0x8000);
        clientProtocol->setSession(&client);
        serverProtocol->setSession(&server);
        std::tie(clientStream, serverStream) = support::MemoryStream::createPair(io, clientProtocol, serverProtocol);
        support::runOn(io, [&] {
            serverStream->connect();
            clientStream->connect();
            clientProtocol->sendHandshakeRequest("/ws2sip.new", "media.test");
        });
        run();
    }
    ~LinkedPair()
    {
        // The sessions let go of their connections before the streams close. The runs below then
        // finish what that posted while the io_context and the sessions still exist.
        support::runOn(io, [this] {
            client.detachConnection(nullptr);
            server.detachConnection(nullptr);
            clientStream->close();
            serverStream->close();
        });
        support::MemoryStream::closeAndRun(io, clientStream);
        support::MemoryStream::closeAndRun(io, serverStream);
    }
    void run() { support::MemoryStream::run(io); }

    // Declared first so that it outlives the streams and sessions. The listeners stand before the
    // sessions because those keep their addresses.
    boost::asio::io_context io;
    ws2siptest::RecordingListener clientEvents;
    ws2siptest::RecordingListener serverEvents;
    WS2SIP::Session client{true, &clientEvents};
    WS2SIP::Session server{false, &serverEvents};
    support::MemoryStream::Ptr clientStream;
    support::MemoryStream::Ptr serverStream;
};

TEST(XflRedaction, NoSecretInAnyLogLine)
{
    const std::string sdp = "v=0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:SRTPKEYSECRETSRTPKEYSECRETabcd|2^20\n";
    // Every log bit is on, and the capture starts before the pair is built, so the handshake is
    // searched too. The pair's scope ends before the text is read, which brings its shutdown in as
    // well.
    support::LogCapture log(0xFFFFFFFF);
    {
        LinkedPair pair;
        ASSERT_NE(pair.client.connection(), nullptr);
        ASSERT_NE(pair.server.connection(), nullptr);

        WS2SIP::HelloInfo hello;
        hello.to = "4711_ACCESSCODESECRET";
        hello.userToken = "USERTOKENSECRET";
        support::runOn(pair.io, [&] {
            pair.client.frameWriter().writeHello(hello);
            pair.client.frameWriter().writeInvite(sdp);
            pair.client.frameWriter().send();
        });
        pair.run();

        WS2SIP::WelcomeInfo welcome;
        welcome.key = 918273645;
        welcome.rtpKey = 192837465;
        support::runOn(pair.io, [&] {
            // The recording listener only writes down the version from the hello, so the test
            // passes it to the server session itself before writing the answer.
            pair.server.setPeerVersion(65543);
            pair.server.frameWriter().writeWelcome(welcome);
            pair.server.frameWriter().writeResponse(200, sdp);
            pair.server.frameWriter().send();
        });
        pair.run();

        support::runOn(pair.io, [&] {
            pair.client.sendAck();
            // Raw text outside a frame, sent for its trace. It raises no event, so the server
            // still counts two, hello and invite, and the client two, welcome and response.
            pair.client.sendData("<hello to=\"4711_ACCESSCODESECRET\" />");
        });
        pair.run();
        EXPECT_EQ(pair.serverEvents.events.size(), 2u);
        EXPECT_EQ(pair.clientEvents.events.size(), 2u);

        // Queued while detached, and a send without a connection.
        ASSERT_TRUE(support::runOn(pair.io, [&] {
            // Detaching first sends the next calls down the two paths without a connection: the
            // written frame is queued and the raw data is dropped. Each leaves its own log line,
            // checked at the end.
            pair.client.detachConnection(nullptr);
            pair.client.frameWriter().writeHello(hello);
            pair.client.frameWriter().send();
            pair.client.sendData("<hello userToken=\"USERTOKENSECRET\" />");
        }));
        pair.run();
    }
    const std::string text = log.text();
    for (const char* secret : {"ACCESSCODESECRET", "USERTOKENSECRET", "918273645", "192837465", "SRTPKEYSECRET"})
        EXPECT_THAT(text, Not(HasSubstr(secret)));
    // The traces are there, masked.
    EXPECT_THAT(text, HasSubstr(R"(to="4711_***")"));
    // These checks give the ones above their weight, since an empty log would contain no secret
    // either.
    EXPECT_THAT(text, HasSubstr(R"(key="***" rtpKey="***")"));
    EXPECT_THAT(text, HasSubstr("inline:***|2^20"));
    EXPECT_THAT(text, HasSubstr("append data to output queue"));
    EXPECT_THAT(text, HasSubstr("drop out data"));
}

TEST(XflRedaction, DataWithoutASessionIsLoggedMasked)
{
    boost::asio::io_context io;
    // No session is set, so the handshake completes but the frame that follows has nobody to take
    // it.
    auto* protocol = new XFL::WSProtocol(1400, 0x8000);
    auto stream = support::MemoryStream::create(io, protocol);
    support::runOn(io, [&] { stream->connect(); });
    stream->feed(wstest::upgradeRequest());
    support::MemoryStream::run(io);
    // Starts after the handshake, so the log holds only what the frame below causes.
    support::LogCapture log(Log::FLT);
    // Masked with a key because the test plays the client here, and WebSocket requires a client to
    // mask its frames.
    stream->feed(wstest::frameBytes(true, 1, R"(<frame id="1" ack="0"><welcome key="918273645" /></frame>)",
                                    wstest::kKey));
    support::MemoryStream::run(io);
    // The line must be there once, so the key's absence below is not merely due to a silent log.
    EXPECT_EQ(log.matching("session not assigned").size(), 1u);
    EXPECT_THAT(log.text(), Not(HasSubstr("918273645")));
    support::runOn(io, [&] { stream->close(); });
    support::MemoryStream::closeAndRun(io, stream);
}

} // namespace
