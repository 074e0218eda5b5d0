/*
 * Settles whether a certificate that failed verification may still be used. checkBadCertificate
 * looks for an earlier decision under the lock and passes a first sighting to decideNew, where the
 * environment or the listener answers by way of setMark. A key sits in m_marks once decided or in
 * m_pending while undecided, never in both.
 */
#include "SSL/CertificateManager.h"

#include "Log/Log.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

SSLCertificateManager::~SSLCertificateManager()
{
    if (m_listener)
        m_listener->release();
}

void SSLCertificateManager::setListener(Listener* listener)
{
    if (m_listener)
        Exception::raise("SSLCertificateManager::setListener() - listener already assigned!");
    m_listener = listener;
}

SSLCertificateManager::Key SSLCertificateManager::makeKey(const SSLCertificate& certificate, const std::string& host)
{
    std::string lower(host);
    // The cast matters because tolower is undefined for a negative char.
    for (char& c : lower)
        c = char(tolower(static_cast<unsigned char>(c)));
    return Key(certificate, std::move(lower));
}

void SSLCertificateManager::setMark(const SSLCertificate& certificate, const std::string& host, bool accepted)
{
    Key key = makeKey(certificate, host);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.erase(key);
    m_marks[std::move(key)] = accepted;
}

void SSLCertificateManager::clearMark(const SSLCertificate& certificate, const std::string& host)
{
    const Key key = makeKey(certificate, host);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A key left pending would be refused without asking the listener again.
    m_pending.erase(key);
    m_marks.erase(key);
}

bool SSLCertificateManager::markOf(const Key& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_marks.find(key);
    return it != m_marks.end() && it->second;
}

bool SSLCertificateManager::checkBadCertificate(const SSLCertificate& certificate,
                                                const SSLCertificate::Status& status)
{
    const Key key = makeKey(certificate, status.host);
    enum { kNew, kAccepted, kRefused } known = kNew;
    {
        // Lookup and insert share one lock, so of two threads meeting the same new certificate
        // only one gets kNew; the other is refused while the decision is open.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_marks.find(key);
        if (it != m_marks.end())
            known = it->second ? kAccepted : kRefused;
        else if (!m_pending.insert(key).second)
            known = kRefused; // reported before and still undecided
    }
    // The lock is released by now, as setMark and markOf take the same non-recursive mutex.
    if (known == kNew)
        return decideNew(key, certificate, status);
    LOG(Log::INF, "Have %s mark for bad SSL certificate: %s", known == kAccepted ? "positive" : "negative",
        status.host.c_str());
    return known == kAccepted;
}

bool SSLCertificateManager::decideNew(const Key& key, const SSLCertificate& certificate,
                                      const SSLCertificate::Status& status)
{
    LOG(Log::INF, "Found new bad SSL certificate: %s", status.host.c_str());
    const char* setting = getenv("QH_ACCEPT_BAD_CERT");
    if (setting != nullptr && strcmp(setting, "YES") == 0) {
        // An operator's switch that disables a security check: make it loud.
        LOG(Log::WRN, "Accept this certificate by QH_ACCEPT_BAD_CERT environment variable");
        setMark(certificate, status.host, true);
        return true;
    }
    if (m_listener == nullptr)
        return false;
    m_listener->onNewBadCertificate(*this, certificate, status);
    // The listener returns nothing, so its answer is read back from the marks; a setMark made
    // later counts from the next check.
    return markOf(key);
}
