/*
 * Logs a certificate that failed verification and marks it refused in the manager for its host.
 */
#include "App/CrtListener.h"

#include "Log/Log.h"

void CrtListener::onNewBadCertificate(SSLCertificateManager& manager, const SSLCertificate& certificate,
                                      const SSLCertificate::Status& status)
{
    LOG(Log::PNC, "BAD CERTIFICATE FOUND !!!!");
    manager.setMark(certificate, status.host, false);
}
