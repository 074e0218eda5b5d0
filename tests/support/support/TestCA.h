#pragma once
// A throw-away certificate authority for TLS tests, made with the openssl
// command in a fresh temporary folder that the object removes again.
//
//   support::TestCA ca;                       // root CA, RSA-2048, SHA-256
//   auto good = ca.issue("good", {.commonName = "a.test", .dnsNames = {"a.test"}});
//   setenv("SSL_CERT_FILE", ca.caFile().c_str(), 1);
//
// Leaves share one RSA-2048 key (made once) unless the options ask for a
// self-signed certificate, which gets its own key. The first key of each
// kind in a process (root, leaves, unknown root, self-signed) is a copy of
// the one the build made once (TESTCA_KEY_DIR); the others are made anew,
// so two CAs of one process never share a key. Every openssl run is
// bounded in time; a failure raises std::runtime_error with the tool's output.
//
// Thread: the test's. Not copyable.

#include "support/TestSupport.h"

#include <string>
#include <vector>

namespace support {

class TestCA
{
public:
    struct Options
    {
        std::string commonName{};               // empty: no CN in the subject
        std::vector<std::string> dnsNames{};    // subjectAltName DNS entries
        std::vector<std::string> ipAddresses{}; // subjectAltName IP entries
        bool expired = false;              // validity ended long ago
        bool selfSigned = false;           // signed by its own key, no CA involved
        bool unknownIssuer = false;        // signed by a second CA that nobody trusts
    };

    struct Issued
    {
        std::string certFile; // PEM, the leaf only
        std::string keyFile;  // PEM private key
        std::string chainFile; // PEM, leaf then the issuing CA (empty for self-signed)
    };

    TestCA();
    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;

    // The folder everything lives in.
    const std::string& dir() const { return m_dir.path(); }
    // The trusted root, PEM: point SSL_CERT_FILE at it.
    std::string caFile() const { return m_dir.path("ca.pem"); }

    // Issues a certificate; name is a file-name stem unique per CA.
    Issued issue(const std::string& name, const Options& options);

private:
    void makeKey(const std::string& role, const std::string& file) const;
    void makeCA(const std::string& stem, const std::string& subject);
    std::string writeExtensions(const std::string& name, const Options& options) const;
    void runOrThrow(const std::string& commandLine) const;
    std::string readFile(const std::string& name) const;

    TempDir m_dir;
    bool m_otherCA = false;
};

} // namespace support
