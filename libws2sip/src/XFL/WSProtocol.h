#pragma once
// XFL::WSProtocol: the WebSocket protocol of an XFL connection. Each
// received text message goes to its session's parser; the session attaches
// the connection once the opening handshake is complete and detaches it when
// the connection closes. Messages that arrive in fragments are joined first
// (up to the maximum buffer size; a longer message is a READ error).
//
// Thread: the loop of its stream.
// Ownership: as every IProtocol (the stream owns it until a session takes it
// off). The session is not owned.

#include "Protocols/WEBSocket.h"

#include <cstdint>
#include <string>

namespace XFL {

class WSSession;

class WSProtocol : public Protocols::WEBSocket
{
public:
    WSProtocol(uint32_t initialSize, uint32_t maxSize);
    ~WSProtocol() override;

    void setSession(WSSession* session) noexcept { m_session = session; }
    WSSession* session() const noexcept { return m_session; }

    // The peer closed with status 1001 (going away). Default: nothing.
    virtual void onUserLeave();

    // The default handling, then the session's detach; the session is
    // forgotten.
    void onConnectionClosed(ASIO::IOStream* s) override;

protected:
    // The WebSocket's own handling, then the session's attachConnection.
    void onHandshakeComplete() override;
    void onFrameData(unsigned opcode, const char* data, uint32_t length) override;
    void onEmptyFrame(unsigned opcode) override;

    // One complete message.
    virtual void onMessage(unsigned opcode, const char* data, uint32_t length);

private:
    void onClose(const char* data, uint32_t length);
    void trace(unsigned opcode, const char* data, uint32_t length) const;

    WSSession* m_session = nullptr;
    std::string m_fragments; // a message whose last frame has not come yet
    unsigned m_fragmentOpcode = 0;
};

} // namespace XFL
