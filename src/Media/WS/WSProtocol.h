#pragma once
// Robo::WSProtocol: the server side of one media-proxy client connection. The
// upgrade request names the call and its access token in its path
// ("/<call id>/<token>"); a request for no running proxy, with a wrong token
// or a malformed path is answered "404 Not Found", one for a call that has a
// client already "409 Conflict", and a request with an Origin header (a web
// page) "403 Forbidden" by the base. Once open, text frames hold one JSON
// object each:
//   {"type":"audio","payload":"<base64>"}       both ways
//   {"type":"message","payload":"<text>"}       reported as an event
//   {"type":"command","payload":"reset-audio"}  drops the queued audio
// Other frames are logged and dropped. A frame over kMaxBufferSize bytes
// (its header included) closes the connection with 1009, a text that is no
// JSON or an audio frame whose payload is empty (line breaks alone too) or
// no base64 (a character outside the alphabet, bad padding; line breaks are
// read past) with 1007,
// each with the reason; nothing of such a frame reaches the call.
//
// Thread: the loop of its connection's stream (the server's). Ownership:
// owned by its connection's stream; holds
// the connector, once attached, by counted reference. The connector is
// looked up in WSServer::instance().

#include "Protocols/WEBSocket.h"
#include "RefObj.h"
#include "Utils/Buffer.h"

#include <string>

namespace Robo { class WSConnector; }

namespace Robo {

class WSProtocol : public Protocols::WEBSocket
{
public:
    static constexpr uint32_t kReadBufferSize = 1400;
    static constexpr uint32_t kMaxBufferSize = 32768;

    // The members of a client frame that are read.
    struct Frame
    {
        std::string type;
        std::string payload;
    };

    WSProtocol();
    ~WSProtocol() override;

    // Sends call audio to the client as one "audio" frame.
    void sendAudio(const Utils::Buffer& audio);

    void onConnectionClosed(ASIO::IOStream* s) override;

    WSConnector* connector() const noexcept { return m_connector.get(); }

    // The parts of the request path "/<call id>/<token>"; false when it has
    // another form or the call id is no decimal number of 32 bits.
    [[nodiscard]] static bool parsePath(const Utils::EString& path, uint32_t& callId, Utils::EString& token);

protected:
    int onNewData(const char* data, uint32_t length) override;
    Utils::StrBuffer* createHandshakeResponse(const Protocols::WSRequest& request) override;
    void onHandshakeComplete() override;
    void onFrameData(unsigned opcode, const char* data, uint32_t length) override;
    void onEmptyFrame(unsigned opcode) override;

private:
    void onTextFrame(const char* data, uint32_t length);
    // The audio of the last frame's payload into m_decoded; raises on a
    // payload without audio (empty, or line breaks alone) or one that is no
    // base64.
    void decodeAudio();

    RefObj::Ptr<WSConnector> m_connector;
    Frame m_frame;           // reused for every frame
    Utils::Buffer m_decoded; // audio of the last "audio" frame
    std::string m_out;       // text of the last frame sent
};

} // namespace Robo
