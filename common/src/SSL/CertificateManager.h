#pragma once
// SSLCertificateManager: the one place that decides about server certificates
// that fail verification (chain not trusted, expired, no name matching the
// host). A decision ("mark") is remembered for the life of the process, keyed
// on the certificate together with the host name it was presented for: a
// certificate accepted for one host is not thereby accepted for another.
//
// For a failure seen the first time the manager accepts it when the
// environment holds QH_ACCEPT_BAD_CERT=YES (an operator's opt-in, logged at
// WRN), else asks the application's listener once; nobody deciding means
// refused.
//
// Thread: any (checks come from the loops that run TLS transports); the
// containers are guarded by a mutex, the listener is called without it.
// Ownership: held by value by SSLEngine; owns its listener.

#include "SSL/SSLCertificate.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

class SSLCertificateManager
{
public:
    // The application's judge of new failing certificates.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Called, without the manager's lock, the first time a failing
        // certificate is seen for a host. Decide by calling manager.setMark
        // (certificate, status.host, ...) before returning; no mark refuses.
        virtual void onNewBadCertificate(SSLCertificateManager& manager, const SSLCertificate& certificate,
                                         const SSLCertificate::Status& status) = 0;
        // Called by the manager's destructor; deletes the listener by default.
        virtual void release() { delete this; }
    };

    SSLCertificateManager() = default;
    ~SSLCertificateManager();
    SSLCertificateManager(const SSLCertificateManager&) = delete;
    SSLCertificateManager& operator=(const SSLCertificateManager&) = delete;

    // Takes ownership of listener. Raises Exception when one is set already;
    // the first stays and the one passed remains the caller's. Call before
    // any connection exists (no lock is taken).
    void setListener(Listener* listener);

    // Records the decision for the certificate presented for host, replacing
    // an earlier one.
    void setMark(const SSLCertificate& certificate, const std::string& host, bool accepted);
    // Forgets the certificate for host, so that it counts as new again.
    void clearMark(const SSLCertificate& certificate, const std::string& host);

    // True accepts the failing certificate for status.host, false refuses it.
    bool checkBadCertificate(const SSLCertificate& certificate, const SSLCertificate::Status& status);

private:
    // Host names compare without regard to case.
    using Key = std::pair<SSLCertificate, std::string>;
    static Key makeKey(const SSLCertificate& certificate, const std::string& host);

    bool decideNew(const Key& key, const SSLCertificate& certificate, const SSLCertificate::Status& status);
    bool markOf(const Key& key);

    std::set<Key> m_pending;
    std::map<Key, bool> m_marks;
    std::mutex m_mutex;
    Listener* m_listener = nullptr;
};
