#pragma once
// OpenSSLEngine: the OpenSSL side of the TLS engine: the one-time start-up
// and the contexts. Only the SSL units include this header (it brings
// OpenSSL's).
//
// Thread: startUp once, under the engine's creation; the rest from any
// thread (each call builds its own objects).

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

class OpenSSLEngine
{
public:
    // Exports OPENSSL_CONF, SSL_CERT_DIR and SSL_CERT_FILE from the first
    // system default that exists when the environment has none (never
    // overwriting), loads the configuration modules and creates the "asio"
    // BIO method. Never fails: missing files are only logged.
    static void startUp();
    // Frees the BIO method.
    static void shutDown();

    // A client context: the default trusted roots, buffers released when
    // idle, no compression, no verification mode (the transport judges the
    // peer after the handshake). Raises Exception on failure.
    static SSL_CTX* newClientContext();
    // A server context with the oldest protocol (SSLEngine::Protocol), the
    // cipher list (empty: default), the PEM chain and key. Raises Exception
    // on failure; nothing is left allocated then.
    static SSL_CTX* newServerContext(int32_t protocol, const std::string& ciphers, const char* keyFile,
                                     const char* chainFile);

    // The oldest error of the thread's OpenSSL queue, removed from it, as
    // its code (low 32 bits) and text; the queue is then cleared. 0 and
    // "no error" when it was empty.
    static uint32_t takeError(std::string& text);
};
