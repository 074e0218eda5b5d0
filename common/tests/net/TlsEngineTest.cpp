// The TLS engine's settings, its OpenSSL start-up (where OpenSSL's files
// are taken from), the failures of server set-up, and how verification
// results become certificate statuses.

#include "TlsTestSupport.h"

#include "Log/Log.h"
#include "SSL/OpenSSLEngine.h"
#include "SSL/SSLEngine.h"
#include "SSL/XSSLClientTransport.h"
#include "SSL/XSSLServerTransport.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sys/stat.h>

namespace {

TEST(TlsEngine, ProtocolNamesAreExactAndAWrongOneKeepsTheSetting)
{
    // The engine is one object for the whole process, so a protocol set here stays set after the
    // test.
    SSLEngine& engine = SSLEngine::instance();
    const struct {
        const char* name;
        int32_t value; // 0: refused
    } cases[] = {
        {"SSLv2", 1}, {"SSLv3", 2}, {"TLSv1.0", 3}, {"TLSv1.1", 4}, {"TLSv1.2", 5},
        {"TLSv1.3", 0}, {"tlsv1.2", 0}, {"", 0}, {"TLSv1.2 ", 0},
    };
    for (const auto& c : cases) {
        // Each row starts from a known protocol. For a refused name, a later reading of 4 then
        // means that the setting was kept, not that it was left over from the row before.
        engine.setProtocol("TLSv1.1");
        if (c.value != 0) {
            engine.setProtocol(c.name);
            EXPECT_EQ(engine.protocol(), c.value) << c.name;
            continue;
        }
        // The expected text copies the engine's message letter for letter, its spelling included.
        EXPECT_EQ(support::raisedText([&] { engine.setProtocol(c.name); }),
                  "Unsuported SSL protocol '" + std::string(c.name) +
                      "'. Use one of SSLv2, SSLv3, TLSv1.0, TLSv1.1 or TLSv1.2");
        EXPECT_EQ(engine.protocol(), 4) << c.name;
    }
}

// Sets or unsets variables for one test and restores them afterwards.
class Environment
{
public:
    // A null value unsets the variable. The old value is saved before the change, since afterwards
    // it would be gone.
    void set(const char* name, const char* value)
    {
        remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Environment()
    {
        // A variable that didn't exist before is removed again instead of being set to an empty
        // string, because the two are different states for code that calls getenv().
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void remember(const char* name)
    {
        // Only the value from before the first change counts. If a test sets a variable to "a" and
        // then to "b", saving again would record "a" and the destructor would restore the test's
        // own value.
        for (const auto& saved : m_saved)
            if (saved.first == name)
                return;
        // The text is copied into a string, because the pointer from getenv() may no longer hold
        // after a later setenv().
        const char* value = getenv(name);
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(TlsEngineStartUp, UsesTheEnvironmentOrExportsTheFirstSystemPlace)
{
    // This must come before the Environment calls: the first use of the CA sets SSL_CERT_FILE and
    // SSL_CERT_DIR itself and would overwrite what the test sets.
    support::TestCA& ca = tlstest::testCA();
    const std::string conf = ca.dir() + "/openssl.cnf";
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before start-up reads it.
    std::ofstream(conf) << "# empty configuration\n";
    Environment environment;
    environment.set("OPENSSL_CONF", conf.c_str());
    environment.set("SSL_CERT_FILE", ca.caFile().c_str());
    // Left unset on purpose, so that start-up has to search for a folder, while the other two
    // variables show that given values are kept.
    environment.set("SSL_CERT_DIR", nullptr);

    support::LogCapture log(Log::PNC | Log::WRN | Log::INF);
    OpenSSLEngine::startUp();

    EXPECT_EQ(getenv("OPENSSL_CONF"), conf); // never overwritten
    EXPECT_EQ(getenv("SSL_CERT_FILE"), ca.caFile());
    EXPECT_EQ(log.matching("Use OPENSSL_CONF environment variable [" + conf + "]").size(), 1u);
    EXPECT_EQ(log.matching("Use SSL_CERT_FILE environment variable [" + ca.caFile() + "]").size(), 1u);

    // The result depends on the machine, so the test repeats the search: the first existing folder
    // in this order wins, and having none is a valid outcome with its own message.
    const char* folder = nullptr;
    for (const char* candidate : {"/etc/ssl/certs", "/usr/lib/ssl/certs", "/etc/pki/tls/certs"}) {
        struct stat info;
        if (folder == nullptr && stat(candidate, &info) == 0)
            folder = candidate;
    }
    if (folder) {
        EXPECT_STREQ(getenv("SSL_CERT_DIR"), folder);
        EXPECT_EQ(log.matching("Found OpenSSL certificate folder at [" + std::string(folder) + "]").size(), 1u);
    } else {
        EXPECT_EQ(getenv("SSL_CERT_DIR"), nullptr);
        EXPECT_EQ(log.matching("OpenSSL certificates folder not found").size(), 1u);
    }
    EXPECT_TRUE(log.matching("Fail init OpenSSL").empty());
}

TEST(TlsEngineStartUp, ABrokenConfigurationIsLoggedAndStartUpGoesOn)
{
    support::TestCA& ca = tlstest::testCA();
    const std::string conf = ca.dir() + "/broken.cnf";
    // Two errors for OpenSSL's parser: a section header without its closing bracket and a
    // reference to a variable that isn't defined.
    std::ofstream(conf) << "[ unterminated\nkey = $undefined::variable\n";
    Environment environment;
    environment.set("OPENSSL_CONF", conf.c_str());
    support::LogCapture log(Log::PNC);
    OpenSSLEngine::startUp();
    EXPECT_EQ(log.matching("Fail init OpenSSL").size(), 1u);
    // The engine still makes transports.
    boost::asio::io_context io;
    auto* tls = SSLEngine::instance().createClientTransport(io, nullptr, "good.test");
    ASSERT_NE(tls, nullptr);
    tls->release();
}

TEST(TlsEngine, ServerSetUpFailuresNameWhatFailed)
{
    const auto& good = tlstest::certificate(tlstest::Kind::Good);
    // Its key file is readable and well formed but doesn't belong to the good certificate, so
    // loading the key fails on the mismatch.
    const auto& self = tlstest::certificate(tlstest::Kind::SelfSigned); // another key
    SSLEngine& engine = SSLEngine::instance();
    boost::asio::io_context io;
    // Each row breaks one thing and keeps the rest valid, so the message must name that step:
    // first the chain file, then the key, then the cipher list.
    const struct {
        const char* ciphers;
        std::string key, chain;
        std::string prefix;
    } cases[] = {
        {"", good.keyFile, "/nonexistent/chain.pem",
         "Can't load SSL certeficate chain [/nonexistent/chain.pem]. SSL_CTX_use_certificate_chain_file failed["},
        {"", self.keyFile, good.certFile,
         "Can't load SSL private key [" + self.keyFile + "]. SSL_CTX_use_PrivateKey_file failed["},
        {"NO-SUCH-CIPHER", good.keyFile, good.certFile,
         "Can't set SSL cipher[NO-SUCH-CIPHER]. SSL_CTX_set_cipher_list failed["},
    };
    for (const auto& c : cases) {
        engine.setCiphers(c.ciphers);
        // Should the set-up succeed against expectation, the transport is released at once and the
        // comparison below reports the missing error.
        const std::string error = support::raisedText(
            [&] { engine.createServerTransport(io, c.key.c_str(), c.chain.c_str(), nullptr)->release(); });
        // Only the start is compared, because OpenSSL's own error text follows the bracket and may
        // differ between its versions.
        EXPECT_EQ(error.substr(0, c.prefix.size()), c.prefix) << error;
    }
    // The cipher list lives in the shared engine and would break later tests. The set-up after it
    // must succeed, which shows that the failures left nothing behind in the engine.
    engine.setCiphers("");
    engine.createServerTransport(io, good.keyFile.c_str(), good.certFile.c_str(), nullptr)->release();
}

TEST(TlsEngine, VerificationResultsMapToStatuses)
{
    // Several OpenSSL results share a status. A certificate that is not yet valid has no status of
    // its own and, like a bad signature, falls to the general kFailed.
    const struct {
        long result;
        int32_t status;
    } cases[] = {
        {X509_V_OK, SSLCertificate::Status::kValid},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, SSLCertificate::Status::kRootNotFound},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, SSLCertificate::Status::kRootNotFound},
        {X509_V_ERR_CERT_HAS_EXPIRED, SSLCertificate::Status::kExpired},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, SSLCertificate::Status::kSelfSigned},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, SSLCertificate::Status::kSelfSigned},
        {X509_V_ERR_CERT_UNTRUSTED, SSLCertificate::Status::kUntrustedRoot},
        {X509_V_ERR_CERT_REJECTED, SSLCertificate::Status::kUntrustedRoot},
        {X509_V_ERR_CERT_NOT_YET_VALID, SSLCertificate::Status::kFailed},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, SSLCertificate::Status::kFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XSSLTransport::statusForVerifyResult(c.result), c.status) << c.result;
}

} // namespace
