#pragma once
// Pieces shared by the tests of the XML frame layer and the signalling
// frames: a listener that records every element as one line of text, the
// decoding of WebSocket frames written by the code under test, and one end
// of an XFL link on an in-memory stream (support::MemoryStream) with its
// opening handshake already done.

#include "Log/Log.h"
#include "Protocols/WSFrame.h"
#include "Protocols/WSResponse.h"
#include "WS2SIP/FrameParserListener.h"
#include "WS2SIP/FrameWriter.h"
#include "WS2SIP/Session.h"
#include "XFL/BaseFrameParser.h"
#include "WsTestSocket.h"
#include "XFL/WSProtocol.h"
#include "support/MemoryStream.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ws2siptest {

// "hello v=65536 to=... ", "invite <sdp>"...: one line per element.
class RecordingListener : public WS2SIP::FrameParserListener
{
public:
    std::vector<std::string> events;

    void onRedirect(const std::string& url) override { events.push_back("redirect " + url); }
    void onHello(const WS2SIP::HelloInfo& i, uint32_t version) override
    {
        events.push_back("hello v=" + std::to_string(version) + " to=" + i.to + " fromName=" + i.fromName +
                         " fromNumber=" + i.fromNumber + " userNumber=" + i.userNumber + " userToken=" +
                         i.userToken + " ua=" + i.ua + " rtp=" + std::to_string(i.rtp) +
                         " chat=" + std::to_string(i.chat));
    }
    void onWelcome(const WS2SIP::WelcomeInfo& i, uint32_t version) override
    {
        events.push_back("welcome v=" + std::to_string(version) + " sid=" + std::to_string(i.sid) +
                         " key=" + std::to_string(i.key) + " rtpKey=" + std::to_string(i.rtpKey) +
                         " sbcURL=" + i.sbcURL + " gwURL=" + i.gwURL + " vqr=" + i.vqr + " stun=" + i.stun);
    }
    void onInvite(const std::string& sdp) override { events.push_back("invite " + sdp); }
    void onResponse(int32_t status, const std::string& sdp) override
    {
        events.push_back("response " + std::to_string(status) + " " + sdp);
    }
    void onMessage(const std::string& text) override { events.push_back("message " + text); }
    void onChatMsg(const WS2SIP::ChatMsg& m) override
    {
        events.push_back("chatmsg fromSID=" + m.fromSID + " fromName=" + m.fromName + " toSID=" + m.toSID +
                         " text=" + m.text + " meta=" + m.meta);
    }
    void onStoped(const std::string& reason) override { events.push_back("stoped " + reason); }
    void onReplaced() override { events.push_back("replaced"); }
    void onDtmf(const std::string& event) override { events.push_back("dtmf " + event); }
    void onAsn(bool mode) override { events.push_back("asn " + std::to_string(mode)); }
    void onFsPresent(bool paused) override { events.push_back("fspresent " + std::to_string(paused)); }
    void onVqr(const std::string& text) override { events.push_back("vqr " + text); }
    void onVideoCfg(uint32_t version, const std::string& streams, const std::string& slots) override
    {
        events.push_back("video-cfg " + std::to_string(version) + " " + streams + " " + slots);
    }
    void onVideoCmd(uint32_t version, const std::string& slots) override
    {
        events.push_back("video-cmd " + std::to_string(version) + " " + slots);
    }
};

// One frame as written on the wire: its bytes, and its payload unmasked.
struct WireFrame
{
    std::string bytes;
    bool masked;
    unsigned opcode;
    std::string payload;
};

// Cuts the bytes into complete frames (written here, without the code under
// test); a cut-off tail is a test failure.
inline std::vector<WireFrame> decodeFrames(const std::string& bytes)
{
    std::vector<WireFrame> out;
    size_t at = 0;
    while (at < bytes.size()) {
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        const size_t left = bytes.size() - at;
        size_t header = 2;
        uint64_t length = b[1] & 0x7F;
        if (length == 126) {
            header = 4;
            length = uint64_t(b[2]) << 8 | b[3];
        } else if (length == 127) {
            header = 10;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = length << 8 | b[2 + i];
        }
        const bool masked = (b[1] & 0x80) != 0;
        const size_t keyAt = header;
        if (masked)
            header += 4;
        if (left < header + length) {
            ADD_FAILURE() << "cut-off frame at byte " << at;
            break;
        }
        WireFrame f{bytes.substr(at, header + length), masked, unsigned(b[0] & 0x0F),
                    bytes.substr(at + header, length)};
        if (masked)
            for (size_t i = 0; i < f.payload.size(); ++i)
                f.payload[i] = char(f.payload[i] ^ b[keyAt + i % 4]);
        out.push_back(std::move(f));
        at += header + length;
    }
    return out;
}

inline std::vector<std::string> payloadsOf(const std::vector<WireFrame>& frames)
{
    std::vector<std::string> out;
    for (const auto& f : frames)
        out.push_back(f.payload);
    return out;
}

// A WSProtocol that counts the peer's "going away" closes.
class CountingProtocol : public XFL::WSProtocol
{
public:
    explicit CountingProtocol(int& userLeaves) : WSProtocol(1400, 0x8000), m_userLeaves(userLeaves) {}
    void onUserLeave() override { ++m_userLeaves; }
    using WSProtocol::sendHandshakeRequest;

private:
    int& m_userLeaves;
};

// One end of an XFL link on an in-memory stream: the test plays the peer,
// feeding it WebSocket frames and reading what it wrote.
class MemoryEnd
{
public:
    explicit MemoryEnd(bool clientMode) : session(clientMode, &listener) {}
    ~MemoryEnd() { shutDown(); }

    // A new stream whose opening handshake is complete: the session is
    // attached (and has sent its queue).
    void open()
    {
        protocol = new CountingProtocol(userLeaves);
        protocol->setSession(&session);
        stream = support::MemoryStream::create(io, protocol);
        support::runOn(io, [this] {
            stream->connect();
            if (session.clientMode())
                protocol->sendHandshakeRequest("/ws2sip.new", "media.test");
        });
        if (session.clientMode()) {
            stream->feed("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                         Protocols::WSResponse::acceptKey(Utils::EString(protocol->clientKey())) + "\r\n\r\n");
        } else {
            stream->feed(wstest::upgradeRequest());
        }
        run();
        const std::string written = stream->written();
        const size_t headerEnd = written.find("\r\n\r\n");
        stream->clearWritten();
        // What the session sent on attach stays readable.
        if (headerEnd != std::string::npos)
            m_afterHandshake = written.substr(headerEnd + 4);
    }

    // The peer's message, as a text frame (unmasked: from a server; masked
    // when it plays a client).
    void feedText(const std::string& text, unsigned opcode = Protocols::WSFrame::TEXT)
    {
        stream->feed(wstest::frameBytes(true, opcode, text, session.clientMode() ? nullptr : wstest::kKey));
        run();
    }
    void feedRaw(const std::string& bytes)
    {
        stream->feed(bytes);
        run();
    }

    // Every frame written since open (those sent on attach included), and
    // forgets them.
    std::vector<WireFrame> takeFrames()
    {
        run();
        const std::string bytes = m_afterHandshake + stream->written();
        m_afterHandshake.clear();
        stream->clearWritten();
        return decodeFrames(bytes);
    }
    std::vector<std::string> takeTexts() { return payloadsOf(takeFrames()); }

    // Sends what the writer holds as one frame.
    void send()
    {
        support::runOn(io, [this] { session.frameWriter().send(); });
        run();
    }

    void run() { support::MemoryStream::run(io); }

    // Lets go of the stream and runs what that posted (the protocol's release).
    void shutDown()
    {
        EXPECT_TRUE(support::runOn(io, [this] { session.detachConnection(nullptr); }));
        support::MemoryStream::closeAndRun(io, stream);
    }

    boost::asio::io_context io;
    RecordingListener listener;
    WS2SIP::Session session;
    support::MemoryStream::Ptr stream;
    CountingProtocol* protocol = nullptr; // owned by the stream
    int userLeaves = 0;

private:
    std::string m_afterHandshake;
};

} // namespace ws2siptest
