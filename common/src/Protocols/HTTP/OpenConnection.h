#pragma once
// Protocols::HTTP::openConnection: a client connection to the server of a
// URL, with TLS under the protocol for the secure schemes (https, wss).
//
//   auto c = Protocols::HTTP::openConnection(url, io, protocol, 20);
//
// The connection is already resolving when it is returned; the protocol
// (through the TLS transport for secure schemes) hears of the outcome:
// onConnected, or an error report followed by onConnectionClosed. Every
// resolved address is tried in turn. The URL's host is the TLS server name
// and the name the certificate is checked against.
//
// Errors: Exception from the TLS engine when TLS cannot be set up (the
// protocol is then not owned by anything: the caller keeps it).
//
// Thread: the loop of io.

#include "ASIO/Fwd.h"

#include <boost/shared_ptr.hpp>

namespace ASIO {
class ClientConnection;
} // namespace ASIO

namespace Protocols {
class IProtocol;
} // namespace Protocols

namespace Protocols::HTTP {

class URL;

// ioTimeoutSec: the connection's I/O time-out (4 checks a period); 0 none.
boost::shared_ptr<ASIO::ClientConnection> openConnection(const URL& url, boost::asio::io_context& io,
                                                         IProtocol* upper, unsigned ioTimeoutSec);

} // namespace Protocols::HTTP
