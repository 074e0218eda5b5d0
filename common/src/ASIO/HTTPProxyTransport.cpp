/*
 * Performs the proxy handshake as a temporary layer below the upper protocol. onConnected checks
 * the target, sends the request and starts the read; onDataReceived gathers the reply until its
 * header is complete and passes it to onReplyHeader, which posts completeProxyConnection on
 * success. A bad target is reported to the stream directly, while a bad reply leaves the read
 * handler as an exception.
 */
#include "ASIO/HTTPProxyTransport.h"

#include "ASIO/Error.h"
#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/Response.h"
#include "Protocols/HTTP/UrlEncoding.h"
#include "Utils/StrBuffer.h"
#include "Utils/functions.h"

#include <boost/asio/io_context.hpp>

#include <exception>

namespace ASIO {

namespace {

// Longest host name DNS allows.
constexpr size_t kMaxHostLength = 255;

// Explicit ranges keep the answer independent of the locale and of whether char is signed, which
// isalnum would not.
bool isHostNameByte(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool isIPv6LiteralByte(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

} // namespace

HTTPProxyTransport::HTTPProxyTransport(boost::asio::io_context& ioContext, Protocols::IProtocol* upper)
    : IOTransport(ioContext, "HTTPProxyTransport", upper)
{
}

HTTPProxyTransport::~HTTPProxyTransport() = default;

void HTTPProxyTransport::requestData(char*, uint32_t)
{
    ASSERT_ON(getIOContext());
    Exception::raise("HTTPProxyTransport::requestData() - not allowed");
}

void HTTPProxyTransport::sendBuffer(Utils::IBuffer* buffer)
{
    ASSERT_ON(getIOContext());
    // The buffer was handed over with the call, so it is released before the exception leaves.
    if (buffer)
        buffer->release();
    Exception::raise("HTTPProxyTransport::sendBuffer() - not allowed");
}

bool HTTPProxyTransport::isValidTarget(const std::string& host, uint32_t port) noexcept
{
    if (port == 0 || port > 65535 || host.empty() || host.size() > kMaxHostLength)
        return false;
    if (host.front() == '[') {
        // The shortest literal accepted is "[::]", four characters long.
        if (host.size() < 4 || host.back() != ']')
            return false;
        // Skips both brackets: for "[::1]" i runs from 1 to 3. Only the characters are checked,
        // not the address grammar, so "[1:2]" passes.
        for (size_t i = 1; i + 1 < host.size(); ++i)
            if (!isIPv6LiteralByte(host[i]))
                return false;
        return true;
    }
    for (char c : host)
        if (!isHostNameByte(c))
            return false;
    return true;
}

void HTTPProxyTransport::onConnected(IOStream* lower)
{
    ASSERT_ON(getIOContext());
    IOTransport::onConnected(lower);
    if (!isValidTarget(targetHost, targetPort)) {
        // The target goes verbatim into the request line; whatever could end
        // that line or change its meaning never reaches the proxy.
        std::string text = "HTTPProxyTransport - invalid target [";
        // The refused name may hold line breaks or control bytes, so it enters the message
        // encoded.
        Protocols::HTTP::urlEncodeAppend(text, Utils::EString(targetHost));
        Utils::appendFormat(text, "]:[%u]", targetPort);
        lower->onProtocolError(CONNECT, Error(text.c_str(), -1));
        return;
    }
    auto* request = new Utils::StrBuffer();
    // A bracketed host keeps its brackets, which separate the address from the port: "[::1]" and
    // 443 give "CONNECT [::1]:443".
    request->appendFormat("CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\n\r\n", targetHost.c_str(), targetPort,
                          targetHost.c_str(), targetPort);
    lower->sendBuffer(request);
    LOG(Log::DBG, "%s[%p]::onConnected(%p)", getName(), static_cast<void*>(this), static_cast<void*>(lower));
    if (m_replyBuffer.capacity() < kReplyBufferSize)
        m_replyBuffer.reserve(kReplyBufferSize);
    // The stream writes straight into this storage, so the buffer must not be reallocated while
    // the read is pending.
    lower->requestData(m_replyBuffer.data(), m_replyBuffer.capacity());
}

bool HTTPProxyTransport::onDataReceived(IOStream* lower, char*& buffer, size_t& length)
{
    ASSERT_ON(getIOContext());
    LOG(Log::DBG, "%s[%p]::onDataReceived(%u):\n%.*s", getName(), static_cast<void*>(this), unsigned(length),
        int(length), buffer);
    // Reads land right behind the bytes already held.
    const size_t held = size_t(m_replyBuffer.size()) + length;
    if (held > m_replyBuffer.capacity())
        m_replyBuffer.reserve(held);
    // The new bytes are already in place and only need counting: 1000 held plus 500 received makes
    // 1500.
    m_replyBuffer.resize(held);

    // The search covers the whole reply each time, so a header end split across two reads is still
    // found.
    const uint32_t headerLength = Protocols::HTTP::findHeaderEnd(m_replyBuffer.data(), m_replyBuffer.size());
    if (headerLength == 0) {
        // A full buffer without a header end has to fail here, as the next read would have no
        // room.
        if (m_replyBuffer.size() >= m_replyBuffer.capacity())
            Exception::raise("HTTP Proxy response too large[%u]:\r\n%.*s", m_replyBuffer.size(),
                             int(m_replyBuffer.size()), m_replyBuffer.data());
        // With a capacity of 4096 and 1500 bytes held, the next read starts at offset 1500 and may
        // bring up to 2596 bytes.
        buffer = m_replyBuffer.data() + m_replyBuffer.size();
        length = m_replyBuffer.capacity() - m_replyBuffer.size();
        return true;
    }
    onReplyHeader(lower, headerLength);
    // False ends reading into the reply buffer, which is destroyed together with the transport.
    return false;
}

void HTTPProxyTransport::onReplyHeader(IOStream* lower, uint32_t headerLength)
{
    LOG(Log::DBG, "Found HTTP Proxy response. Size: %u (in %u readed bytes)", headerLength, m_replyBuffer.size());
    Protocols::HTTP::Response response;
    response.parse(m_replyBuffer.data(), int32_t(headerLength));
    // Only 200 opens the tunnel; other 2xx codes are refused as well.
    if (response.status() != 200) {
        std::string text = "HTTP Proxy decline connection to [" + targetHost + ":" + std::to_string(targetPort) +
                           "] with status " + std::to_string(response.status()) +
                           ", reason: " + response.statusText().toString();
        // The text contains the proxy's own reason phrase, so it is passed as an argument and
        // never as the format, where a percent sign would be interpreted.
        Exception::raise("%s", text.c_str());
    }
    // What the server sent right behind the reply belongs to the upper
    // protocol: it reads it first once it sits on the TCP stream.
    lower->returnData(m_replyBuffer.data() + headerLength, m_replyBuffer.size() - headerLength);
    boost::shared_ptr<IOStream> tcp = lower->shared_from_this();
    boost::shared_ptr<HTTPProxyTransport> self = boost::static_pointer_cast<HTTPProxyTransport>(shared_from_this());
    // The hand-over waits for a later loop turn because onDataReceived of this object is still on
    // the call stack, and the hand-over releases the transport. The two shared references keep
    // both objects alive until then.
    ASIO::postTo(getIOContext(), [tcp = std::move(tcp), self = std::move(self)] {
        completeProxyConnection(tcp, self);
    });
}

void HTTPProxyTransport::completeProxyConnection(const boost::shared_ptr<IOStream>& tcp,
                                                 const boost::shared_ptr<HTTPProxyTransport>& transport)
{
    ASSERT_ON(tcp->getIOContext());
    if (tcp->getState() == CLOSED || transport->getState() == CLOSED) {
        LOG(Log::DBG, "completeProxyConnection(%p, %p) - stream or/and transport was closed",
            static_cast<void*>(tcp.get()), static_cast<void*>(transport.get()));
        return;
    }
    Protocols::IProtocol* upper = transport->protocol;
    // Cleared before release(), so the departing transport no longer points at a protocol that now
    // belongs to the TCP stream.
    transport->protocol = nullptr;
    tcp->protocol = upper;
    // The transport lets go of the TCP stream and of itself; the reference
    // this step holds keeps it until the step ends.
    transport->release();
    if (!upper) {
        tcp->postClose(true); // nobody would ever use the tunnel
        return;
    }
    // As when a connection goes live: a protocol that cannot start fails the
    // connection instead of escaping into the loop.
    try {
        // Comes last, when the pointers are settled, since the upper protocol may use the stream
        // at once.
        upper->onConnected(tcp.get());
    } catch (const Exception& e) {
        LOG(Log::FLT, "%s in %s::onConnected - %s", e.typeName(), tcp->getName(), e.what());
        tcp->onIOError(CONNECT, Error(e.what(), -1));
    } catch (const std::exception& e) {
        LOG(Log::FLT, "STD::EXCEPTION in %s::onConnected - %s", tcp->getName(), e.what());
        tcp->onIOError(CONNECT, Error(e.what(), -1));
    }
}

} // namespace ASIO
