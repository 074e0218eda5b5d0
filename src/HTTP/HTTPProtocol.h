#pragma once
// HTTPProtocol: one request of the local HTTP status service. GET requests
// of four exact paths are answered, everything else gets 404 "Page not
// found"; every answer closes the connection.
//
//   /metrics   text/plain         call and message counters (Metrics), then
//                                 standard output's backlog (events queued,
//                                 bytes, since when)
//   /meminfo   text/plain         live objects and buffer memory
//   /channels  application/json   the open event channels ("[]" without)
//   /version   text/plain         "PELLQUIST version: 1.26 (RELEASE)\r\n"
//
// Answers carry no Access-Control-Allow-Origin header (the server protocol
// sends none unless told an origin): a web page of another origin opened in
// a local browser may not read them.
//
// Thread: the UI loop (where the counters' reader and the event handler
// live). Ownership: owned by its connection.

#include "Protocols/HTTP/SrvProtocol.h"

#include <string>

class HTTPProtocol : public Protocols::HTTP::SrvProtocol
{
public:
    HTTPProtocol();
    ~HTTPProtocol() override;

    // The "/version" text.
    static std::string versionText();

protected:
    void onRequest(const Protocols::HTTP::Request& request) override;
};
