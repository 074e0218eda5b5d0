#pragma once
// WS2SIP::Session: the XFL WebSocket session of a conference control link.
// It owns the signalling writer and parser; the parser reports to the
// listener given here, and every received hello or welcome sets the peer's
// protocol version, which decides the forms the writer uses.
//
// Thread: the loop of its connections.
// Ownership: held by the control channel; the listener is not owned and
// must outlive the session.

#include "XFL/WSSession.h"

#include <cstdint>

namespace WS2SIP {

class FrameParser;
class FrameParserListener;
class FrameWriter;

class Session : public XFL::WSSession
{
public:
    Session(bool clientMode, FrameParserListener* listener);
    ~Session() override;

    FrameWriter& frameWriter() const;
    FrameParser& frameParser() const;

    uint32_t peerVersion() const noexcept { return m_peerVersion; }
    void setPeerVersion(uint32_t version) noexcept { m_peerVersion = version; }

private:
    uint32_t m_peerVersion = 0;
};

} // namespace WS2SIP
