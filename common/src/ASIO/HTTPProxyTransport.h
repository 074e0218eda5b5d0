#pragma once
// ASIO::HTTPProxyTransport: opens a TCP tunnel through an HTTP proxy with the
// CONNECT method and then gets out of the way.
//
// It sits between a TCP client connection to the proxy and the protocol that
// wants to reach the real server (a TLS transport, or a plain protocol):
//
//   auto* tunnel = new ASIO::HTTPProxyTransport(io, upper);
//   tunnel->targetHost = "service.example.org";
//   tunnel->targetPort = 443;
//   auto tcp = boost::make_shared<ASIO::ClientConnection>(io, tunnel, "ClientConnection");
//   tcp->connect(proxyHost, proxyPort, 10);
//
// Once the TCP connection is up it sends
//   "CONNECT host:port HTTP/1.1\r\nHost: host:port\r\n\r\n"
// (no credentials, no other header), collects the proxy's reply header in a
// 4096-byte buffer and, on status 200, gives the bytes that followed the
// header back to the TCP stream, moves the upper protocol straight onto the
// TCP stream and releases itself: from then on the upper protocol talks to
// the server over the bare TCP connection, and reads the returned bytes
// first. The upper protocol is never told that this transport connected.
//
// The target is written into the request line and the Host header only when
// it is a plain host name, a dotted address or a bracketed IPv6 literal and
// the port is 1 to 65535; anything else (control bytes, spaces, "@", "/"...)
// fails the connection with a CONNECT error before a byte is sent.
//
// Failures before the hand-over reach the upper protocol as onError with this
// transport as the stream, then onConnectionClosed:
//   another status:   READ, -1, "HTTP Proxy decline connection to [host:port]
//                     with status N, reason: text"
//   reply too large:  READ, -1, "HTTP Proxy response too large[N]:\r\n..."
//   bad status line:  READ, -1, the response parser's text
//   bad target:       CONNECT, -1, "HTTPProxyTransport - invalid target ..."
//   socket errors:    as the TCP connection reports them.
//
// Thread: the loop thread of the TCP connection; no lock.
// Ownership: the TCP connection owns the transport as its protocol until the
// hand-over, which is posted to the loop holding shared references to both;
// the transport is destroyed when that step ends.

#include "ASIO/IOTransport.h"
#include "Utils/Buffer.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ASIO {

class HTTPProxyTransport : public IOTransport
{
public:
    // The reply header must fit into this many bytes.
    static constexpr uint32_t kReplyBufferSize = 4096;

    HTTPProxyTransport(boost::asio::io_context& ioContext, Protocols::IProtocol* upper);
    ~HTTPProxyTransport() override;

    // The upper protocol never sees this transport connected, so it has no
    // business reading or writing through it: both raise Exception
    // ("HTTPProxyTransport::requestData() - not allowed", "...sendBuffer()
    // - not allowed"); sendBuffer releases the buffer first.
    void requestData(char* buffer, uint32_t length) override;
    void sendBuffer(Utils::IBuffer* buffer) override;

    // The TCP connection to the proxy is up: sends the CONNECT request and
    // reads the reply into the reply buffer.
    void onConnected(IOStream* lower) override;
    // Collects the reply; on 200 posts the hand-over and stops reading.
    // Raises Exception for any other reply (see above).
    bool onDataReceived(IOStream* lower, char*& buffer, size_t& length) override;

    // The hand-over, run from the loop after the read that found the reply:
    // the upper protocol moves onto tcp, the transport releases itself and
    // the upper protocol's onConnected runs with tcp. Only a trace line when
    // either was closed in between.
    static void completeProxyConnection(const boost::shared_ptr<IOStream>& tcp,
                                        const boost::shared_ptr<HTTPProxyTransport>& transport);

    // True for a target that may go into the CONNECT line (see above).
    [[nodiscard]] static bool isValidTarget(const std::string& host, uint32_t port) noexcept;

    // The server to reach through the proxy; set by the owner right after
    // construction, before the TCP connection starts.
    std::string targetHost;
    uint32_t targetPort = 0;

private:
    // The proxy's reply so far (size = bytes received).
    Utils::Buffer m_replyBuffer;

    void onReplyHeader(IOStream* lower, uint32_t headerLength);
};

} // namespace ASIO
