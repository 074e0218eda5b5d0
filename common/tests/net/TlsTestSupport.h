#pragma once
// Shared pieces of the TLS tests: one test CA per process, trusted through
// SSL_CERT_FILE (and an SSL_CERT_DIR without the system's roots), the kinds
// of server certificate the tests present, and a certificate listener that
// records what the manager asks and decides as the test says.

#include "SSL/CertificateManager.h"
#include "SSL/SSLEngine.h"
#include "support/TestCA.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tlstest {

// The CA of the process; made on first use, and the environment pointed at
// it. Its folder goes at exit.
inline support::TestCA& testCA()
{
    static support::TestCA ca;
    static const bool pointed = [] {
        setenv("SSL_CERT_FILE", ca.caFile().c_str(), 1);
        setenv("SSL_CERT_DIR", ca.dir().c_str(), 1); // no hashed roots there
        return true;
    }();
    (void)pointed;
    return ca;
}

enum class Kind { Good, CnOnly, Wildcard, Expired, SelfSigned, UnknownIssuer, Sni };

// Issued once per process and kind. Good names "good.test" (DNS SAN, CN
// "wrong.test", IP SAN 127.0.0.1); CnOnly has CN "cn.test" and no SAN;
// Wildcard "*.wild.test"; Sni "sni.test".
inline const support::TestCA::Issued& certificate(Kind kind)
{
    static std::mutex mutex;
    static std::map<Kind, support::TestCA::Issued> issued;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = issued.find(kind);
    if (it != issued.end())
        return it->second;
    support::TestCA& ca = testCA();
    support::TestCA::Options o;
    const char* name = "good";
    switch (kind) {
    case Kind::Good: o = {.commonName = "wrong.test", .dnsNames = {"good.test"}, .ipAddresses = {"127.0.0.1"}}; break;
    case Kind::CnOnly: o = {.commonName = "cn.test"}; name = "cnonly"; break;
    case Kind::Wildcard: o = {.commonName = "wild", .dnsNames = {"*.wild.test"}}; name = "wild"; break;
    case Kind::Expired: o = {.commonName = "good.test", .dnsNames = {"good.test"}, .expired = true}; name = "expired"; break;
    case Kind::SelfSigned: o = {.commonName = "good.test", .dnsNames = {"good.test"}, .selfSigned = true}; name = "self"; break;
    case Kind::UnknownIssuer: o = {.commonName = "good.test", .dnsNames = {"good.test"}, .unknownIssuer = true}; name = "unknown"; break;
    case Kind::Sni: o = {.commonName = "sni.test", .dnsNames = {"sni.test"}}; name = "sni"; break;
    }
    return issued.emplace(kind, ca.issue(name, o)).first->second;
}

// What the manager asked the listener.
struct Question
{
    int32_t code;
    std::string host;
    std::string commonName;
};

// Installed once per process; tests set the decision and read the questions.
class RecordingListener : public SSLCertificateManager::Listener
{
public:
    static RecordingListener& installed()
    {
        static RecordingListener* listener = [] {
            auto* made = new RecordingListener();
            SSLEngine::instance().certificateManager().setListener(made);
            return made;
        }();
        return *listener;
    }

    void onNewBadCertificate(SSLCertificateManager& manager, const SSLCertificate& certificate,
                             const SSLCertificate::Status& status) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_questions.push_back({status.code, status.host, certificate.commonName()});
        if (m_accept && m_accept(status))
            manager.setMark(certificate, status.host, true);
    }
    void release() override {} // lives as long as the process

    void acceptWhen(std::function<bool(const SSLCertificate::Status&)> accept)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accept = std::move(accept);
    }
    std::vector<Question> questions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_questions;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_questions.clear();
        m_accept = nullptr;
    }

private:
    std::mutex m_mutex;
    std::vector<Question> m_questions;
    std::function<bool(const SSLCertificate::Status&)> m_accept;
};

} // namespace tlstest
