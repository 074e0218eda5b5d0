#pragma once
// XSSLTransport: the OpenSSL half of a TLS transport: handshake steps,
// decryption and encryption through the "asio" BIO, the TLS close, and the
// check of the server's certificate after the handshake (chain result, then
// the host name with the standard rules of OpenSSL's X509_check_host or, for
// an address literal, X509_check_ip_asc). A failing certificate is judged by
// the engine's certificate manager.
//
// Thread: the loop thread of the stack; no lock.
// Ownership: owns its SSL object (which owns the BIO) and, when given one,
// its context; both are freed with the transport.

#include "SSL/SSLBIOTransport.h"

#include <string>

// OpenSSL's types, declared here so that this header need not include OpenSSL.
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

class XSSLTransport : public SSLBIOTransport
{
public:
    // context: owned when not null; ssl: owned.
    XSSLTransport(SSL_CTX* context, SSL* ssl, boost::asio::io_context& io, Protocols::IProtocol* upper,
                  const char* host);
    ~XSSLTransport() override;

    std::string getLocalFingerprint() override;
    std::string getPeerFingerprint() override;

    // The protocol version once the handshake is done ("TLSv1.3").
    const char* protocolVersion() const;

    // Maps an X509_V_ERR_* verification result to SSLCertificate::Status code.
    static int32_t statusForVerifyResult(long result);
    // Whether certificate names the host (DNS name, wildcards only as a
    // whole left-most label) or, for an address literal, its address.
    static bool matchesHost(X509* certificate, const std::string& host);

protected:
    void onNewData() override;
    bool hasPendingData() override;
    int decryptAndRead(char* buffer, int length) override;
    void encryptAndSend(const char* data, int length) override;
    bool verifyCerificate() override;
    void sslClose() override;

    SSL* ssl() const noexcept { return m_ssl; }
    // Raises Exception "<where> return <result>[<code>]. <text>" for the
    // failed OpenSSL call.
    [[noreturn]] void raiseSslError(const char* where, int result, int code);

private:
    bool judgeBadCertificate(X509* peer, const std::string& commonName, int32_t status);

    SSL_CTX* m_context;
    SSL* m_ssl;
    bool m_peerClosed = false;
};
