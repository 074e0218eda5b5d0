#pragma once
// Robo::WSConnector: the media proxy of one call. It holds the call's proxy sender
// and receiver, the access token of the call's proxy address and at most one
// attached client connection, and reports what happens as MediaProxyStatus
// events of the call: "started" (with the address), "connected",
// "disconnected", "message" (with the client's text) and "stopped".
//
//   RefObj::Ptr<Robo::WSConnector> c = server.createConnector(callId);
//   leg.setSender(c->createSender(stream, format, rate), true);
//   leg.setAudioReceiver(c->createReceiver(stream, samples, format, rate));
//   c->start(server.port());          // "started" with ws://127.0.0.1:<port>/<call>/<token>
//   ...
//   server.removeConnector(callId);   // stops it
//
// The address carries a fresh token of 128 random bits; a client must name
// it (checked in constant time) to attach, and only one client attaches at
// a time.
//
// Thread: the thread that made it (the server's loop), every operation;
// detachStream is unchecked, as a closing connection calls it. Ownership:
// reference counted, held by the server's map and by the protocol of the
// attached (or refused) client connection; the attached stream is not
// counted: its protocol detaches it when the connection closes.

#include "ASIO/ThreadCheck.h"
#include "Media/FMT/AudioFormat.h"
#include "RefObj.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ASIO {
class IOStream;
} // namespace ASIO
namespace Utils {
class Buffer;
} // namespace Utils

class RTPSender;
class RTPReceiver;
namespace Robo { class RTPStream; }
namespace Robo { class WSProtocol; }
class WSRTPReceiver;
class WSRTPSender;

namespace Robo {

class WSConnector : public RefObj
{
public:
    static constexpr size_t kTokenBytes = 16;
    // The longest text of a client's "message" frame that is reported.
    static constexpr size_t kMaxMessageBytes = 4096;

    // Draws the token; raises Exception when no random bytes can be had.
    explicit WSConnector(uint32_t callId);
    ~WSConnector() override;
    WSConnector(const WSConnector&) = delete;
    WSConnector& operator=(const WSConnector&) = delete;

    // A new sender for the stream (replacing the previous one) with three
    // packets of G.722 silence queued; the leg makes it its current sender. Raises
    // Exception for a format or rate the transcoder refuses.
    RefObj::Ptr<RTPSender> createSender(RefObj::Ptr<RTPStream> stream, AudioFormat format, uint32_t rate);
    // A new receiver (replacing the previous one), made the stream's audio
    // receiver; the leg holds it. Raises as WSRTPReceiver does.
    RefObj::Ptr<RTPReceiver> createReceiver(RefObj::Ptr<RTPStream> stream, uint32_t samples, AudioFormat format,
                                            uint32_t rate);
    // Posts "started" with the address on the given port.
    void start(uint16_t port);
    // Drops sender and receiver; with a client attached posts "stopped" and
    // closes its connection at once ("disconnected" follows).
    void stop();

    // Whether token is this connector's (constant time in the token's length).
    bool acceptsToken(std::string_view token) const noexcept;
    // Attaches a client connection; false (with a PNC line) when one is
    // attached already.
    bool attachStream(ASIO::IOStream* stream, WSProtocol* protocol);
    // Detaches the connection when it is the attached one.
    void detachStream(const ASIO::IOStream* stream);

    // From the attached client.
    void onAudio(const Utils::Buffer& audio);
    void onMessage(std::string_view text);
    void resetAudio();
    // Call audio for the client; dropped while none is attached.
    void sendAudio(const Utils::Buffer& audio);

    // "/<call id>/<token>"
    std::string path() const;
    uint32_t callId() const noexcept { return m_callId; }
    const std::string& token() const noexcept { return m_token; }
    bool attached() const noexcept { return m_stream != nullptr; }
    bool stopped() const noexcept { return m_stopped; }
    WSRTPSender* sender() const noexcept { return m_sender.get(); }
    WSRTPReceiver* receiver() const noexcept { return m_receiver.get(); }

private:
    void postStatus(std::string_view status, std::string_view body = {}, bool withBody = false);

    const uint32_t m_callId;
    std::string m_token; // lower-case hex
    ASIO::IOStream* m_stream = nullptr;
    WSProtocol* m_protocol = nullptr;
    RefObj::Ptr<WSRTPSender> m_sender;
    RefObj::Ptr<WSRTPReceiver> m_receiver;
    bool m_stopped = false;
    [[no_unique_address]] ASIO::ThreadMark m_thread;
};

} // namespace Robo
