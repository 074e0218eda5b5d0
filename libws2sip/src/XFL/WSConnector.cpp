/*
 * Drives one client link through its successive connections. connect checks the URL, builds the
 * protocol, wraps it in a TLS transport for a secure URL and starts a ClientConnection; the
 * protocol then reports back through onAttached, onSessionNotFound and onClosed. onClosed either
 * ends the session or, while a restore URL is set, starts the timer whose tick calls connect
 * again. These steps share m_connection, m_restoreURL and the time of loss, and run on the loop of
 * m_io.
 */
#include "XFL/WSConnector.h"

#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/URL.h"
#include "SSL/SSLEngine.h"
#include "SSL/XSSLClientTransport.h"
#include "Utils/Time.h"
#include "XFL/WSSession.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cctype>
#include <memory>

namespace XFL {

namespace {

bool isLoopbackHost(const Utils::EString& host)
{
    std::string name = host.toString();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (name == "localhost")
        return true;
    boost::system::error_code error;
    const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(name, error);
    return !error && address.is_loopback();
}

// The request line needs a path that starts with a slash: an empty path becomes / and ?a=1 becomes
// /?a=1.
std::string requestPath(const Utils::EString& path)
{
    // Appended rather than "/" + text: GCC 12 warns (-Wrestrict) on the
    // inlined operator+ in Release builds.
    std::string result;
    if (path.empty() || path.data()[0] == '?')
        result += '/';
    result.append(path.data(), static_cast<size_t>(path.length()));
    return result;
}

} // namespace

// Listener -----------------------------------------------------------------------

WSConnector::Listener::~Listener() = default;

void WSConnector::Listener::onConnectionLost() {}

void WSConnector::Listener::onConnectionAttached() {}

WSConnector::CliProtocol* WSConnector::Listener::createProtocol(const std::string& path, const std::string& host)
{
    return new CliProtocol(path, host);
}

// Connector ----------------------------------------------------------------------

WSConnector::WSConnector(WSSession* session, boost::asio::io_context& io)
    : m_session(session), m_io(io), m_timer(new ASIO::Timer(io)), m_self(std::make_shared<WSConnector*>(this))
{
    LOG(Log::MA2, "XFL::WSConnector[%p]::WSConnector()", static_cast<void*>(this));
}

// m_self is cleared before anything else, so that a protocol reporting during the teardown below,
// or long after it, gets null from connector() and does not reach the dying object.
WSConnector::~WSConnector()
{
    LOG(Log::MA2, "XFL::WSConnector[%p]::~WSConnector()", static_cast<void*>(this));
    *m_self = nullptr;
    m_timer->stop();
    if (!m_connection)
        return;
    if (Protocols::IProtocol* protocol = m_connection->protocol) {
        LOG(Log::WRN, "XFL::WSConnector[%p] destroy with active connection, detach protocol and close socket",
            static_cast<void*>(this));
        m_connection->protocol = nullptr;
        protocol->onStreamDetached(m_connection.get());
        Protocols::IProtocol::postRelease(protocol, m_io);
    }
    m_connection->postClose(true);
}

// Binding happens here, so a listener's createProtocol only has to construct the object.
WSConnector::CliProtocol* WSConnector::createProtocol(const std::string& path, const std::string& host)
{
    ASSERT_ON(m_io);
    CliProtocol* protocol = m_listener ? m_listener->createProtocol(path, host) : new CliProtocol(path, host);
    protocol->bind(*this);
    return protocol;
}

uint32_t WSConnector::nowSec() const
{
    const int64_t ms = m_timings.clockMs ? m_timings.clockMs() : Utils::msecSinceStart();
    return uint32_t(ms / 1000);
}

void WSConnector::connect(const std::string& url)
{
    ASSERT_ON(m_io);
    LOG(Log::IO1, "XFL::WSConnector[%p]::connect(%s) ...", static_cast<void*>(this), url.c_str());
    m_attached = false;
    std::unique_ptr<Protocols::HTTP::URL> parsed;
    try {
        parsed = std::make_unique<Protocols::HTTP::URL>(url);
    } catch (const Exception& e) {
        refuse(e.what(), url);
        return;
    }
    const bool secure = parsed->isSecure();
    if (!secure && !isLoopbackHost(parsed->host())) {
        refuse("a plain ws:// URL is allowed only to a loopback address, wss:// is required", url);
        return;
    }
    const std::string host = parsed->host().toString();
    std::string hostHeader;
    parsed->hostAndPort(hostHeader);
    CliProtocol* protocol = createProtocol(requestPath(parsed->path()), hostHeader);
    Protocols::IProtocol* top = protocol;
    if (secure) {
        try {
            top = SSLEngine::instance().createClientTransport(m_io, protocol, host.c_str());
        } catch (const Exception& e) {
            // No transport was created to take the protocol, so it is released here.
            protocol->release();
            refuse(e.what(), url);
            return;
        }
    }
    // Replacing m_connection also disowns the previous connection: when that one closes later,
    // onClosed sees a different pointer and ignores the report.
    m_connection = boost::make_shared<ASIO::ClientConnection>(m_io, top, "ClientConnection");
    // The protocol passes this pointer back to onClosed, which compares it with m_connection; the
    // stream given to its own callbacks is not used for that.
    protocol->setConnection(m_connection.get());
    m_connection->setIOTimeOut(m_timings.ioTimeoutSec, m_timings.ioChecks);
    m_connection->connectAnyAddress(host, parsed->port(), m_timings.connectTimeoutSec);
}

// Nothing is connected: the session is reported lost from the loop, as a
// failed connection would be, so that the caller of connect is not re-entered.
void WSConnector::refuse(const char* why, const std::string& url)
{
    LOG(Log::FLT, "XFL::WSConnector[%p] refuse to connect to [%s]: %s", static_cast<void*>(this), url.c_str(), why);
    m_connection.reset();
    // Without a restore URL the reconnect tick does nothing, so a refused URL is not tried again.
    m_restoreURL.clear();
    m_timer->start(0, [this] {
        if (m_listener)
            m_listener->onConnectionLost();
        reportSessionLost();
    });
}

void WSConnector::reportSessionLost()
{
    if (m_listener)
        m_listener->onSessionLost();
}

void WSConnector::close()
{
    ASSERT_ON(m_io);
    m_timer->stop();
    m_reconnectTimeout = 0;
    // Must be empty before the connection closes: onClosed then reports the session lost instead
    // of starting another reconnect.
    m_restoreURL.clear();
    // A connection that closed without a protocol to tell us (its protocol
    // was taken off) has nothing more to report.
    if (m_connection && m_connection->getState() == ASIO::IOStream::CLOSED)
        m_connection.reset();
    if (!m_connection) {
        reportSessionLost();
        return;
    }
    // The local reference keeps the connection alive through the call, even if onClosed resets
    // m_connection meanwhile.
    boost::shared_ptr<ASIO::ClientConnection> connection = m_connection;
    connection->flushAndClose();
}

bool WSConnector::restore(const std::string& url)
{
    ASSERT_ON(m_io);
    if (url.empty())
        return false;
    const uint32_t seconds = nowSec() - m_lostAt;
    // The window is exclusive: with 40 seconds, a link lost 39 seconds ago is restored and one
    // lost 40 seconds ago is not.
    if (seconds < m_timings.restoreWindowSec) {
        LOG(Log::DBG, "XFL::WSConnector[%p] start reconnect timer", static_cast<void*>(this));
        m_timer->start(m_timings.reconnectDelayMs, [this, url] { connect(url); });
        return true;
    }
    LOG(Log::FLT, "XFL::WSConnector[%p] unable restore connection in %u seconds", static_cast<void*>(this), seconds);
    return false;
}

void WSConnector::setIOTimeout(uint32_t seconds)
{
    ASSERT_ON(m_io);
    // Kept for later connections too: onAttached applies it to each one. Before attachment the
    // connect-time value stays in force.
    m_ioTimeout = seconds;
    if (seconds != 0 && m_attached && m_connection && m_connection->getState() == ASIO::IOStream::CONNECTED)
        m_connection->setIOTimeOut(seconds, 4);
}

uint32_t WSConnector::secondsSinceLost() const
{
    ASSERT_ON(m_io);
    if (!m_lost)
        return 0;
    // The signed difference guards against a clock that steps back: now 5 and lost at 7 gives -2
    // and so 0, where unsigned arithmetic would give 4294967294.
    const int64_t seconds = int64_t(nowSec()) - int64_t(m_lostAt);
    return seconds > 0 ? uint32_t(seconds) : 0;
}

// Steps of the protocol ------------------------------------------------------------

void WSConnector::onSessionNotFound()
{
    ASSERT_ON(m_io);
    if (m_restoreURL.empty())
        return;
    LOG(Log::FLT, "WSConnector[%p] reconnect failed, session [%s] not found", static_cast<void*>(this),
        m_restoreURL.c_str());
    // With the URL gone, the next onClosed of the current connection reports the session lost
    // rather than retrying a session the server does not know.
    m_restoreURL.clear();
}

void WSConnector::onAttached()
{
    ASSERT_ON(m_io);
    LOG(Log::DBG, "XFL::WSConnector[%p] connection %p attached", static_cast<void*>(this),
        static_cast<void*>(m_connection.get()));
    // The listener runs before the flags change, so it can still read from secondsSinceLost how
    // long the link was down. A time-out it sets here is only stored, and is applied below.
    if (m_listener)
        m_listener->onConnectionAttached();
    m_lost = false;
    m_attached = true;
    if (m_ioTimeout != 0 && m_connection)
        m_connection->setIOTimeOut(m_ioTimeout, 4);
}

void WSConnector::onClosed(const ASIO::IOStream* connection)
{
    ASSERT_ON(m_io);
    if (connection != m_connection.get()) {
        LOG(Log::WRN, "XFL::WSConnector[%p] Ignore connection closed %p (have %p)", static_cast<void*>(this),
            static_cast<const void*>(connection), static_cast<void*>(m_connection.get()));
        return;
    }
    LOG(Log::DBG, "XFL::WSConnector[%p] connection %p closed", static_cast<void*>(this),
        static_cast<const void*>(connection));
    m_attached = false;
    // Only the first loss sets the time. If the link drops at second 100 and a reconnect fails at
    // 103, m_lostAt stays 100, so the reconnect time-out covers the whole outage; onAttached ends
    // it.
    if (!m_lost) {
        m_lost = true;
        m_lostAt = nowSec();
    }
    m_connection.reset();
    if (m_listener)
        m_listener->onConnectionLost();
    // Read after the listener has run, so a restore URL set or cleared in onConnectionLost decides
    // what happens next.
    if (m_restoreURL.empty()) {
        reportSessionLost();
        return;
    }
    m_timer->start(m_timings.reconnectDelayMs, [this] { onReconnectTick(); });
}

void WSConnector::onReconnectTick()
{
    ASSERT_ON(m_io);
    if (m_restoreURL.empty())
        return;
    const uint32_t lost = secondsSinceLost();
    // Zero means no limit. With a time-out of 30, a tick at 30 seconds still connects and one at
    // 31 gives up.
    if (m_reconnectTimeout != 0 && m_reconnectTimeout < lost) {
        m_timer->stop();
        LOG(Log::FLT, "WSConnector[%p] unable reconnect in %u seconds, session lost (reconnect timeout %u)",
            static_cast<void*>(this), lost, m_reconnectTimeout);
        reportSessionLost();
        return;
    }
    const std::string url = m_restoreURL; // connect may clear it
    connect(url);
}

} // namespace XFL
