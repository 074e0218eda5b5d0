/*
 * Puts the SSL object into the server role once the lower stream connects, leaving the handshake
 * itself to XSSLTransport::onNewData as client bytes arrive.
 */
#include "SSL/XSSLServerTransport.h"

#include "ASIO/ThreadCheck.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

XSSLServerTransport::XSSLServerTransport(SSL_CTX* context, SSL* ssl, boost::asio::io_context& io,
                                         Protocols::IProtocol* upper)
    : XSSLTransport(context, ssl, io, upper, nullptr)
{
}

void XSSLServerTransport::onConnected(ASIO::IOStream* lower)
{
    ASSERT_ON(lower->getIOContext());
    XSSLTransport::onConnected(lower);
    // The later SSL_do_handshake calls rely on this role having been set.
    SSL_set_accept_state(ssl());
    ERR_clear_error();
    SSL_accept(ssl()); // waits for the ClientHello; failures show in the next handshake step
    ERR_clear_error();
}
