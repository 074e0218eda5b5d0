/*
 * Serves one HTTP request per connection in two stages over the read buffer, both driven by
 * onNewData(). While m_bodyLength is 0 the buffer is searched for the end of a header, which goes
 * through onHeader() to dispatch(). A non-zero m_bodyLength makes later calls wait for that many
 * body bytes instead. A request that is handed to a hook or refused sets m_needBytes to
 * kStopReading, and the close after an answer waits for the output queue. Exceptions thrown by
 * parsing or by the hooks are turned into answers, while onIdle() limits the time a header may
 * take.
 */
#include "Protocols/HTTP/SrvProtocol.h"

#include "ASIO/IOStream.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/Request.h"
#include "Protocols/HTTP/Status.h"
#include "Protocols/StreamLoop.h"
#include "Utils/StrBuffer.h"
#include "Utils/functions.h"

#include <exception>

namespace Protocols::HTTP {

namespace {

constexpr Utils::EString kPageNotFound = detail::literal("Page not found");
// statusText() has no entry for 413 and would give "Bad Request", so dispatch() hands refuse()
// this phrase directly.
constexpr Utils::EString kPayloadTooLarge = detail::literal("Payload Too Large");
constexpr uint32_t kPayloadTooLargeStatus = 413;

const char* nameOf(const ASIO::IOStream* s)
{
    // Log lines are also written when there is no stream, and %s needs a real string.
    return s ? s->getName() : "SrvProtocol";
}

} // namespace

// Both sizes have the same type, so nothing flags a mix-up: the base takes the initial size first,
// the reverse of this constructor.
SrvProtocol::SrvProtocol(uint32_t maxBufferSize, uint32_t initialBufferSize)
    : BufferedStream(initialBufferSize, maxBufferSize)
{
}

SrvProtocol::~SrvProtocol() = default;

// The result is the number of bytes consumed: 0 while a header or body is incomplete, headerLength
// once a header was handled. The body stage relies on this, since it expects data to begin with
// the first body byte.
int SrvProtocol::onNewData(const char* data, uint32_t length)
{
    ASSERT_ON(streamLoop(this));
    try {
        if (m_bodyLength != 0) {
            if (length < m_bodyLength)
                return 0;
            // One request per connection: nothing after the body is read.
            m_needBytes = kStopReading;
            // Passes exactly the declared length, even when more bytes have arrived behind the
            // body.
            onRequestWithBody(data, m_bodyLength);
            return 0;
        }
        const uint32_t headerLength = findHeaderEnd(data, length);
        if (headerLength == 0) {
            LOG(Log::DBG, "%s[%p] receive incomplete header (%u bytes)", nameOf(stream), static_cast<void*>(stream),
                length);
            return 0;
        }
        // The header is copied into a string for the log, so the level is tested first to spare
        // that work on normal requests.
        if (Log::enabled(Log::IO1))
            LOG(Log::IO1, "%s[%p] receive HTTP request:\n%s", nameOf(stream), static_cast<void*>(stream),
                loggableHeader(std::string(data, headerLength)).c_str());
        onHeader(data, headerLength);
        return int(headerLength);
    } catch (const Exception& e) {
        sendErrorResponse(e.what());
    } catch (const std::exception& e) {
        sendErrorResponse(e.what());
    } catch (...) {
        sendErrorResponse("UNKNOWN");
    }
    return 0;
}

void SrvProtocol::onHeader(const char* data, uint32_t length)
{
    ASSERT_ON(streamLoop(this));
    Request request;
    try {
        request.parse(data, int32_t(length));
    } catch (const Exception& e) {
        // The client's fault, not the server's.
        LOG(Log::FLT, "%s[%p] malformed request: %s", nameOf(stream), static_cast<void*>(stream), e.what());
        std::string body;
        Utils::appendFormat(body, "Error: %s", e.what());
        sendResponse(400, Status::BadRequest, Mime::TextPlain, body);
        m_needBytes = kStopReading;
        return;
    }
    // Kept outside the try block: an exception from a hook must reach onNewData() and become a
    // 500, not be blamed on the client as a 400.
    dispatch(request);
}

uint32_t SrvProtocol::checkRequest(const Request& request)
{
    // The limit itself passes: 1048576 bytes are accepted, 1048577 are refused. dispatch() asks
    // before it looks at the method, so a GET that declares such a length is refused too.
    if (request.contentLength() > kMaxContentLength) {
        LOG(Log::FLT, "%s[%p] too large content size %lu", nameOf(stream), static_cast<void*>(stream),
            static_cast<unsigned long>(request.contentLength()));
        return 400;
    }
    return 0;
}

void SrvProtocol::dispatch(const Request& request)
{
    // An override picks only the number; the phrase follows from it, so returning 403 sends
    // "Forbidden".
    const uint32_t status = checkRequest(request);
    if (status != 0) {
        refuse(status, statusText(status));
        return;
    }
    if (request.method() != Request::POST && request.method() != Request::PATCH) {
        // Set before the hook runs, so that reading is already stopped if the hook throws or
        // answers later.
        m_needBytes = kStopReading;
        onRequest(request);
        return;
    }
    // The whole body has to sit in the read buffer; one that cannot would
    // end in a failed read and no answer at all.
    if (request.contentLength() > m_maxBufferSize) {
        // With a maximum buffer of 32768, a POST declaring 40000 bytes ends here with 413, while
        // one declaring 2 MiB was already refused with 400 by checkRequest().
        LOG(Log::FLT, "%s[%p] content size %lu exceeds the read buffer (%u bytes)", nameOf(stream),
            static_cast<void*>(stream), static_cast<unsigned long>(request.contentLength()), m_maxBufferSize);
        refuse(kPayloadTooLargeStatus, kPayloadTooLarge);
        return;
    }
    // This switches onNewData() to the body stage; the header's bytes are consumed when that call
    // returns.
    m_bodyLength = request.contentLength();
    if (m_bodyLength == 0) {
        // Nothing to wait for: an empty body is a complete request too.
        m_needBytes = kStopReading;
        // The hook gets a valid pointer to an empty string, not null, so it need not treat this
        // case apart.
        onRequestWithBody("", 0);
    }
}

void SrvProtocol::onRequest(const Request&)
{
    sendResponse(404, Status::NotFound, Mime::TextPlain, kPageNotFound);
}

void SrvProtocol::onRequestWithBody(const char*, uint64_t)
{
    sendResponse(404, Status::NotFound, Mime::TextPlain, kPageNotFound);
}

bool SrvProtocol::onIdle(unsigned readTicksLeft, unsigned writeTicksLeft)
{
    ASSERT_ON(streamLoop(this));
    // While a body is awaited only the difference between the counters matters: 3 and 1 give true,
    // 2 and 2 give false.
    if (m_bodyLength != 0)
        return readTicksLeft != writeTicksLeft; // something moved: the body is still coming
    if (writeTicksLeft > 0 || !stream)
        return false;
    // Nothing written for a whole period since the connection started: the
    // header took too long, however slowly its bytes trickled in.
    LOG(Log::FLT, "%s[%p] header read timeout", nameOf(stream), static_cast<void*>(stream));
    stream->postClose(true);
    return false;
}

void SrvProtocol::sendResponse(uint32_t status, const Utils::EString& statusText, const Utils::EString& contentType,
                               const Utils::EString& body)
{
    ASSERT_ON(streamLoop(this));
    if (!stream) {
        LOG(Log::PNC, "SrvProtocol[%p]::sendResponse(%u) - no stream", static_cast<void*>(this), status);
        return;
    }
    auto* out = new Utils::StrBuffer();
    // The extra 256 bytes are room for the status line and headers; longer ones merely make the
    // string grow.
    out->str.reserve(size_t(body.length()) + 256);
    Utils::appendFormat(out->str, "HTTP/1.1 %u %.*s\r\n", status, int(statusText.length()), statusText.data());
    appendAllowOrigin(out->str);
    Utils::appendFormat(out->str,
                        "Content-Type: %.*s; charset=utf-8\r\nContent-Length: %u\r\nConnection: close\r\n\r\n",
                        int(contentType.length()), contentType.data(), unsigned(body.length()));
    // Logged before the body is appended, so the log shows the headers only.
    LOG(Log::IO1, "%s[%p] send response:\n%s", stream->getName(), static_cast<void*>(stream), out->str.c_str());
    // The body is copied into the output buffer, so callers such as onHeader() may pass a local
    // string that ends with their call.
    out->str.append(body.data(), size_t(body.length()));
    // The buffer is handed over here and must not be touched afterwards.
    stream->sendBuffer(out);
    closeAfterOutput();
}

void SrvProtocol::sendEmptyResponse(uint32_t status, const Utils::EString& statusText)
{
    ASSERT_ON(streamLoop(this));
    if (!stream) {
        LOG(Log::PNC, "SrvProtocol[%p]::sendEmptyResponse(%u) - no stream", static_cast<void*>(this), status);
        return;
    }
    auto* out = new Utils::StrBuffer();
    Utils::appendFormat(out->str, "HTTP/1.1 %u %.*s\r\n", status, int(statusText.length()), statusText.data());
    appendAllowOrigin(out->str);
    out->str += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    LOG(Log::IO1, "%s[%p] send response:\n%s", stream->getName(), static_cast<void*>(stream), out->str.c_str());
    // No close follows although the header announces one: a direct caller has to end the
    // connection itself, as refuse() does with closeAfterOutput().
    stream->sendBuffer(out);
}

void SrvProtocol::sendErrorResponse(const char* text)
{
    ASSERT_ON(streamLoop(this));
    LOG(Log::FLT, "%s[%p] fail process data: %s", nameOf(stream), static_cast<void*>(stream), text);
    std::string body;
    Utils::appendFormat(body, "Error: %s", text);
    sendResponse(500, Status::InternalServerError, Mime::TextPlain, body);
    m_needBytes = kStopReading;
}

void SrvProtocol::setAllowOrigin(std::string origin)
{
    ASSERT_ON(streamLoop(this));
    for (size_t i = 0; i < origin.size(); ++i) {
        // Compared as unsigned, since a plain char may be negative and bytes from 0x80 up would
        // then look like control bytes.
        const auto byte = static_cast<unsigned char>(origin[i]);
        if (byte < 0x20 || byte == 0x7F)
            Exception::raise("SrvProtocol::setAllowOrigin() - control byte at %zu refused", i);
    }
    // Stored only after the whole value was checked, so a refused one leaves the previous origin
    // in force. For example, a carriage return at index 5 raises with position 5.
    m_allowOrigin = std::move(origin);
}

void SrvProtocol::refuse(uint32_t status, const Utils::EString& statusText)
{
    sendEmptyResponse(status, statusText);
    m_needBytes = kStopReading;
    closeAfterOutput();
}

void SrvProtocol::appendAllowOrigin(std::string& out) const
{
    if (!m_allowOrigin.empty())
        out.append("Access-Control-Allow-Origin: ").append(m_allowOrigin).append("\r\n");
}

void SrvProtocol::closeAfterOutput()
{
    // A plain posted close would cut off whatever of the answer the socket
    // has not taken yet; this one waits until the output queue has drained.
    if (stream)
        stream->flushAndPostClose();
}

} // namespace Protocols::HTTP
