#pragma once
// SSLEngine: the process-wide entry to OpenSSL. The first instance() call
// prepares OpenSSL once (configuration file and trusted-certificate
// locations, taken from or exported to the environment) and creates the
// "asio" BIO method through which every TLS transport moves its ciphertext.
// The engine owns the certificate manager and builds TLS transports, each
// with an OpenSSL context of its own.
//
//   XSSLClientTransport* tls = SSLEngine::instance().createClientTransport(io, protocol, "host.example");
//   auto tcp = boost::make_shared<ASIO::Connection>(io, tls, "Connection");
//
// Thread: instance() from any thread (the first call comes from main before
// other threads exist); the factories from the loop thread that will run the
// transport; the setters at start-up only.
// Ownership: one engine per process, destroyed at process exit.

#include "ASIO/Fwd.h"
#include "SSL/CertificateManager.h"

#include <cstdint>
#include <string>

namespace Protocols {
class IProtocol;
} // namespace Protocols

class XSSLClientTransport;
class XSSLServerTransport;

class SSLEngine
{
public:
    // Oldest protocol version server contexts accept.
    enum Protocol : int32_t { SSLv2 = 1, SSLv3 = 2, TLSv1_0 = 3, TLSv1_1 = 4, TLSv1_2 = 5 };

    // The engine; the first call creates it and prepares OpenSSL.
    static SSLEngine& instance();
    ~SSLEngine();
    SSLEngine(const SSLEngine&) = delete;
    SSLEngine& operator=(const SSLEngine&) = delete;

    // A TLS client transport for upper (the protocol that will sit on it),
    // verifying the server against host (the URL's host name or address
    // literal; also sent as server-name indication). The caller attaches the
    // returned transport as the protocol of a lower stream, which then owns
    // it. Raises Exception when OpenSSL cannot make the objects; nothing is
    // left behind then.
    XSSLClientTransport* createClientTransport(boost::asio::io_context& io, Protocols::IProtocol* upper,
                                               const char* host);
    // Readies the first client connection so that it costs what later ones
    // do (the trusted roots read, the library's algorithms looked up, the
    // calling thread's random generator seeded). Call it on the loop thread
    // that will run the client transports, off the start-up path; never
    // raises.
    void prepareClients() noexcept;
    // A TLS server transport presenting the PEM chain and key. Raises
    // Exception when the context, the certificate or the key cannot be set up.
    XSSLServerTransport* createServerTransport(boost::asio::io_context& io, const char* keyFile,
                                               const char* chainFile, Protocols::IProtocol* upper);

    // "SSLv2", "SSLv3", "TLSv1.0", "TLSv1.1" or "TLSv1.2" (exact case) as the
    // oldest version server contexts accept; any other name raises Exception
    // and keeps the setting.
    void setProtocol(const char* name);
    // An OpenSSL cipher list for server contexts; empty: OpenSSL's default.
    void setCiphers(const char* list);
    int32_t protocol() const noexcept { return m_protocol; }
    const std::string& ciphers() const noexcept { return m_ciphers; }

    // Where main installs the application's listener.
    SSLCertificateManager& certificateManager() noexcept { return m_certificateManager; }

private:
    SSLEngine();

    int32_t m_protocol = TLSv1_1;
    std::string m_ciphers;
    SSLCertificateManager m_certificateManager;
};
