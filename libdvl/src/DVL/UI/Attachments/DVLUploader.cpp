/*
 * Builds the upload requests as text, queues them on the stream and turns the bytes that come back
 * into calls of the subclass hooks. connect has to run before any request: it fills m_url, from
 * which each request line is built, and puts the protocol under a connection. sendStart and
 * sendContinue send only a header and raise m_bodyPending; the file's bytes are not sent here. On
 * the way in, onNewData first uses up the body of the previous response, counted in m_skipBody,
 * and only then looks for the next header.
 */
#include "DVL/UI/Attachments/DVLUploader.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/HTTPTransports.h"
#include "ASIO/IOStream.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Utils/StrBuffer.h"
#include "Utils/functions.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cctype>
#include <cinttypes>

namespace DVL::UI {

namespace {

constexpr uint32_t kReadBuffer = 4096;
constexpr uint32_t kMaxReadBuffer = 131072;

// A decimal number of at most 63 bits, else -1.
int64_t offsetValue(const Utils::EString& value)
{
    // The length limit keeps the conversion from wrapping: the largest 19-digit number,
    // 9999999999999999999, still fits in 64 unsigned bits.
    if (value.empty() || value.length() > 19 || !value.isDigits())
        return -1;
    const uint64_t number = value.toUInt64();
    // 19 digits can still pass the signed limit of 9223372036854775807; 9300000000000000000 gives
    // -1.
    return number > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(number);
}

} // namespace

void DVLUploadResponse::onHeader(const Utils::EString& name, const Utils::EString& value)
{
    if (name == "Upload-Offset") {
        const int64_t offset = offsetValue(value);
        // A bad value and a missing header both leave the offset at 0, and only this flag tells
        // them apart: "12x" gives 0 and false, no header gives 0 and true.
        m_offsetValid = offset >= 0;
        m_uploadOffset = m_offsetValid ? offset : 0;
        return;
    }
    if (Protocols::HTTP::equalsNoCase(name, "content-length")) {
        const int64_t length = offsetValue(value);
        m_bodyLength = length > 0 ? static_cast<uint64_t>(length) : 0;
        return;
    }
    Response::onHeader(name, value);
}

DVLUploaderProtocol::DVLUploaderProtocol() : BufferedStream(kReadBuffer, kMaxReadBuffer) {}

DVLUploaderProtocol::~DVLUploaderProtocol() = default;

std::string DVLUploaderProtocol::originOf(const Protocols::HTTP::URL& url)
{
    std::string out = url.scheme().toString() + "://" + url.host().toString() + ":" + std::to_string(url.port());
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

boost::shared_ptr<ASIO::ClientConnection> DVLUploaderProtocol::connect(DVLUploaderProtocol* protocol,
                                                                       const std::string& url,
                                                                       boost::asio::io_context& io)
{
    // Parsing comes first, so a malformed URL raises before a transport or connection has been
    // made for the protocol.
    protocol->m_url.assign(Utils::EString(url));
    const std::string host = protocol->m_url.host().toString();
    const Utils::EString& scheme = protocol->m_url.scheme();
    const bool secure =
        Protocols::HTTP::equalsNoCase(scheme, "https") || Protocols::HTTP::equalsNoCase(scheme, "wss");
    // The connection talks to top: the protocol itself for plain HTTP, or the TLS transport
    // wrapped around it.
    Protocols::IProtocol* top = protocol;
    if (secure)
        top = ASIO::createTLSClientTransport(io, protocol, host, true);
    auto connection = boost::make_shared<ASIO::ClientConnection>(io, top, "ClientConnection");
    connection->setIOTimeOut(kIOTimeoutSec, 4);
    connection->connectAnyAddress(host, protocol->m_url.port(), kConnectTimeoutSec);
    return connection;
}

// Ends after the Host line and leaves the header open, so the caller adds its own lines and the
// empty line that closes it. A target of "?a=1" with POST gives "POST /?a=1 HTTP/1.1".
std::string DVLUploaderProtocol::requestHead(const char* method) const
{
    Utils::EString target = m_url.path();
    std::string out = method;
    out.push_back(' ');
    // An empty target is no request line; the root stands for it.
    if (target.empty() || target.data()[0] == '?')
        out.push_back('/');
    out.append(target.data(), static_cast<size_t>(target.length()));
    out.append(" HTTP/1.1\r\nHost: ");
    m_url.hostAndPort(out);
    out.append("\r\n");
    return out;
}

void DVLUploaderProtocol::sendRequestText(std::string text, const char* what)
{
    if (Log::enabled(Log::DBG))
        LOG(Log::DBG, "DVL::UI send %s: %s", what, Protocols::HTTP::loggableHeader(text).c_str());
    // Checked before the buffer is allocated, so raising leaves nothing behind to free.
    if (!stream)
        Exception::raise("DVL::UI uploader %s[%p] has no connection", name(), static_cast<void*>(this));
    auto* buffer = new Utils::StrBuffer;
    buffer->str = std::move(text);
    stream->sendBuffer(buffer);
}

void DVLUploaderProtocol::sendStart(int64_t length, const std::string& fileName, bool withLength)
{
    ASSERT_ON(stream ? &stream->getIOContext() : nullptr);
    std::string request = requestHead("POST");
    request.append("Upload-Draft-Interop-Version: 3\r\nUpload-Complete: ?0\r\nX-Progress-report: http\r\n");
    // A length of 0 is announced only with withLength: (0, true) writes "Content-Length: 0", while
    // (0, false) writes no such line.
    if (length != 0 || withLength)
        Utils::appendFormat(request, "Content-Length: %" PRId64 "\r\n", length);
    request.append("\r\n");
    LOG(Log::EVT, "DVL::UI start data of [%s], total %" PRId64 " bytes", fileName.c_str(), length);
    sendRequestText(std::move(request), "upload request");
    // Set only after the request is queued, so an exception for a missing stream leaves the flag
    // as it was. This class never clears it.
    m_bodyPending = true;
}

// Carries no body, so m_bodyPending stays untouched. A 204 answer arrives through onOffset.
void DVLUploaderProtocol::sendOffsetQuery(const std::string& fileName)
{
    ASSERT_ON(stream ? &stream->getIOContext() : nullptr);
    std::string request = requestHead("HEAD");
    request.append("Upload-Draft-Interop-Version: 3\r\n\r\n");
    LOG(Log::EVT, "DVL::UI request uploading progress for [%s] ...", fileName.c_str());
    sendRequestText(std::move(request), "request");
}

// length is what remains after offset, not the size of the file: with 400 of 1000 bytes held by
// the server, the call is offset 400, length 600.
void DVLUploaderProtocol::sendContinue(int64_t offset, int64_t length, const std::string& fileName)
{
    ASSERT_ON(stream ? &stream->getIOContext() : nullptr);
    std::string request = requestHead("PATCH");
    Utils::appendFormat(request,
                        "Upload-Offset: %" PRId64 "\r\nUpload-Draft-Interop-Version: 3\r\nX-Progress-report: http\r\n",
                        offset);
    if (length != 0)
        Utils::appendFormat(request, "Content-Length: %" PRId64 "\r\n", length);
    request.append("\r\n");
    LOG(Log::EVT, "DVL::UI continue uploading [%s] from offset %" PRId64 ", remain %" PRId64 " bytes",
        fileName.c_str(), offset, length);
    sendRequestText(std::move(request), "upload request");
    m_bodyPending = true;
}

void DVLUploaderProtocol::closeLater()
{
    if (stream)
        stream->postClose(true);
}

// Handles at most one piece of body or one header per call and returns how many bytes it used. 0
// means the header is still incomplete and nothing was consumed.
int DVLUploaderProtocol::onNewData(const char* data, uint32_t length)
{
    ASSERT_ON(stream ? &stream->getIOContext() : nullptr);
    if (m_skipBody != 0) {
        // The minimum is taken in 64 bits because a body may be longer than 32 bits can count; the
        // result never exceeds length, so the cast is exact. With 10 bytes to skip and 4 received,
        // it returns 4 and leaves 6.
        const auto skipped = static_cast<uint32_t>(std::min<uint64_t>(m_skipBody, length));
        m_skipBody -= skipped;
        return static_cast<int>(skipped);
    }
    const uint32_t headerLength = Protocols::HTTP::findHeaderEnd(data, length);
    if (headerLength == 0) {
        LOG(Log::DBG, "DVL::UI uploader %s[%p] receive incomplete header (%u bytes)", name(), static_cast<void*>(this),
            length);
        return 0;
    }
    LOG(Log::DBG, "DVL::UI uploader %s[%p] receive HTTP response:\n%.*s", name(), static_cast<void*>(this),
        static_cast<int>(headerLength), data);
    DVLUploadResponse response;
    response.parse(data, static_cast<int32_t>(headerLength));
    // Set before any return below, so the body of a refused or unhandled response is passed over
    // too.
    m_skipBody = response.bodyLength();
    const uint32_t status = response.status();
    // Has to come before the switch, or the 0 stored for a bad value would reach a hook as a real
    // position.
    if (!response.offsetValid()) {
        LOG(Log::PNC, "DVL::UI uploader %s[%p] refuse response %u with a bad Upload-Offset", name(),
            static_cast<void*>(this), status);
        closeLater();
        return static_cast<int>(headerLength);
    }
    switch (status) {
    case 104:
        onProgress(response.uploadOffset());
        break;
    case 204:
        onOffset(response.uploadOffset());
        break;
    case 201:
        onCompleted(response.uploadOffset());
        break;
    default:
        // The subclass gets the first say. If it declines, a status below 200 is only logged and
        // the connection stays open, while 404, for example, calls onFatalStatus and then closes.
        if (onOtherStatus(response))
            break;
        LOG(Log::FLT, "DVL::UI bad uploaded response status %u", status);
        if (status >= 200) {
            onFatalStatus(status);
            closeLater();
        }
        break;
    }
    // Only the header counts as used here; later calls consume the body through m_skipBody.
    return static_cast<int>(headerLength);
}

} // namespace DVL::UI
