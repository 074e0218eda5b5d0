#pragma once
// XSSLTransport: the OpenSSL half of a TLS transport: handshake steps,
// decryption and encryption through the "asio" BIO, the TLS close, and the
// check of the server's certificate after the handshake (chain result, then
// the host name with the standard rules of OpenSSL's X509_check_host or, for
// an address literal, X509_check_ip_asc). A failing certificate is judged by
// the engine's certificate manager.
//
// Reads smaller than a TLS record are served from a record's worth of
// plaintext decrypted ahead into a buffer of the transport's own: the TLS
// library is then called once per record instead of once per read (a packet
// reader asks for a 16-byte header, then the body). Reads of a record's size
// or more are decrypted straight into the reader's buffer. Bytes decrypted
// ahead count as pending data, so that they are delivered before any later
// input and before the close_notify behind them.
//
// Thread: the loop thread of the stack; no lock.
// Ownership: owns its SSL object (which owns the BIO) and, when given one,
// its context; both are freed with the transport.

#include "SSL/SSLBIOTransport.h"

#include <cstdint>
#include <memory>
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
    // The most plaintext one TLS record carries: the size of the buffer that
    // small reads are served from.
    static constexpr uint32_t kRecordPlaintext = 16384;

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
    // One SSL_read into buffer: the count, or 0 when more input is needed or
    // the peer's close_notify came (the close is then posted).
    int sslRead(char* buffer, int length);
    // Copies up to length bytes decrypted ahead to buffer; the count.
    int takeDecryptedAhead(char* buffer, int length);
    uint32_t decryptedAhead() const noexcept { return m_aheadEnd - m_aheadStart; }

    SSL_CTX* m_context;
    SSL* m_ssl;
    bool m_peerClosed = false;
    // Plaintext decrypted ahead (made on the first small read): the bytes
    // from m_aheadStart to m_aheadEnd are still to be handed out.
    std::unique_ptr<char[]> m_ahead;
    uint32_t m_aheadStart = 0;
    uint32_t m_aheadEnd = 0;
};
