#include "SSL/OpenSSLEngine.h"

#include "Exception.h"
#include "Log/Log.h"
#include "SSL/BIOTransport.h"
#include "SSL/SSLEngine.h"

#include <openssl/conf.h>
#include <openssl/err.h>

#include <cstdlib>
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

} // namespace

void OpenSSLEngine::startUp()
{
    for (const Location& location : kLocations)
        exportLocation(location);
    if (CONF_modules_load_file(nullptr, nullptr, 0) <= 0) {
        LOG(Log::PNC, "Fail init OpenSSL");
        ERR_clear_error();
    }
    SSLBIO::createMethod();
}

void OpenSSLEngine::shutDown()
{
    SSLBIO::freeMethod();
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
    SSL_CTX_set_default_verify_paths(context);
    ERR_clear_error(); // a missing default location is not an error here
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
