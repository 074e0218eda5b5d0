/*
 * Runs a WebSocket connection as two state machines over a buffered stream. onNewData picks a
 * reader by m_readState; the reader returns the number of bytes it used and sets m_needBytes and
 * m_readState for the next call. The last reader of a frame calls completeFrame, which passes the
 * frame to onFrame and goes back to waiting for a 2-byte header. m_connectionState follows the
 * life of the connection and decides whether sendFrame sends or drops. In the regular close,
 * close, onFrame and onAllBuffersWriten share that state and CLOSE_RECEIVED, so the stream closes
 * once both CLOSE frames have passed.
 */
#include "Protocols/WEBSocket.h"

#include "ASIO/IOStream.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/WSFrame.h"
#include "Protocols/WSRequest.h"
#include "Protocols/WSResponse.h"
#include "Utils/StrBuffer.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Protocols {

namespace {

// Buffers go back through releaseBuffer, not delete, so the smart pointers need this deleter. If
// something raises before release() hands a buffer on, it is still given back.
struct BufferReleaser
{
    void operator()(Utils::IBuffer* buffer) const noexcept { Utils::releaseBuffer(buffer); }
};

template <class T>
using BufferPtr = std::unique_ptr<T, BufferReleaser>;

// The readers need unsigned bytes: with a signed char, a length byte such as 0x81 would be
// sign-extended in the shifts of readExtendedLength.
inline const uint8_t* bytesOf(const char* data) noexcept
{
    return reinterpret_cast<const uint8_t*>(data);
}

} // namespace

WEBSocket::WEBSocket(uint32_t initialSize, uint32_t maxSize) : BufferedStream(initialSize, maxSize)
{
    LOG(Log::MA2, "Protocols::WEBSocket[%p]::WEBSocket()", static_cast<void*>(this));
}

WEBSocket::~WEBSocket()
{
    LOG(Log::MA2, "Protocols::WEBSocket[%p]::~WEBSocket()", static_cast<void*>(this));
}

boost::asio::io_context* WEBSocket::loopOf(ASIO::IOStream* s)
{
    return s ? &s->getIOContext() : nullptr;
}

void WEBSocket::onConnected(ASIO::IOStream* s)
{
    ASSERT_ON(loopOf(s));
    LOG(Log::DG2, "Protocols::WEBSocket[%p]::onConnected(%p)", static_cast<void*>(this), static_cast<void*>(s));
    BufferedStream::onConnected(s);
    s->setNoDelay(true);
}

// Reading ------------------------------------------------------------------

int WEBSocket::onNewData(const char* data, uint32_t length)
{
    ASSERT_ON(loopOf(stream));
    // The bytes lie in this protocol's own read buffer: payloads are unmasked
    // where they are.
    char* bytes = const_cast<char*>(data);
    // The frame readers take their bytes without checking length; they rely on m_needBytes having
    // been set to what the next state needs.
    switch (m_readState) {
    case READ_REQUEST:
    case READ_RESPONSE:
        return readHandshake(data, length);
    case READ_FRAME_HEADER:
        return readFrameHeader(bytesOf(data));
    case READ_EXTENDED_LENGTH:
        return readExtendedLength(bytesOf(data));
    case READ_SHORT_MASKED:
        // The key is saved first, as readPayload uses m_maskKey. A masked 5-byte payload returns 4
        // + 5 = 9, the count readFrameHeader asked for.
        std::memcpy(m_maskKey, data, sizeof m_maskKey);
        return int(sizeof m_maskKey) + readPayload(bytes + sizeof m_maskKey);
    case READ_PAYLOAD:
        return readPayload(bytes);
    default:
        Exception::raise("WSProtocol::onNewData - bad read state %u", m_readState);
    }
}

int WEBSocket::readHandshake(const char* data, uint32_t length)
{
    const uint32_t headerLength = HTTP::findHeaderEnd(data, length);
    if (headerLength == 0)
        return 0;
    if (m_flags & TRACE_HANDSHAKE)
        LOG(Log::IO1, "%s[%p] parse WS HTTP Header from [%u of %u]:\n%.*s", stream ? stream->getName() : "",
            static_cast<void*>(stream), headerLength, length, int(headerLength), data);
    if (m_readState == READ_REQUEST) {
        if (!readRequest(data, headerLength))
            return int(headerLength);
    } else {
        verifyHandshakeResponse(data, headerLength);
    }
    // Set before the hook runs: sendFrame drops frames in any other state, so an override could
    // not send from onHandshakeComplete otherwise.
    m_connectionState = STATE_OPEN;
    onHandshakeComplete();
    m_needBytes = 2;
    m_readState = READ_FRAME_HEADER;
    return int(headerLength);
}

bool WEBSocket::readRequest(const char* data, uint32_t length)
{
    WSRequest request(this);
    request.parse(data, int32_t(length));
    if (!refuseRequest(request)) {
        BufferPtr<Utils::StrBuffer> answer(createHandshakeResponse(request));
        if (!answer)
            return false; // the header is consumed; nothing is sent
        LOG(Log::IO1, "%s[%p] send WS HTTP Response:\n%s", stream ? stream->getName() : "",
            static_cast<void*>(stream), answer->str.c_str());
        send(answer.release());
        m_userAgent = request.userAgent().toString();
    }
    // Covers both ways to refuse: refuseRequest above, and an override of createHandshakeResponse
    // that returned a sendRefusal answer, which has just been sent.
    if (m_flags & HANDSHAKE_REFUSED) {
        m_needBytes = kStopReading;
        return false;
    }
    return true;
}

bool WEBSocket::refuseRequest(const WSRequest& request)
{
    const char* name = stream ? stream->getName() : "";
    if (const char* problem = request.upgradeProblem()) {
        LOG(Log::WRN, "%s[%p] refuse WS upgrade request: %s", name, static_cast<void*>(stream), problem);
        send(refusal("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
        return true;
    }
    const Utils::EString& origin = request.origin();
    if (origin.empty() || std::find(m_allowedOrigins.begin(), m_allowedOrigins.end(), origin.view()) !=
                              m_allowedOrigins.end())
        return false;
    LOG(Log::WRN, "%s[%p] refuse WS upgrade request from origin [%.*s]", name, static_cast<void*>(stream),
        origin.length(), origin.data());
    send(refusal("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    return true;
}

Utils::StrBuffer* WEBSocket::refusal(const char* text)
{
    auto* answer = new Utils::StrBuffer(text);
    m_flags |= HANDSHAKE_REFUSED;
    // Posted: the answer, queued right after this, goes out first.
    if (stream)
        stream->postFlushAndClose();
    return answer;
}

// Works out which bytes must come next. For 0x81 0x85 the frame is final, opcode 1, masked, with
// length 5, so READ_SHORT_MASKED waits for 5 + 4 = 9 bytes. Lengths 126 and 127 are markers for a
// 2-byte or 8-byte length field, which is waited for along with the key.
int WEBSocket::readFrameHeader(const uint8_t* data)
{
    m_fin = (data[0] & 0x80) != 0;
    m_opcode = data[0] & 0x0F;
    m_masked = (data[1] & 0x80) != 0;
    m_payloadLength = data[1] & 0x7F;
    const uint32_t keySize = m_masked ? WSFrame::kMaskKeySize : 0;
    if (m_payloadLength >= 126) {
        m_readState = READ_EXTENDED_LENGTH;
        m_needBytes = (m_payloadLength == 126 ? 2 : 8) + keySize;
    } else if (m_masked) {
        m_readState = READ_SHORT_MASKED;
        m_needBytes = m_payloadLength + keySize;
    } else if (m_payloadLength == 0) {
        // Nothing more will come for this frame, so it completes here; a masked empty frame still
        // has its 4-byte key to read.
        completeFrame(nullptr, 0);
    } else {
        m_readState = READ_PAYLOAD;
        m_needBytes = m_payloadLength;
    }
    return 2;
}

// The length is big-endian: 0x01 0x00 gives 256. The return value is 2 or 8, plus 4 when a key
// follows, and leaves the payload for readPayload.
int WEBSocket::readExtendedLength(const uint8_t* data)
{
    uint32_t used;
    uint32_t length;
    if (m_payloadLength == 126) {
        length = uint32_t(data[0]) << 8 | data[1];
        used = 2;
    } else {
        if (data[0] | data[1] | data[2] | data[3])
            Exception::raise("WSProtocol::doReadFrameHeader2 - frame large then 4G not supported");
        length = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
        used = 8;
    }
    // Refused here, before the length becomes a read size: some lengths
    // would otherwise mean "stop reading" or wrap around.
    if (length > m_maxBufferSize)
        Exception::raise("WSProtocol::doReadFrameHeader2 - frame of %u bytes, but max allowed buffer is %u", length,
                         m_maxBufferSize);
    m_payloadLength = length;
    if (m_masked) {
        std::memcpy(m_maskKey, data + used, sizeof m_maskKey);
        used += WSFrame::kMaskKeySize;
    }
    if (length == 0) {
        completeFrame(nullptr, 0);
    } else {
        m_readState = READ_PAYLOAD;
        m_needBytes = length;
    }
    return int(used);
}

int WEBSocket::readPayload(char* data)
{
    const uint32_t length = m_payloadLength;
    if (m_masked)
        WSFrame::applyMask(data, length, m_maskKey);
    completeFrame(data, length);
    return int(length);
}

void WEBSocket::completeFrame(const char* data, uint32_t length)
{
    // The handler runs before the next read is set up, since it may use closeWith; setting
    // m_needBytes to 2 regardless would start reading again.
    onFrame(data, length);
    if (m_needBytes == kStopReading)
        return; // the handler ended the connection (closeWith)
    m_needBytes = 2;
    m_readState = READ_FRAME_HEADER;
}

void WEBSocket::onFrame(const char* data, uint32_t length)
{
    if (length)
        onFrameData(m_opcode, data, length);
    else
        onEmptyFrame(m_opcode);
    // The subclass has seen the CLOSE by now. If the own CLOSE is still queued, close does nothing
    // and onAllBuffersWriten ends the connection; if none was sent, close sends it.
    if (m_opcode == WSFrame::CLOSE) {
        m_flags |= CLOSE_RECEIVED;
        if (m_connectionState == STATE_CLOSED)
            closeStream(); // the own CLOSE is already written
        else
            close(stream);
    } else if (m_opcode == WSFrame::PING && m_connectionState == STATE_OPEN) {
        // The state is tested after the handler ran, so no PONG follows a CLOSE that the handler
        // sent.
        sendFrame(true, WSFrame::PONG, data, length);
    }
}

// Hooks ----------------------------------------------------------------------

Utils::StrBuffer* WEBSocket::createHandshakeResponse(const WSRequest& request)
{
    BufferPtr<Utils::StrBuffer> answer(new Utils::StrBuffer);
    WSResponse::formatSwitchingProtocols(answer->str, request);
    return answer.release();
}

void WEBSocket::verifyHandshakeResponse(const char* data, uint32_t length)
{
    WSResponse response(true, m_clientKey);
    response.parse(data, length);
    response.verify();
}

void WEBSocket::onHandshakeComplete() {}

void WEBSocket::onEmptyFrame(unsigned) {}

void WEBSocket::onRequestHeader(const Utils::EString&, const Utils::EString&) {}

// Sending --------------------------------------------------------------------

void WEBSocket::sendHandshakeRequest(const char* path, const char* host)
{
    ASSERT_ON(loopOf(stream));
    if (!stream)
        Exception::raise("WSProtocol::sendHandshakeRequest - no stream");
    // The text goes into the header as it is, and a line break would start a header line of its
    // own.
    if (!WSRequest::isHeaderSafe(m_userAgent.c_str()))
        Exception::raise("WSProtocol::sendHandshakeRequest - line break in the user agent");
    // verifyHandshakeResponse checks the answer against this key, so it must stay the same until
    // the response is read.
    if (!m_fixedClientKey)
        m_clientKey = WSRequest::newClientKey();
    BufferPtr<Utils::StrBuffer> request(new Utils::StrBuffer);
    WSRequest::formatClientRequest(request->str, path, host, m_clientKey);
    if (!m_userAgent.empty()) {
        // User-Agent goes last, before the empty line.
        request->str.resize(request->str.size() - 2);
        // The two characters cut off above are the empty line that ends the header; it is written
        // again after User-Agent.
        request->appendFormat("User-Agent: %s\r\n\r\n", m_userAgent.c_str());
    }
    LOG(Log::DBG, "%s[%p] send WS HTTP request:\n%s", stream->getName(), static_cast<void*>(stream),
        request->str.c_str());
    m_flags |= CLIENT_ROLE;
    m_readState = READ_RESPONSE;
    m_connectionState = STATE_REQUEST_SENT;
    stream->sendBuffer(request.release());
}

Utils::StrBuffer* WEBSocket::sendNotFound(const Utils::EString& serverName, const Utils::EString& body)
{
    return sendRefusal("404 Not Found", serverName, body);
}

// Builds the answer but does not send it: the override returns it and readRequest sends it, then
// stops reading because of HANDSHAKE_REFUSED.
Utils::StrBuffer* WEBSocket::sendRefusal(const char* status, const Utils::EString& serverName,
                                         const Utils::EString& body)
{
    ASSERT_ON(loopOf(stream));
    BufferPtr<Utils::StrBuffer> answer(new Utils::StrBuffer);
    answer->appendFormat("HTTP/1.1 %s\r\nServer: %.*s\r\nContent-Length: %i\r\n\r\n%.*s", status,
                         serverName.length(), serverName.data(), body.length(), body.length(), body.data());
    m_flags |= HANDSHAKE_REFUSED;
    if (stream)
        stream->postFlushAndClose();
    return answer.release();
}

void WEBSocket::sendFrame(bool fin, unsigned opcode, const void* data, uint32_t length)
{
    ASSERT_ON(loopOf(stream));
    if (m_connectionState != STATE_OPEN) {
        LOG(Log::PNC, "WSProtocol::sendFrame(%i, %u, %p, %u) - try send frame but current connection state is %i",
            int(fin), opcode, data, length, int(m_connectionState));
        return;
    }
    if (!stream) {
        LOG(Log::PNC, "WSProtocol::sendFrame(%i, %u, %p, %u) - try send frame but current stream is NULL", int(fin),
            opcode, data, length);
        return;
    }
    BufferPtr<Utils::IMutableBuffer> buffer(stream->newBuffer(0, 0));
    encodeFrame(*buffer, fin, opcode, (m_flags & CLIENT_ROLE) != 0, data, length);
    stream->sendBuffer(buffer.release());
}

void WEBSocket::encodeFrame(Utils::IMutableBuffer& buffer, bool fin, unsigned opcode, bool mask, const void* data,
                            uint32_t length)
{
    // The header grows with the length, so its size comes first: 5 masked bytes take 2 + 4 + 5 =
    // 11, and 200 unmasked ones 2 + 2 + 200 = 204.
    const uint32_t headerSize = WSFrame::headerSize(length, mask);
    buffer.resize(size_t(headerSize) + length);
    char* out = buffer.data();
    const auto* in = static_cast<const char*>(data);
    if (!mask) {
        WSFrame::writeHeader(out, fin, opcode, length, nullptr);
        // An empty frame may come with a null pointer, which memcpy must not get even for 0 bytes.
        if (length)
            std::memcpy(out + headerSize, in, length);
        return;
    }
    uint8_t key[WSFrame::kMaskKeySize];
    WSFrame::newMaskKey(key);
    WSFrame::writeHeader(out, fin, opcode, length, key);
    WSFrame::copyMasked(out + headerSize, in, length, key);
}

// Takes over the buffer in both cases: without a stream it is released here, since the callers
// have given it up.
void WEBSocket::send(Utils::IBuffer* buffer)
{
    if (stream)
        stream->sendBuffer(buffer);
    else
        Utils::releaseBuffer(buffer);
}

void WEBSocket::setClientKey(std::string key)
{
    ASSERT_ON(loopOf(stream));
    // isHeaderSafe gets a C string and so sees nothing past a NUL; the find rejects keys that hold
    // one.
    if (!WSRequest::isHeaderSafe(key.c_str()) || key.find('\0') != std::string::npos)
        Exception::raise("WSProtocol::setClientKey - line break in the key");
    m_clientKey = std::move(key);
    m_fixedClientKey = true;
}

// Closing --------------------------------------------------------------------

void WEBSocket::close(ASIO::IOStream* s)
{
    ASSERT_ON(loopOf(s ? s : stream));
    switch (m_connectionState) {
    case STATE_OPEN:
        // Must come before the state changes, because sendFrame drops frames unless the state is
        // STATE_OPEN.
        sendFrame(true, WSFrame::CLOSE, nullptr, 0);
        m_connectionState = STATE_CLOSING;
        return;
    case STATE_NEW:
    case STATE_REQUEST_SENT:
        if (ASIO::IOStream* target = s ? s : stream)
            target->postClose(true);
        return;
    default:
        return;
    }
}

void WEBSocket::closeWith(uint16_t code, std::string_view reason)
{
    ASSERT_ON(loopOf(stream));
    if (m_connectionState != STATE_OPEN)
        return;
    std::string payload(2, '\0');
    // The status code goes out big-endian: 1000 is 0x03E8 and becomes 0x03, 0xE8. With at most 123
    // bytes of reason the payload stays within 125, the limit for a control frame.
    payload[0] = char(code >> 8);
    payload[1] = char(code & 0xFF);
    payload.append(reason.substr(0, WSFrame::kMaxCloseReason));
    sendFrame(true, WSFrame::CLOSE, payload.data(), uint32_t(payload.size()));
    m_connectionState = STATE_CLOSING;
    m_needBytes = kStopReading;
    if (stream)
        stream->postFlushAndClose();
}

void WEBSocket::onAllBuffersWriten(ASIO::IOStream* s)
{
    ASSERT_ON(loopOf(s));
    // Only the first time the output drains after the own CLOSE counts. With the peer's CLOSE
    // already in, the stream closes here; otherwise onFrame closes it when that CLOSE arrives.
    if (m_connectionState != STATE_CLOSING)
        return;
    m_connectionState = STATE_CLOSED;
    if (m_flags & CLOSE_RECEIVED)
        closeStream();
}

void WEBSocket::closeStream()
{
    if (stream)
        stream->postClose(true);
}

void WEBSocket::onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error)
{
    ASSERT_ON(loopOf(s));
    // The peer closes the line after its CLOSE; that is no error.
    if ((m_flags & CLOSE_RECEIVED) && command == ASIO::IOStream::READ)
        return;
    IProtocol::onError(s, command, error);
}

} // namespace Protocols
