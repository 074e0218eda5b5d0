#pragma once
// Protocols::WEBSocket: an RFC 6455 WebSocket endpoint, in the client or the
// server role, as a buffered stream protocol.
//
// It runs the opening handshake, cuts the incoming bytes into frames,
// unmasks them in place in the read buffer and hands each frame to the
// subclass as it arrives (fragmented messages are not joined: continuation
// frames come with opcode 0). It answers pings while open, runs the close
// handshake and encodes outgoing frames, masked in the client role.
//
// Server role: the complete upgrade request is parsed (WSRequest); a request
// that is no WebSocket upgrade is answered "400 Bad Request", one whose
// Origin is not on the allow-list "403 Forbidden", and the connection closes
// after the answer. Programs send no Origin and pass; pages in a browser do,
// and are refused unless their origin was allowed (setAllowedOrigins).
// Otherwise createHandshakeResponse answers (default: 101 with the accept
// key).
// Client role: the subclass calls sendHandshakeRequest after onConnected;
// each handshake sends a fresh random key, unless the connection was given
// one with setClientKey, and the answer must carry that key's accept value.
//
// A frame that needs more than the maximum buffer size is refused as soon as
// its length is read: the parser raises, the stream reports a READ error and
// closes.
//
// Read states: 1 wait for the upgrade request (server), 2 for the upgrade
// response (client), 3 for the 2-byte frame header, 4 for the extended length
// (and masking key), 5 for the masking key and payload of a short masked
// frame, 6 for the payload.
// Connection states: 0 new, 1 upgrade request sent (client), 2 open,
// 3 closing (own CLOSE queued), 4 closed (own CLOSE written).
//
// Thread: the loop thread of the attached stream; no lock.
// Ownership: as every IProtocol (the stream owns the attached protocol).

#include "Protocols/BufferedStream.h"
#include "Utils/EString.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Utils {
class IMutableBuffer;
class StrBuffer;
} // namespace Utils

namespace Protocols {

class WSRequest;

class WEBSocket : public BufferedStream
{
public:
    enum ReadState : uint32_t {
        READ_REQUEST = 1,
        READ_RESPONSE = 2,
        READ_FRAME_HEADER = 3,
        READ_EXTENDED_LENGTH = 4,
        READ_SHORT_MASKED = 5,
        READ_PAYLOAD = 6,
    };
    enum ConnectionState : uint32_t {
        STATE_NEW = 0,
        STATE_REQUEST_SENT = 1,
        STATE_OPEN = 2,
        STATE_CLOSING = 3,
        STATE_CLOSED = 4,
    };
    enum Flags : uint32_t {
        CLOSE_RECEIVED = 0x01,
        CLIENT_ROLE = 0x02,
        TRACE_HANDSHAKE = 0x20,
        HANDSHAKE_REFUSED = 0x40,
    };

    // Buffer sizes as BufferedStream: the read buffer starts at initialSize
    // and grows up to maxSize, which also bounds a frame (header + payload).
    WEBSocket(uint32_t initialSize, uint32_t maxSize);
    ~WEBSocket() override;

    // BufferedStream: parses the handshake and the frames.
    int onNewData(const char* data, uint32_t length) override;
    // Attaches, starts reading and sets TCP no-delay.
    void onConnected(ASIO::IOStream* s) override;
    // Completes the close handshake once the own CLOSE frame is written.
    void onAllBuffersWriten(ASIO::IOStream* s) override;
    // After the peer's CLOSE the READ error of its closing the line is not
    // reported; everything else as IProtocol.
    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override;
    // Starts the close handshake: open, an empty CLOSE frame is sent; before
    // the handshake completed, the stream (s, else the attached one) is
    // closed; closing or closed, nothing.
    void close(ASIO::IOStream* s) override;
    // Ends an open connection on this side's account: a CLOSE frame with the
    // status code and the reason (cut to 123 bytes), no further reading, and
    // the connection closed once its output is written, without waiting for
    // the peer's CLOSE. Not open: nothing. A frame handler may call it; the
    // frames after the current one are not read.
    void closeWith(uint16_t code, std::string_view reason);

    // Client role: sends the upgrade request (with "User-Agent" last when a
    // user agent is set). Raises Exception without a stream, or when path,
    // host or user agent holds a line break.
    void sendHandshakeRequest(const char* path, const char* host);

    // Server role, for createHandshakeResponse overrides: a "404 Not Found"
    // answer with the server name and body; the connection closes once it is
    // written and never becomes a WebSocket.
    Utils::StrBuffer* sendNotFound(const Utils::EString& serverName, const Utils::EString& body);
    // The same with another status line text ("409 Conflict").
    Utils::StrBuffer* sendRefusal(const char* status, const Utils::EString& serverName, const Utils::EString& body);

    // Sends one frame, open only and with a stream; otherwise a PNC line and
    // the frame is dropped. Masked in the client role.
    void sendFrame(bool fin, unsigned opcode, const void* data, uint32_t length);

    // Writes one frame into buffer, resized to the exact frame size. A masked
    // frame gets a fresh random key. Raises Exception when no random bytes
    // can be had.
    static void encodeFrame(Utils::IMutableBuffer& buffer, bool fin, unsigned opcode, bool mask, const void* data,
                            uint32_t length);

    // Client role: the key of this connection's handshakes, instead of a
    // fresh random one each time, for a service that expects a given key.
    // Raises Exception for a key with a line break.
    void setClientKey(std::string key);
    // The key of the last (or next, when set) handshake.
    const std::string& clientKey() const noexcept { return m_clientKey; }

    // Server role: the Origin values (exact text, e.g. "https://a.example")
    // whose upgrade requests are served. Empty by default: requests that
    // carry an Origin are refused, requests without one are served.
    void setAllowedOrigins(std::vector<std::string> origins) { m_allowedOrigins = std::move(origins); }

    // Client role: the User-Agent to send (empty: none). Server role, after
    // the handshake: the client's User-Agent.
    void setUserAgent(std::string userAgent) { m_userAgent = std::move(userAgent); }
    const std::string& userAgent() const noexcept { return m_userAgent; }

    uint32_t readState() const noexcept { return m_readState; }
    uint32_t connectionState() const noexcept { return m_connectionState; }
    uint32_t flags() const noexcept { return m_flags; }

    // A header line of the upgrade request other than Sec-WebSocket-Key,
    // Origin and User-Agent (server role). Default: nothing.
    virtual void onRequestHeader(const Utils::EString& name, const Utils::EString& value);

protected:
    // Server role: the answer to an accepted upgrade request; null sends
    // nothing. Default: 101 Switching Protocols with the accept key.
    virtual Utils::StrBuffer* createHandshakeResponse(const WSRequest& request);
    // Client role: checks the complete response header; raises on a bad
    // answer. Default: WSResponse with the immediate status check and this
    // connection's key.
    virtual void verifyHandshakeResponse(const char* data, uint32_t length);
    // The connection is open. Default: nothing; overrides call it first.
    virtual void onHandshakeComplete();
    // A frame with a payload; data points into the read buffer and is valid
    // only during the call.
    virtual void onFrameData(unsigned opcode, const char* data, uint32_t length) = 0;
    // A frame without a payload. Default: nothing.
    virtual void onEmptyFrame(unsigned opcode);
    // Every frame: hands it to onFrameData or onEmptyFrame, then answers
    // CLOSE and PING.
    virtual void onFrame(const char* data, uint32_t length);

    // The loop of s; null without a stream (a protocol not yet attached may
    // be set up on any thread).
    static boost::asio::io_context* loopOf(ASIO::IOStream* s);

    // The frame being read.
    bool m_fin = false;
    uint32_t m_opcode = 0;

private:
    int readHandshake(const char* data, uint32_t length);
    bool readRequest(const char* data, uint32_t length);
    bool refuseRequest(const WSRequest& request);
    Utils::StrBuffer* refusal(const char* text);
    int readFrameHeader(const uint8_t* data);
    int readExtendedLength(const uint8_t* data);
    int readPayload(char* data);
    void completeFrame(const char* data, uint32_t length);
    void closeStream();
    void send(Utils::IBuffer* buffer);

    uint32_t m_readState = READ_REQUEST;
    bool m_masked = false;
    uint32_t m_payloadLength = 0;
    uint8_t m_maskKey[4] = {};
    uint32_t m_flags = TRACE_HANDSHAKE;
    uint32_t m_connectionState = STATE_NEW;
    std::string m_userAgent;
    std::string m_clientKey;
    bool m_fixedClientKey = false;
    std::vector<std::string> m_allowedOrigins;
};

} // namespace Protocols
