/*
 * Starts the client side of the handshake as soon as the lower stream connects. Later steps run in
 * XSSLTransport::onNewData as the server's answers arrive.
 */
#include "SSL/XSSLClientTransport.h"

#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>

namespace {

// Server-name indication carries DNS names only, never address literals
// (RFC 6066, section 3).
bool isAddressLiteral(const std::string& host)
{
    unsigned char address[16];
    return host.find(':') != std::string::npos || host.find('[') != std::string::npos ||
           inet_pton(AF_INET, host.c_str(), address) == 1;
}

} // namespace

XSSLClientTransport::XSSLClientTransport(SSL_CTX* context, SSL* ssl, boost::asio::io_context& io,
                                         Protocols::IProtocol* upper, const char* host)
    : XSSLTransport(context, ssl, io, upper, host)
{
}

void XSSLClientTransport::onConnected(ASIO::IOStream* lower)
{
    ASSERT_ON(lower->getIOContext());
    XSSLTransport::onConnected(lower);
    if (!m_hostName.empty() && !isAddressLiteral(m_hostName)) {
        LOG(Log::DG2, "XSSLTransport[%p]::onConnected() set SNI to [%s]", this, m_hostName.c_str());
        // The name travels in the ClientHello, so it has to be set before SSL_connect.
        SSL_set_tlsext_host_name(ssl(), m_hostName.c_str());
    }
    ERR_clear_error();
    const int result = SSL_connect(ssl());
    if (result == 1)
        return;
    const int code = SSL_get_error(ssl(), result);
    // Wanting input is the normal outcome here, since the server has not answered yet; other codes
    // raise.
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
        raiseSslError("XSSLTransport::onConnected SSL_connect", result, code);
}
