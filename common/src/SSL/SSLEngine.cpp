#include "SSL/SSLEngine.h"

#include "Log/Log.h"
#include "SSL/BIOTransport.h"
#include "SSL/OpenSSLEngine.h"
#include "SSL/XSSLClientTransport.h"
#include "SSL/XSSLServerTransport.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Frees what a failed factory made before raising.
struct Parts
{
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    ~Parts()
    {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
};

[[noreturn]] void raiseFailure(const char* role, const char* call)
{
    std::string text;
    const uint32_t code = OpenSSLEngine::takeError(text);
    Exception::raise("Can't create OpenSSL %s transport. %s failed[%u]: %s", role, call, code, text.c_str());
}

// SSL_new and BIO_new for the context in parts; the BIO is returned, the
// SSL object stays in parts until the transport takes it.
BIO* newSslAndBio(Parts& parts, const char* role)
{
    parts.ssl = SSL_new(parts.context);
    if (parts.ssl == nullptr)
        raiseFailure(role, "SSL_new");
    BIO* bio = SSLBIO::newBio(nullptr);
    if (bio == nullptr)
        raiseFailure(role, "BIO_new");
    return bio;
}

// Hands the BIO to the SSL object once the transport exists.
template <class Transport>
Transport* bind(Transport* transport, SSL* ssl, BIO* bio)
{
    BIO_set_data(bio, static_cast<SSLBIOTransport*>(transport));
    SSL_set_bio(ssl, bio, bio);
    return transport;
}

} // namespace

SSLEngine& SSLEngine::instance()
{
    // Created on first use, destroyed at exit after everything that static
    // initialisation made later; C++ guarantees one creation across threads.
    static SSLEngine engine;
    return engine;
}

SSLEngine::SSLEngine()
{
    OpenSSLEngine::startUp();
}

SSLEngine::~SSLEngine()
{
    OpenSSLEngine::shutDown();
}

XSSLClientTransport* SSLEngine::createClientTransport(boost::asio::io_context& io, Protocols::IProtocol* upper,
                                                      const char* host)
{
    Parts parts;
    parts.context = OpenSSLEngine::newClientContext();
    BIO* bio = newSslAndBio(parts, "Client");
    std::unique_ptr<BIO, decltype(&BIO_free)> bioGuard(bio, &BIO_free);
    auto* transport = new XSSLClientTransport(parts.context, parts.ssl, io, upper, host);
    parts.context = nullptr; // the transport owns them now
    SSL* ssl = std::exchange(parts.ssl, nullptr);
    return bind(transport, ssl, bioGuard.release());
}

void SSLEngine::prepareClients() noexcept
{
    OpenSSLEngine::prepareClients();
}

XSSLServerTransport* SSLEngine::createServerTransport(boost::asio::io_context& io, const char* keyFile,
                                                      const char* chainFile, Protocols::IProtocol* upper)
{
    Parts parts;
    parts.context = OpenSSLEngine::newServerContext(m_protocol, m_ciphers, keyFile, chainFile);
    BIO* bio = newSslAndBio(parts, "Server");
    std::unique_ptr<BIO, decltype(&BIO_free)> bioGuard(bio, &BIO_free);
    SSL_set_verify(parts.ssl, SSL_VERIFY_NONE, nullptr); // no client certificates are asked for
    auto* transport = new XSSLServerTransport(parts.context, parts.ssl, io, upper);
    parts.context = nullptr;
    SSL* ssl = std::exchange(parts.ssl, nullptr);
    return bind(transport, ssl, bioGuard.release());
}

void SSLEngine::setProtocol(const char* name)
{
    static const char* const names[] = {"SSLv2", "SSLv3", "TLSv1.0", "TLSv1.1", "TLSv1.2"};
    for (int32_t i = 0; i < 5; ++i) {
        if (name != nullptr && strcmp(name, names[i]) == 0) {
            m_protocol = i + 1;
            return;
        }
    }
    Exception::raise("Unsuported SSL protocol '%s'. Use one of SSLv2, SSLv3, TLSv1.0, TLSv1.1 or TLSv1.2",
                     name ? name : "");
}

void SSLEngine::setCiphers(const char* list)
{
    m_ciphers = list ? list : "";
}
