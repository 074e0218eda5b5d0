#pragma once
// Protocols::HTTP::SrvProtocol: the server side of HTTP/1.1 for small local
// services. It reads one request header from an accepted connection, parses
// it into a Request, waits for the body of a POST or PATCH, hands the request
// to a virtual hook, answers once and closes: no keep-alive, no second
// request on a connection (reading stops once a request is dispatched).
//
//   class MyService : public Protocols::HTTP::SrvProtocol {
//       void onRequest(const Request& r) override {
//           sendResponse(200, Status::OK, Mime::ApplicationJson, "{}");
//       }
//   };
//   connection = new ASIO::Connection(io, new MyService(32768, 4096), "HTTP");
//
// Answers the protocol gives by itself (all with "Connection: close"):
//   404  a request no hook took (the defaults of onRequest and
//        onRequestWithBody), body "Page not found"
//   400  a declared body above 1 MiB (checkRequest), before any body byte
//   413  a declared body larger than the read buffer may grow
//   400  a malformed request line or an unknown method, body "Error: <why>"
//   500  a failure while serving the request, body "Error: <why>"
// A header that does not fit into the read buffer's maximum fails the read
// and closes without an answer. The header must be complete within one IO
// time-out period of the stream ("header read timeout"); a body must keep
// arriving.
//
// Access-Control-Allow-Origin is sent only when the owner names an origin
// (setAllowOrigin); by default no page of another origin may read answers.
//
// Thread: the loop thread of the accepted connection; no lock.
// Ownership: the stream owns it (as every IProtocol). The Request handed to
// the hooks, and the body bytes, point into the read buffer: copy what you
// keep beyond the call.

#include "Protocols/BufferedStream.h"
#include "Utils/EString.h"

#include <cstdint>
#include <string>

namespace Protocols::HTTP {

class Request;

class SrvProtocol : public BufferedStream
{
public:
    // Largest declared body checkRequest accepts by default.
    static constexpr uint64_t kMaxContentLength = 0x100000;

    SrvProtocol(uint32_t maxBufferSize, uint32_t initialBufferSize);
    ~SrvProtocol() override;

    // Cuts the header, waits for the body and dispatches; any exception is
    // answered with sendErrorResponse.
    int onNewData(const char* data, uint32_t length) override;

    // The request without a body (every method but POST and PATCH). Default:
    // 404 "Page not found".
    virtual void onRequest(const Request& request);
    // The complete body of a POST or PATCH (length may be 0). Default: 404.
    virtual void onRequestWithBody(const char* body, uint64_t length);
    // 0 to accept the request, else the status to refuse it with (an empty
    // answer). Default: 400 for a declared body above kMaxContentLength.
    virtual uint32_t checkRequest(const Request& request);
    // A complete header of length bytes: parses and dispatches it; a
    // malformed request line is answered 400 with "Error: <why>".
    virtual void onHeader(const char* data, uint32_t length);
    // The header and body time-outs, on every IO time-out tick.
    bool onIdle(unsigned readTicksLeft, unsigned writeTicksLeft) override;

    // Sends the whole answer, "Content-Type: <type>; charset=utf-8", and
    // closes once it is written.
    void sendResponse(uint32_t status, const Utils::EString& statusText, const Utils::EString& contentType,
                      const Utils::EString& body);
    // Sends an answer without body; does not close by itself.
    void sendEmptyResponse(uint32_t status, const Utils::EString& statusText);
    // Logs the failure and answers 500 with "Error: <text>"; stops reading.
    void sendErrorResponse(const char* text);

    // The value of Access-Control-Allow-Origin in every answer; empty (the
    // default) sends no such header. Raises Exception for a value with a
    // control byte, which would break the header apart.
    void setAllowOrigin(std::string origin);

protected:
    // Body bytes awaited for the request in hand; 0 while a header is.
    uint64_t m_bodyLength = 0;

private:
    void dispatch(const Request& request);
    // Answers status with an empty body, stops reading and closes.
    void refuse(uint32_t status, const Utils::EString& statusText);
    // "Access-Control-Allow-Origin: ...\r\n" when an origin is set.
    void appendAllowOrigin(std::string& out) const;
    void closeAfterOutput();

    std::string m_allowOrigin;
};

} // namespace Protocols::HTTP
