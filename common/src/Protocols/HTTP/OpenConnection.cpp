/*
 * Opens a client connection to a URL's host and port. For a secure URL the caller's protocol is
 * first wrapped in a TLS transport, and the connection then talks to that transport instead.
 */
#include "Protocols/HTTP/OpenConnection.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/HTTPTransports.h"
#include "ASIO/ThreadCheck.h"
#include "Protocols/HTTP/URL.h"

#include <boost/make_shared.hpp>

namespace Protocols::HTTP {

boost::shared_ptr<ASIO::ClientConnection> openConnection(const URL& url, boost::asio::io_context& io,
                                                         IProtocol* upper, unsigned ioTimeoutSec)
{
    ASSERT_ON(io);
    const std::string host = url.host().toString();
    IProtocol* protocol = url.isSecure() ? ASIO::createTLSClientTransport(io, upper, host, true) : upper;
    auto connection = boost::make_shared<ASIO::ClientConnection>(io, protocol, "ClientConnection");
    if (ioTimeoutSec != 0)
        connection->setIOTimeOut(ioTimeoutSec, 4);
    // Connecting starts last, once the protocol and time-out are in place.
    connection->connectAnyAddress(host, url.port(), 0);
    return connection;
}

} // namespace Protocols::HTTP
