#include "ASIO/HTTPTransports.h"

#include "ASIO/HTTPProxyTransport.h"
#include "ASIO/ThreadCheck.h"

#include "SSL/SSLEngine.h"
#include "SSL/XSSLClientTransport.h"

namespace ASIO {

Protocols::IProtocol* createTLSClientTransport(boost::asio::io_context& io, Protocols::IProtocol* upper,
                                               const std::string& host, bool sendServerName)
{
    ASSERT_ON(io);
    // Without the server name the certificate is checked against no name:
    // it is then accepted only as the certificate manager decides.
    return SSLEngine::instance().createClientTransport(io, upper, sendServerName ? host.c_str() : nullptr);
}

Protocols::IProtocol* createProxyTunnel(boost::asio::io_context& io, Protocols::IProtocol* upper,
                                        const std::string& host, uint32_t port)
{
    ASSERT_ON(io);
    auto* tunnel = new HTTPProxyTransport(io, upper);
    tunnel->targetHost = host;
    tunnel->targetPort = port;
    return tunnel;
}

} // namespace ASIO
