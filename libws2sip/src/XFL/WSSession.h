#pragma once
// XFL::WSSession: the XFL session over a WebSocket connection (an
// XFL::WSProtocol on the stream). Every XFL message is one WebSocket text
// message: frames are encoded once, masked in client mode, and the same
// bytes serve every retransmission. In server mode every standalone
// acknowledgement of the peer is answered with one of its own; the client
// sends them as keep-alive (its connector does, on idle ticks).
//
// Thread: the loop of its connections.
// Ownership: as BaseSession.

#include "XFL/BaseSession.h"

#include <string>

namespace Protocols {
class WEBSocket;
} // namespace Protocols

namespace XFL {

class WSSession : public BaseSession
{
public:
    explicit WSSession(bool clientMode);
    ~WSSession() override;

    OutFrame* newOutFrame(const char* data, uint32_t length, uint32_t id) override;
    // The base operation; in server mode with a connection, answers with an
    // acknowledgement of its own.
    void onAck(uint32_t ack) override;

    // Sends "<ack lrfId=\"lastInId\" />" as a message of its own (never
    // queued for retransmission). Nothing without a connection.
    void sendAck();
    // Sends text as one text message outside any frame; dropped with a FLT
    // line without a connection.
    void sendData(const std::string& text);
    // Starts the WebSocket closing handshake, flushes and closes the
    // connection and forgets it; the queued frames stay. False without a
    // connection.
    bool close();

    bool clientMode() const noexcept { return m_clientMode; }

private:
    Protocols::WEBSocket* webSocket() const;
    void sendText(const std::string& text);

    const bool m_clientMode;
};

} // namespace XFL
