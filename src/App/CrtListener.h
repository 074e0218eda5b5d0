#pragma once
// CrtListener: the robot's judge of server certificates that fail
// verification. An unattended robot has nobody to ask, so every such
// certificate is refused (unless the operator accepted bad certificates
// through the environment, which the certificate manager checks first), and
// the refusal is remembered so later connections are refused without asking.
//
// Thread: called by the certificate manager on the loop that runs the TLS
// connection. Ownership: the certificate manager's, for the process's life.

#include "SSL/CertificateManager.h"

class CrtListener : public SSLCertificateManager::Listener
{
public:
    void onNewBadCertificate(SSLCertificateManager& manager, const SSLCertificate& certificate,
                             const SSLCertificate::Status& status) override;
};
