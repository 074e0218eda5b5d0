#pragma once
// The stacked transports an HTTP client puts under its protocol: TLS for the
// secure schemes and the CONNECT tunnel through an HTTP proxy. Both return a
// protocol to attach to a ClientConnection (directly, or the TLS transport
// as the tunnel's upper protocol); the stream below then owns it.
//
// Thread: the loop of io.

#include "ASIO/Fwd.h"

#include <cstdint>
#include <string>

namespace Protocols {
class IProtocol;
} // namespace Protocols

namespace ASIO {

// A TLS client transport carrying upper. With sendServerName the host is
// sent as the TLS server name and the certificate is checked against it;
// without, no name is sent and a certificate is accepted only when the
// certificate manager says so. Raises Exception when TLS cannot be set up.
Protocols::IProtocol* createTLSClientTransport(boost::asio::io_context& io, Protocols::IProtocol* upper,
                                               const std::string& host, bool sendServerName);

// A tunnel through an HTTP proxy to host:port, carrying upper. The returned
// transport is the protocol of the connection to the proxy.
Protocols::IProtocol* createProxyTunnel(boost::asio::io_context& io, Protocols::IProtocol* upper,
                                        const std::string& host, uint32_t port);

} // namespace ASIO
