#include "SSL/OpenSSLEngine.h"

#include "Exception.h"
#include "Log/Log.h"
#include "SSL/BIOTransport.h"
#include "SSL/SSLEngine.h"

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

// One environment variable that tells OpenSSL where something is, with the
// system places to look when it is not set and the log texts for each case.
struct Location
{
    const char* variable;
    const char* candidates[3];
    const char* what; // in "Found OpenSSL <what> at [...]"
    const char* missingText;
};

const Location kLocations[] = {
    {"OPENSSL_CONF",
     {"/etc/ssl/openssl.cnf", "/usr/lib/ssl/openssl.cnf", "/etc/pki/tls/openssl.cnf"},
     "configuration file",
     "openssl.cnf not found, maybe you need specify path to your openssl.cnf in OPENSSL_CONF environment variable"},
    {"SSL_CERT_DIR",
     {"/etc/ssl/certs", "/usr/lib/ssl/certs", "/etc/pki/tls/certs"},
     "certificate folder",
     "OpenSSL certificates folder not found, maybe you need specify path to your certificate folders in "
     "SSL_CERT_DIR environment variable"},
    {"SSL_CERT_FILE",
     {"/etc/ssl/cert.pem", "/usr/lib/ssl/cert.pem", "/etc/pki/tls/cert.pem"},
     "certificate file",
     "OpenSSL certificates file not found, maybe you need specify path to your certificate file (cert.pem) in "
     "SSL_CERT_FILE environment variable"},
};

// The contexts read these variables (SSL_CTX_set_default_verify_paths); a
// value the environment already has is never replaced.
void exportLocation(const Location& location)
{
    if (const char* value = getenv(location.variable)) {
        LOG(Log::INF, "Use %s environment variable [%s]", location.variable, value);
        return;
    }
    for (const char* path : location.candidates) {
        struct stat info;
        if (stat(path, &info) == 0) {
            LOG(Log::INF, "Found OpenSSL %s at [%s]", location.what, path);
            setenv(location.variable, path, 0);
            return;
        }
    }
    LOG(Log::WRN, "%s", location.missingText);
}

[[noreturn]] void raiseServerSetup(SSL_CTX* context, const std::string& prefix, const char* call)
{
    std::string text;
    const uint32_t code = OpenSSLEngine::takeError(text);
    SSL_CTX_free(context);
    Exception::raise("%s %s failed[%u]: %s", prefix.c_str(), call, code, text.c_str());
}

int minimumVersion(int32_t protocol)
{
    switch (protocol) {
    case SSLEngine::SSLv2:
    case SSLEngine::SSLv3:
        return SSL3_VERSION;
    case SSLEngine::TLSv1_0:
        return TLS1_VERSION;
    case SSLEngine::TLSv1_1:
        return TLS1_1_VERSION;
    default:
        return TLS1_2_VERSION;
    }
}

// The trusted roots of client contexts, read from the default locations
// (SSL_CERT_FILE, SSL_CERT_DIR) into one store that every client context
// shares: reading and parsing the system's bundle takes tens of milliseconds,
// which each connection used to pay. The store is read again when a location
// changes or the file is replaced or rewritten, so that new roots still take
// effect on the next connection.
class TrustStore
{
public:
    // The store for the current locations, with a reference for the caller;
    // null when OpenSSL cannot make one.
    X509_STORE* current()
    {
        const std::string key = locationKey();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_store == nullptr || key != m_key) {
            X509_STORE* store = X509_STORE_new();
            if (store == nullptr)
                return nullptr;
            X509_STORE_set_default_paths(store);
            ERR_clear_error(); // a missing default location is not an error here
            X509_STORE_free(m_store);
            m_store = store;
            m_key = key;
        }
        X509_STORE_up_ref(m_store);
        return m_store;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        X509_STORE_free(m_store);
        m_store = nullptr;
        m_key.clear();
    }

private:
    // The locations as OpenSSL will read them, with the file's identity,
    // size and time of change.
    static std::string locationKey()
    {
        const char* file = getenv(X509_get_default_cert_file_env());
        const char* dir = getenv(X509_get_default_cert_dir_env());
        std::string key = file ? file : X509_get_default_cert_file();
        key += '\n';
        key += dir ? dir : X509_get_default_cert_dir();
        struct stat info;
        if (stat(file ? file : X509_get_default_cert_file(), &info) == 0) {
            key += '\n' + std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + ':' +
                   std::to_string(info.st_size) + ':' + std::to_string(info.st_mtim.tv_sec) + '.' +
                   std::to_string(info.st_mtim.tv_nsec);
        }
        return key;
    }

    std::mutex m_mutex;
    X509_STORE* m_store = nullptr;
    std::string m_key;
};

// Never destroyed: the engine's shutdown, which empties it, may run after
// the static objects made later than the engine are gone.
TrustStore& trustStore()
{
    static TrustStore* const store = new TrustStore;
    return *store;
}

} // namespace

void OpenSSLEngine::startUp()
{
    for (const Location& location : kLocations)
        exportLocation(location);
    if (CONF_modules_load_file(nullptr, nullptr, 0) <= 0) {
        LOG(Log::PNC, "Fail init OpenSSL");
        ERR_clear_error();
    }
    // The configuration is loaded: without this the library would read it
    // once more when the first TLS context is made.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    SSLBIO::createMethod();
}

void OpenSSLEngine::shutDown()
{
    trustStore().clear();
    SSLBIO::freeMethod();
}

void OpenSSLEngine::prepareClients() noexcept
{
    SSL_CTX* context = nullptr;
    try {
        context = newClientContext();
    } catch (const std::exception& e) {
        LOG(Log::WRN, "OpenSSL client preparation failed: %s", e.what());
        return;
    }
    // A ClientHello into memory: the key share, the cipher and digest
    // look-ups and this thread's random generator, as a connection needs them.
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (ssl != nullptr && in != nullptr && out != nullptr) {
        SSL_set_bio(ssl, in, out);
        in = out = nullptr;
        SSL_set_connect_state(ssl);
        (void)SSL_do_handshake(ssl); // waits for a server hello that never comes
    }
    BIO_free(in);
    BIO_free(out);
    SSL_free(ssl);
    SSL_CTX_free(context);
    ERR_clear_error();
}

uint32_t OpenSSLEngine::takeError(std::string& text)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        text = "no error";
        return 0;
    }
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
    return uint32_t(code);
}

SSL_CTX* OpenSSLEngine::newClientContext()
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        std::string text;
        const uint32_t code = takeError(text);
        Exception::raise("Can't create OpenSSL Client transport. SSL_CTX_new failed[%u]: %s", code, text.c_str());
    }
    if (X509_STORE* roots = trustStore().current())
        SSL_CTX_set_cert_store(context, roots); // the context takes the reference
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);
    return context;
}

SSL_CTX* OpenSSLEngine::newServerContext(int32_t protocol, const std::string& ciphers, const char* keyFile,
                                         const char* chainFile)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        std::string text;
        const uint32_t code = takeError(text);
        Exception::raise("Can't create OpenSSL Server transport. SSL_CTX_new failed[%u]: %s", code, text.c_str());
    }
    SSL_CTX_set_min_proto_version(context, minimumVersion(protocol));
    if (!ciphers.empty() && SSL_CTX_set_cipher_list(context, ciphers.c_str()) != 1)
        raiseServerSetup(context, "Can't set SSL cipher[" + ciphers + "].", "SSL_CTX_set_cipher_list");
    const std::string chain = chainFile ? chainFile : "";
    const std::string key = keyFile ? keyFile : "";
    if (SSL_CTX_use_certificate_chain_file(context, chain.c_str()) != 1)
        raiseServerSetup(context, "Can't load SSL certeficate chain [" + chain + "].",
                         "SSL_CTX_use_certificate_chain_file");
    if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1)
        raiseServerSetup(context, "Can't load SSL private key [" + key + "].", "SSL_CTX_use_PrivateKey_file");
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);
    return context;
}
