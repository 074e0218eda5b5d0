// The loader's set-up, connection, request and life cycle. Receiving (header,
// redirects, bodies) is in BaseHTTPLoaderReceive.cpp.
#include "ASIO/BaseHTTPLoader.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/Error.h"
#include "ASIO/HTTPTransports.h"
#include "ASIO/Post.h"
#include "ASIO/TargetAddressPolicy.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/Method.h"
#include "Protocols/HTTP/URL.h"
#include "Utils/EVector.h"
#include "Utils/StrBuffer.h"
#include "Utils/functions.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <memory>

namespace ASIO {

namespace {

// "host:port" with a port of 1 to 65535; false for anything else.
bool splitProxy(const Utils::EString& text, std::string& host, uint32_t& port)
{
    HTTPProxyAddress parsed;
    if (!HTTPProxyAddress::parse(text, parsed))
        return false;
    Utils::EVector<Utils::EString> parts;
    text.split(':', parts, true, 2);
    // A port the parser wraps into some number would connect elsewhere.
    if (!parts[1].isDigits() || parts[1].length() > 5 || parsed.port == 0 || parsed.port > 65535)
        return false;
    host = std::move(parsed.host);
    port = parsed.port;
    return true;
}

bool carriesContent(uint32_t method, int64_t bodyLength)
{
    using namespace Protocols::HTTP;
    if (method == Method::POST || method == Method::PUT || method == Method::PATCH)
        return bodyLength >= 0;
    return bodyLength > 0;
}

} // namespace

// Construction and set-up ----------------------------------------------------

BaseHTTPLoader::BaseHTTPLoader(boost::asio::io_context& io, uint32_t growthStep)
    : m_io(io), m_growthStep(growthStep ? growthStep : 4096)
{
    LOG(Log::MA1, "BaseHTTPLoader::BaseHTTPLoader(%p)", static_cast<void*>(this));
    const HTTPProxyAddress proxy = getDefaultProxy();
    m_proxyHost = proxy.host;
    m_proxyPort = proxy.port;
}

BaseHTTPLoader::~BaseHTTPLoader()
{
    LOG(Log::MA1, "BaseHTTPLoader::~BaseHTTPLoader(%p)", static_cast<void*>(this));
    delete m_responseHdr;
    delete m_url;
}

void BaseHTTPLoader::setURL(const std::string& text)
{
    auto* url = new Protocols::HTTP::URL(text); // raises "Malformed URL '%s'"
    delete m_url;
    m_url = url;
}

void BaseHTTPLoader::setProxy(const Utils::EString& hostAndPort)
{
    if (!splitProxy(hostAndPort, m_proxyHost, m_proxyPort))
        Exception::raise("BaseHTTPLoader[%p] - malformend proxy address [%.*s]", static_cast<void*>(this),
                         hostAndPort.length(), hostAndPort.data());
}

void BaseHTTPLoader::setDefaultProxy(const Utils::EString& hostAndPort)
{
    (void)DefaultHTTPProxy::set(hostAndPort); // logs a malformed text
}

HTTPProxyAddress BaseHTTPLoader::getDefaultProxy()
{
    return DefaultHTTPProxy::get();
}

const char* BaseHTTPLoader::errorTypeName(uint32_t type) noexcept
{
    switch (type) {
    case NETWORK_ERROR:
        return "network";
    case SERVER_ERROR:
        return "server";
    default:
        return "unknown";
    }
}

std::string BaseHTTPLoader::logText(const Protocols::HTTP::URL& url)
{
    std::string out = url.scheme().toString();
    out.append("://");
    url.hostAndPort(out);
    Utils::EString path = url.path();
    path.truncateAt('?');
    out.append(path.data(), static_cast<size_t>(path.length()));
    return out;
}

// Running ----------------------------------------------------------------------

void BaseHTTPLoader::run()
{
    if (!m_url)
        Exception::raise("Can't run BaseHTTPLoader[%p] without a URL", static_cast<void*>(this));
    if (m_state != NEW)
        Exception::raise("Can't run BaseHTTPLoader[%p] twice", static_cast<void*>(this));
    m_state = STARTED;
    postTo(m_io, retain(this), [](BaseHTTPLoader& loader) { loader.startStep(); });
}

void BaseHTTPLoader::postClose()
{
    postTo(m_io, retain(this), [](BaseHTTPLoader& loader) { loader.close(); });
}

void BaseHTTPLoader::startStep()
{
    ASSERT_ON(m_io);
    // Closed (or reset) while the step waited in the queue.
    if (m_state != STARTED || !m_url)
        return;
    LOG(Log::EVT, "BaseHTTPLoader[%p] - load URL: %s [proxy: %s:%u]", static_cast<void*>(this),
        logText(*m_url).c_str(), m_proxyHost.c_str(), m_proxyPort);
    if (!m_responseHdr) {
        m_responseHdr = createResponseHeader();
        onResponseHeaderCreated();
    }
    // This reference is the stream's hold on its protocol; the stream gives
    // it back through release().
    addRef();
    try {
        connect(this);
    } catch (const std::exception& e) {
        // Nothing owns the loader as a protocol yet: give the stream's
        // reference back here. With a connection, its end gives it back.
        if (!m_connection)
            release();
        fail(NETWORK_ERROR, -1, e.what());
        return;
    }
    if (m_state == STARTED)
        onStateChanged();
}

void BaseHTTPLoader::connect(Protocols::IProtocol* upper)
{
    const bool viaProxy = !m_proxyHost.empty() && m_proxyPort != 0;
    const std::string host = m_url->host().toString();
    if (m_publicTargetsOnly && viaProxy && !TargetAddressPolicy::isAllowedHost(host))
        Exception::raise("%s", TargetAddressPolicy::kRefusedText);
    Protocols::IProtocol* top = upper;
    if (m_url->isSecure()) {
        top = createTLSClientTransport(m_io, upper, host, m_useSNI);
        if (viaProxy)
            top = createProxyTunnel(m_io, top, host, static_cast<uint32_t>(m_url->port()));
    }
    auto connection = boost::make_shared<ClientConnection>(m_io, top, "ClientConnection");
    m_connection = connection;
    connection->setNoDelay(true);
    if (m_publicTargetsOnly && !viaProxy)
        connection->setPublicTargetsOnly(true);
    if (m_ioTimeout != 0)
        connection->setIOTimeOut(m_ioTimeout, 4);
    if (viaProxy)
        connection->connect(m_proxyHost, static_cast<int>(m_proxyPort), 0);
    else
        connection->connect(host, m_url->port(), 0);
}

void BaseHTTPLoader::closeConnection(IOStream& s)
{
    s.close();
}

void BaseHTTPLoader::finishConnection()
{
    ASSERT_ON(m_io);
    if (!m_connection)
        return;
    // Dropped first: the close notification may come back into the loader.
    const boost::shared_ptr<ClientConnection> connection = std::move(m_connection);
    closeConnection(*connection);
}

// The request ---------------------------------------------------------------

void BaseHTTPLoader::onConnected(IOStream* s)
{
    ASSERT_ON(m_io);
    IProtocol::onConnected(s);
    s->readMode = 1;
    setState(CONNECTED);
    if (m_state != CONNECTED)
        return; // a hook closed the load
    try {
        sendRequest();
    } catch (const std::exception& e) {
        fail(NETWORK_ERROR, -1, e.what());
        return;
    }
    if (m_readBuffer.capacity() < m_growthStep)
        m_readBuffer.reserve(m_growthStep);
    m_readRoom = m_readBuffer.capacity() - m_readBuffer.size();
    s->requestData(m_readBuffer.data() + m_readBuffer.size(), m_readRoom);
    if (m_state == CONNECTED)
        setState(REQUEST_SENT);
}

void BaseHTTPLoader::sendRequest()
{
    auto* request = new Utils::StrBuffer;
    std::unique_ptr<Utils::StrBuffer, void (*)(Utils::StrBuffer*)> guard(request,
                                                                          [](Utils::StrBuffer* b) { b->release(); });
    request->str.reserve(4096);
    buildRequest(request->str, static_cast<int64_t>(m_body.size()));
    addHeaders(request->str);
    if (Log::enabled(Log::IO2))
        LOG(Log::IO2, "BaseHTTPLoader [%p] send request:\n%s", static_cast<void*>(this),
            Protocols::HTTP::loggableHeader(request->str).c_str());
    if (!stream)
        Exception::raise("BaseHTTPLoader[%p] has no stream to send the request on", static_cast<void*>(this));
    stream->sendBuffer(guard.release());
}

void BaseHTTPLoader::buildRequest(std::string& out, int64_t bodyLength)
{
    const Protocols::HTTP::URL& url = *m_url;
    const bool viaProxy = !m_proxyHost.empty() || m_proxyPort != 0;
    if (url.isSecure() || !viaProxy) {
        url.requestLine(m_method, out);
    } else {
        // A plain request through a proxy names the whole target; the
        // fragment stays with the client.
        Protocols::HTTP::methodText(m_method, out);
        out.append(url.scheme().data(), static_cast<size_t>(url.scheme().length())).append("://");
        url.hostAndPort(out);
        const Utils::EString& path = url.path();
        if (path.empty() || path.data()[0] == '?')
            out.append("/");
        out.append(path.data(), static_cast<size_t>(path.length())).append(" HTTP/1.1\r\n");
    }
    url.appendHostHeader(out);
    out.append("Pragma: no-cache\r\nCache-Control: no-cache\r\nUser-Agent: Velmora HTTP loader\r\n");
    if (!carriesContent(m_method, bodyLength))
        return;
    if (!m_contentType.empty())
        Utils::appendFormat(out, "Content-Type: %s\r\n", m_contentType.c_str());
    Utils::appendFormat(out, "Content-Length: %ld\r\n", static_cast<long>(bodyLength));
}

void BaseHTTPLoader::addHeaders(std::string& out)
{
    if (m_connectionHeader)
        Utils::appendFormat(out, "Connection: %s\r\n", m_connectionHeader);
    out.append("\r\n");
    out.append(m_body);
}

// Life cycle -----------------------------------------------------------------

void BaseHTTPLoader::setState(uint32_t state)
{
    ASSERT_ON(m_io);
    m_state = state;
    onStateChanged();
}

void BaseHTTPLoader::onStateChanged()
{
    LOG(Log::INF, "BaseHTTPLoader[%p] state changed to %u", static_cast<void*>(this), m_state);
}

void BaseHTTPLoader::onLoadError(const std::string& text)
{
    LOG(Log::FLT, "BaseHTTPLoader[%p] can't load URL [%s]: %s", static_cast<void*>(this),
        m_url ? logText(*m_url).c_str() : "", text.c_str());
}

void BaseHTTPLoader::onError(uint32_t, int32_t, const std::string& text)
{
    onLoadError(text);
}

void BaseHTTPLoader::fail(uint32_t type, int32_t code, const std::string& text)
{
    ASSERT_ON(m_io);
    if (m_state >= kFinalState)
        return;
    // Final before anything is reported, as in end: the close notification
    // finds the load over, and a hook that closes the loader finds nothing
    // left to close.
    m_state = FAILED;
    finishConnection();
    onError(type, code, text);
    onStateChanged();
}

void BaseHTTPLoader::end(uint32_t state)
{
    ASSERT_ON(m_io);
    // The state is final before the connection goes (its close notification
    // comes back into the loader and must find the load over), and it is
    // reported only once the connection is gone: a hook may hand the loader
    // to another thread, which may reset it or run it again while this loop
    // is still unwinding.
    m_state = state;
    finishConnection();
    onStateChanged();
}

void BaseHTTPLoader::close()
{
    ASSERT_ON(m_io);
    if (m_connection)
        LOG(Log::WRN, "Close HTTP loader %p with active connection", static_cast<void*>(this));
    if (m_state < kFinalState)
        end(CLOSED);
    else
        finishConnection();
}

bool BaseHTTPLoader::onIdle(unsigned readTicksLeft, unsigned writeTicksLeft)
{
    ASSERT_ON(m_io);
    return readTicksLeft != writeTicksLeft;
}

void BaseHTTPLoader::onError(IOStream* s, unsigned command, const Error& error)
{
    ASSERT_ON(m_io);
    onIOError(s, command, error);
}

void BaseHTTPLoader::onConnectionClosed(IOStream* s)
{
    ASSERT_ON(m_io);
    LOG(Log::DBG, "BaseHTTPLoader[%p] - closed (in buffer %u bytes)", static_cast<void*>(this),
        m_readBuffer.size());
    if (m_connection && (s == stream || s == m_connection.get() || s->getBaseStream() == m_connection.get()))
        m_connection.reset();
    if (m_state >= kFinalState)
        return;
    if (m_state == READING_BODY && !m_responseHdr->hasContentLength() && !m_responseHdr->chunked()) {
        // A body without length information ends with the connection, also
        // when the stream below closes without an error report.
        LOG(Log::EVT, "BaseHTTPLoader[%p] load finished (%lu bytes by close connection)",
            static_cast<void*>(this), static_cast<unsigned long>(m_received));
        end(FINISHED);
        return;
    }
    fail(NETWORK_ERROR, 0, m_state == READING_BODY ? "Connection with server lost" : "Server not respond");
}

void BaseHTTPLoader::release()
{
    RefObj::release();
}

void BaseHTTPLoader::detachFromConnection()
{
    const boost::shared_ptr<ClientConnection> connection = std::move(m_connection);
    IOStream* top = connection->getTopStream();
    if (top && top->protocol == static_cast<Protocols::IProtocol*>(this)) {
        top->protocol = nullptr;
        onStreamDetached(top);
        release(); // the reference the stream held
    }
    connection->close();
}

void BaseHTTPLoader::restart(bool reconnect)
{
    if (reconnect) {
        setState(STARTED);
        m_responseHdr->reset();
        m_readBuffer.resize(0);
        m_received = m_chunkLeft = 0;
        m_pendingChunkHeader = 0;
        postTo(m_io, retain(this), [](BaseHTTPLoader& loader) { loader.startStep(); });
        if (m_connection)
            detachFromConnection();
        return;
    }
    m_skipBytes = static_cast<uint32_t>(std::min<uint64_t>(m_responseHdr->contentLength(), UINT32_MAX));
    setState(CONNECTED);
    m_responseHdr->reset();
}

void BaseHTTPLoader::reset()
{
    m_method = Protocols::HTTP::Method::GET;
    m_state = NEW;
    m_redirectsLeft = kMaxRedirects;
    m_received = m_chunkLeft = 0;
    m_pendingChunkHeader = m_skipBytes = 0;
    if (m_connection) {
        // Only a load still in progress holds a connection (an ended one
        // let go of it before reporting its end): it is taken apart on its
        // loop.
        ASSERT_ON(m_io);
        LOG(Log::WRN, "Reset HTTP loader %p with active connection", static_cast<void*>(this));
        const boost::shared_ptr<ClientConnection> connection = std::move(m_connection);
        Protocols::IProtocol* protocol = connection->protocol;
        connection->protocol = nullptr;
        if (protocol) {
            protocol->onStreamDetached(connection.get());
            Protocols::IProtocol::postRelease(protocol, connection->getIOContext());
        }
        connection->postClose(true);
    }
    m_body.clear();
    m_contentType.clear();
    m_readBuffer.resize(0);
    delete m_url;
    m_url = nullptr;
    delete m_responseHdr;
    m_responseHdr = nullptr;
}

} // namespace ASIO
