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
    // overwriting), loads the configuration modules (once: the library does
    // not load them again) and creates the "asio" BIO method. Never fails:
    // missing files are only logged.
    static void startUp();
    // Frees the BIO method and the trusted roots.
    static void shutDown();

    // A client context: the default trusted roots, buffers released when
    // idle, no compression, no verification mode (the transport judges the
    // peer after the handshake). The roots are read once and shared by all
    // client contexts, and read again when SSL_CERT_FILE or SSL_CERT_DIR
    // names another place or the file changes. Raises Exception on failure.
    static SSL_CTX* newClientContext();
    // Does what the first client connection of a process (and of a thread)
    // pays beyond the others: reads the trusted roots, makes a client context
    // and a ClientHello and drops them. Failures are only logged.
    static void prepareClients() noexcept;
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
