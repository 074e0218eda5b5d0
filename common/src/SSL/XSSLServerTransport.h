#pragma once
// XSSLServerTransport: the server role of a TLS transport: waits for the
// client's hello when the lower stream connects; asks for no client
// certificate, so no peer check follows the handshake.
//
// Thread: the loop thread of the stack. Ownership: as ASIO::IOTransport.
// Made by SSLEngine::createServerTransport only.

#include "SSL/XSSLTransport.h"

class XSSLServerTransport : public XSSLTransport
{
public:
    XSSLServerTransport(SSL_CTX* context, SSL* ssl, boost::asio::io_context& io, Protocols::IProtocol* upper);

    using XSSLTransport::onConnected;
    void onConnected(ASIO::IOStream* lower) override;

protected:
    bool verifiesPeer() const override { return false; }
};
