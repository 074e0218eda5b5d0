/*
 * Drives an OpenSSL session for both roles: handshake steps, decryption, encryption, shutdown and
 * the check of the peer's certificate. onNewData repeats the handshake until it completes, and
 * handshakeCompleted then calls verifyCerificate. Reads go through decryptAndRead, which keeps the
 * unread part of a record in m_ahead when the caller's buffer is small. The OpenSSL error queue
 * belongs to the thread and is shared by its transports, so it is cleared before calls whose
 * result SSL_get_error interprets.
 */
#include "SSL/XSSLTransport.h"

#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "SSL/OpenSSLEngine.h"
#include "SSL/SSLEngine.h"
#include "Utils/functions.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace {

std::string fingerprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A missing certificate gives an empty string, so callers may pass a null pointer.
    if (certificate == nullptr || X509_digest(certificate, EVP_sha1(), digest, &length) != 1)
        return std::string();
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0x3F becomes "3F".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Gives an empty string when the subject has no common name, and cuts one longer than 255 bytes.
// The result serves logging and the SSLCertificate only; matchesHost works on the certificate
// itself.
std::string commonNameOf(X509* certificate)
{
    char name[256] = "";
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name) < 0)
        name[0] = 0;
    return name;
}

SSLCertificate toCertificate(X509* certificate, const std::string& commonName)
{
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the output buffer, which is then ours to free.
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) {
        LOG(Log::FLT, "i2d_X509 returned %i", length);
        return SSLCertificate();
    }
    LOG(Log::DBG, "Create SSLCertificate for %s (%i bytes length)", commonName.c_str(), length);
    SSLCertificate result(der, length, commonName);
    // SSLCertificate has made its own copy, so the OpenSSL buffer can go.
    OPENSSL_free(der);
    return result;
}

} // namespace

XSSLTransport::XSSLTransport(SSL_CTX* context, SSL* ssl, boost::asio::io_context& io, Protocols::IProtocol* upper,
                             const char* host)
    : SSLBIOTransport(io, upper, host), m_context(context), m_ssl(ssl)
{
}

XSSLTransport::~XSSLTransport()
{
    // Marks both directions as shut down without sending anything, so that SSL_free does not treat
    // the session as broken off and drop it from the session cache.
    SSL_set_shutdown(m_ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(m_ssl);
    SSL_CTX_free(m_context);
}

const char* XSSLTransport::protocolVersion() const
{
    return SSL_get_version(m_ssl);
}

void XSSLTransport::raiseSslError(const char* where, int result, int code)
{
    // Takes the queued OpenSSL error as text, so it must run before anything clears the queue.
    std::string text;
    OpenSSLEngine::takeError(text);
    Exception::raise("%s return %i[%u]. %s", where, result, unsigned(code), text.c_str());
}

void XSSLTransport::onNewData()
{
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        // This may raise when the peer is refused; the exception leaves through onNewData like a
        // handshake failure.
        handshakeCompleted(SSL_get_version(m_ssl));
        return;
    }
    const int code = SSL_get_error(m_ssl, result);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
        return; // more input needed
    raiseSslError("XSSLTransport::onNewData SSL_do_handshake", result, code);
}

bool XSSLTransport::hasPendingData()
{
    // Plaintext can wait in m_ahead or inside OpenSSL. Both must be asked, because neither needs
    // further ciphertext to be readable.
    return decryptedAhead() > 0 || SSL_pending(m_ssl) > 0;
}

int XSSLTransport::decryptAndRead(char* buffer, int length)
{
    if (length <= 0)
        return sslRead(buffer, length); // as the library answers it
    // Leftover plaintext is older than anything SSL_read would return, so it goes out first to
    // keep the byte order.
    if (decryptedAhead() > 0)
        return takeDecryptedAhead(buffer, length);
    if (uint32_t(length) >= kRecordPlaintext)
        return sslRead(buffer, length); // a whole record fits: no copy
    if (!m_ahead)
        m_ahead = std::make_unique<char[]>(kRecordPlaintext);
    // A small request still reads up to a whole record. If 1000 bytes arrive for a 100-byte
    // request, 100 are returned and 900 wait in m_ahead for later calls.
    const int n = sslRead(m_ahead.get(), int(kRecordPlaintext));
    if (n <= 0)
        return 0;
    m_aheadStart = 0;
    m_aheadEnd = uint32_t(n);
    return takeDecryptedAhead(buffer, length);
}

int XSSLTransport::takeDecryptedAhead(char* buffer, int length)
{
    const uint32_t n = std::min(uint32_t(length), decryptedAhead());
    memcpy(buffer, m_ahead.get() + m_aheadStart, n);
    m_aheadStart += n;
    // Once drained, both offsets return to 0, so the next call goes back to SSL_read.
    if (m_aheadStart == m_aheadEnd)
        m_aheadStart = m_aheadEnd = 0;
    return int(n);
}

int XSSLTransport::sslRead(char* buffer, int length)
{
    // After the peer's close_notify no more plaintext can come, and returning early avoids posting
    // a second close.
    if (m_peerClosed)
        return 0;
    ERR_clear_error();
    const int n = SSL_read(m_ssl, buffer, length);
    if (n > 0)
        return n;
    const int code = SSL_get_error(m_ssl, n);
    switch (code) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        // Zero means nothing to deliver at present, not the end of the stream; the end is
        // signalled by the posted close.
        return 0;
    case SSL_ERROR_ZERO_RETURN:
        // The peer's close_notify: an orderly end. Answer it and close.
        LOG(Log::DBG, "XSSLTransport[%p] - close_notify received", this);
        m_peerClosed = true;
        postClose(true);
        return 0;
    default: {
        std::string where;
        Utils::appendFormat(where, "XSSLTransport[%p]::decryptAndRead SSL_read", static_cast<void*>(this));
        raiseSslError(where.c_str(), n, code);
    }
    }
}

void XSSLTransport::encryptAndSend(const char* data, int length)
{
    ERR_clear_error();
    // SSL_write may accept only part of the data, so the loop continues with the rest.
    while (length > 0) {
        const int n = SSL_write(m_ssl, data, length);
        // No retry happens here: even a want-read or want-write result drops the remaining bytes
        // and closes the lower stream. The caller gets no exception.
        if (n <= 0) {
            LOG(Log::FLT, "XSSLTransport[%p]::encryptAndSend() - SSL_write return %i, but expected %i, close the stream",
                this, n, length);
            ERR_clear_error();
            if (const boost::shared_ptr<ASIO::IOStream>& lowerStream = lower())
                lowerStream->postClose(true);
            return;
        }
        data += n;
        length -= n;
    }
}

void XSSLTransport::sslClose()
{
    // A shutdown during the handshake is refused by OpenSSL; there is then
    // no session to end.
    if (!SSL_is_init_finished(m_ssl))
        return;
    ERR_clear_error();
    // The result is only logged. A 0 means that our close_notify went out and the peer's has not
    // come; the close does not wait for it.
    const int result = SSL_shutdown(m_ssl);
    LOG(Log::DBG, "XSSLTransport[%p]::close() - shutdown SSL %i ...", this, result);
    ERR_clear_error();
}

int32_t XSSLTransport::statusForVerifyResult(long result)
{
    switch (result) {
    case X509_V_OK:
        return SSLCertificate::Status::kValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return SSLCertificate::Status::kRootNotFound;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return SSLCertificate::Status::kExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return SSLCertificate::Status::kSelfSigned;
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return SSLCertificate::Status::kUntrustedRoot;
    // Other results share the general failure, for example a certificate that is not yet valid.
    default:
        return SSLCertificate::Status::kFailed;
    }
}

bool XSSLTransport::matchesHost(X509* certificate, const std::string& host)
{
    std::string name = host;
    // An IPv6 host from a URL is bracketed, while the address functions want it bare: "[::1]"
    // becomes "::1".
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (name.empty())
        return false;
    unsigned char address[16];
    if (inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1)
        return X509_check_ip_asc(certificate, name.c_str(), 0) == 1;
    // The flag allows a wildcard only as a whole label: "*.example.com" can match,
    // "w*.example.com" cannot.
    return X509_check_host(certificate, name.data(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) ==
           1;
}

bool XSSLTransport::verifyCerificate()
{
    X509* peer = SSL_get1_peer_certificate(m_ssl);
    // This test is needed before the verify result, because OpenSSL also reports X509_V_OK when
    // the peer presented no certificate.
    if (peer == nullptr) {
        LOG(Log::FLT, "XSSLTransport[%p]::verifyCerificate - can't get peer certificate", this);
        return false;
    }
    const std::string commonName = commonNameOf(peer);
    const long result = SSL_get_verify_result(m_ssl);
    if (result != X509_V_OK) {
        LOG(Log::WRN, "XSSLTransport[%p]::verifyCerificate failed. verify_result: %i (%s)", this, int(result),
            X509_verify_cert_error_string(result));
        // The chain result is settled first, so the name is compared only when the chain verified.
        // judgeBadCertificate takes over the reference to peer.
        return judgeBadCertificate(peer, commonName, statusForVerifyResult(result));
    }
    LOG(Log::DBG, "XSSLTransport[%p] SSL Certificate accepted for '%s'", this, m_hostName.c_str());
    if (matchesHost(peer, m_hostName)) {
        X509_free(peer);
        return true;
    }
    LOG(Log::WRN, "XSSLTransport[%p]::verifyCerificate CN pattern missmatch [%s] vs [%s].", this, commonName.c_str(),
        m_hostName.c_str());
    return judgeBadCertificate(peer, commonName, SSLCertificate::Status::kNameMismatch);
}

// Releases peer and lets the certificate manager decide; its answer becomes the result of
// verifyCerificate, so true lets the connection go on.
bool XSSLTransport::judgeBadCertificate(X509* peer, const std::string& commonName, int32_t status)
{
    const SSLCertificate certificate = toCertificate(peer, commonName);
    X509_free(peer);
    return SSLEngine::instance().certificateManager().checkBadCertificate(
        certificate, SSLCertificate::Status(status, m_hostName));
}

std::string XSSLTransport::getLocalFingerprint()
{
    ASSERT_ON(getIOContext());
    // SSL_get_certificate lends its pointer without adding a reference, so it must not be freed
    // here.
    return fingerprint(SSL_get_certificate(m_ssl));
}

std::string XSSLTransport::getPeerFingerprint()
{
    ASSERT_ON(getIOContext());
    X509* peer = SSL_get1_peer_certificate(m_ssl);
    std::string result = fingerprint(peer);
    // SSL_get1_peer_certificate did add a reference, which is returned here; X509_free ignores
    // null.
    X509_free(peer);
    return result;
}
