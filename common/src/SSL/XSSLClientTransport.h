#pragma once
// XSSLClientTransport: the client role of a TLS transport. When the lower
// stream connects it names the server (SNI) and sends the ClientHello; after
// the handshake the server's certificate is checked against the host name
// before the upper protocol hears of the connection.
//
// Thread: the loop thread of the stack. Ownership: as ASIO::IOTransport.
// Made by SSLEngine::createClientTransport only.

#include "SSL/XSSLTransport.h"

class XSSLClientTransport : public XSSLTransport
{
public:
    XSSLClientTransport(SSL_CTX* context, SSL* ssl, boost::asio::io_context& io, Protocols::IProtocol* upper,
                        const char* host);

    using XSSLTransport::onConnected;
    // Starts the handshake. Raises Exception when OpenSSL fails at once.
    void onConnected(ASIO::IOStream* lower) override;

protected:
    bool verifiesPeer() const override { return true; }
};
