#pragma once
// DVL::UI::DVLUploaderProtocol: the client side of the resumable HTTP
// upload on one connection: a POST opens an upload and carries its bytes, a
// HEAD asks how many bytes of an interrupted upload the server holds, a
// PATCH sends the rest from an offset, a DELETE (voice streams) gives an
// upload up. The server answers 104 (progress), 201 (completed) and 204
// (the offset), each with the offset in "Upload-Offset"; subclasses act on
// them (onProgress, onCompleted, onOffset) and on any other status.
// Requests may follow each other on the connection without waiting.
//
// DVL::UI::DVLUploadResponse: a response header with its Upload-Offset.
//
// What a server sends is checked: an Upload-Offset that is no decimal
// number of at most 63 bits closes the connection rather than becoming a
// position; a body announced by Content-Length is skipped, not read as the
// next response. Upload URLs are pre-signed: the request lines are logged
// without their query.
//
// Thread: the loop of its connection.
// Ownership: the connection owns the protocol (release deletes it).

#include "Protocols/BufferedStream.h"
#include "Protocols/HTTP/Response.h"
#include "Protocols/HTTP/URL.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace boost::asio {
class io_context;
}

namespace ASIO {
class ClientConnection;
}

namespace DVL::UI {

class DVLUploadResponse : public Protocols::HTTP::Response
{
public:
    // 0 unless the header carries "Upload-Offset" (that exact name).
    int64_t uploadOffset() const noexcept { return m_uploadOffset; }
    // False when an Upload-Offset was there but no usable number.
    bool offsetValid() const noexcept { return m_offsetValid; }
    // The Content-Length of a body that follows, 0 without one.
    uint64_t bodyLength() const noexcept { return m_bodyLength; }

protected:
    void onHeader(const Utils::EString& name, const Utils::EString& value) override;

private:
    int64_t m_uploadOffset = 0;
    bool m_offsetValid = true;
    uint64_t m_bodyLength = 0;
};

class DVLUploaderProtocol : public Protocols::BufferedStream
{
public:
    // The connection's IO time-out and the connect time-out, seconds.
    static constexpr unsigned kIOTimeoutSec = 40;
    static constexpr unsigned kConnectTimeoutSec = 20;

    DVLUploaderProtocol();
    ~DVLUploaderProtocol() override;

    // Parses url into the protocol's URL (raises Exception when malformed)
    // and opens a connection to its host that carries the protocol (over
    // TLS for https and wss). The connection owns the protocol.
    static boost::shared_ptr<ASIO::ClientConnection> connect(DVLUploaderProtocol* protocol, const std::string& url,
                                                             boost::asio::io_context& io);

    // The requests, for the protocol's URL; name is for the log.
    void sendStart(int64_t length, const std::string& name, bool withLength);
    void sendOffsetQuery(const std::string& name);
    void sendContinue(int64_t offset, int64_t length, const std::string& name);

    int onNewData(const char* data, uint32_t length) override;

    const Protocols::HTTP::URL& url() const noexcept { return m_url; }
    bool bodyPending() const noexcept { return m_bodyPending; }
    // Closes the stream from the loop, later (after the current handler).
    void closeLater();

    // "scheme://host:port" in lower case: requests to URLs of one origin may
    // share a connection.
    static std::string originOf(const Protocols::HTTP::URL& url);

protected:
    // 104, 201 and 204 with the response's offset.
    virtual void onProgress(int64_t offset) = 0;
    virtual void onCompleted(int64_t offset) = 0;
    virtual void onOffset(int64_t offset) = 0;
    // Any other status; true when handled.
    virtual bool onOtherStatus(const DVLUploadResponse& response) { return false; }
    // An unhandled status of 200 or more, just before the connection closes.
    virtual void onFatalStatus(uint32_t status) {}
    // Text the protocol's log lines name it by.
    virtual const char* name() const { return "DVLUploaderProtocol"; }

    // The request line and Host line of the URL with the method.
    std::string requestHead(const char* method) const;
    // Queues the request and logs it as "DVL::UI send <what>: <request>"
    // (without the URL's query).
    void sendRequestText(std::string text, const char* what);

    Protocols::HTTP::URL m_url;
    bool m_bodyPending = false;

private:
    uint64_t m_skipBody = 0; // bytes of a body still to pass over
};

} // namespace DVL::UI
