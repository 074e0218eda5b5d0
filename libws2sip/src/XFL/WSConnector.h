#pragma once
// XFL::WSConnector: the client side of an XFL link. It opens a WebSocket
// connection to a ws:// or wss:// URL, attaches it to its session once the
// upgrade has succeeded, notices when it closes and reports the loss of the
// session to its listener. With a restore URL it re-establishes a lost
// connection, about once a second, and the session resends its queue.
//
// Plain ws:// is accepted only towards a loopback address (127.0.0.0/8 or
// "localhost"): the link carries access codes, tokens and SDP. Any other
// plain URL, like a malformed one, is refused with a FLT line and reported
// as a lost session (from the loop, not from inside connect).
//
// The timings (connect and IO time-outs, reconnect delay, restore window)
// and the clock are settings so that tests need not wait; the defaults are
// the protocol's.
//
// Thread: the loop of the io_context given at construction.
// Ownership: held by its owner (the control channel); the session and the
// listener are not owned and must outlive it. Its connections and their
// protocols may outlive it: they then no longer reach it.

#include "ASIO/ClientConnection.h"
#include "ASIO/Timer.h"
#include "RefObj.h"
#include "XFL/WSProtocol.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace XFL {

class WSSession;

class WSConnector
{
public:
    class CliProtocol;

    class Listener
    {
    public:
        virtual ~Listener();
        // The session cannot go on (no restore, close, 404, restore timed out).
        virtual void onSessionLost() = 0;
        // The current connection has closed. Default: nothing.
        virtual void onConnectionLost();
        // A connection is attached to the session. Default: nothing.
        virtual void onConnectionAttached();
        // The protocol of a new connection. Default: a CliProtocol.
        virtual CliProtocol* createProtocol(const std::string& path, const std::string& host);
    };

    struct Timings
    {
        uint32_t connectTimeoutSec = 20;
        uint32_t ioTimeoutSec = 20; // until the owner sets its own
        uint32_t ioChecks = 4;      // idle ticks per IO time-out; each sends a keep-alive ack
        uint32_t reconnectDelayMs = 1000;
        uint32_t restoreWindowSec = 40;
        std::function<int64_t()> clockMs{}; // empty: Utils::msecSinceStart
    };

    WSConnector(WSSession* session, boost::asio::io_context& io);
    // The listener's createProtocol when there is a listener, else a
    // CliProtocol; either way bound to this connector.
    virtual CliProtocol* createProtocol(const std::string& path, const std::string& host);
    // Stops the timer; a live connection loses its protocol (WRN) and is
    // closed from the loop.
    virtual ~WSConnector();
    WSConnector(const WSConnector&) = delete;
    WSConnector& operator=(const WSConnector&) = delete;

    void setListener(Listener* listener) noexcept { m_listener = listener; }
    void setTimings(Timings timings) { m_timings = std::move(timings); }
    void setRestoreURL(std::string url) { m_restoreURL = std::move(url); }
    void setReconnectTimeout(uint32_t seconds) noexcept { m_reconnectTimeout = seconds; }

    // Opens a connection to url in place of the current one.
    void connect(const std::string& url);
    // Ends the link for good: the listener hears onSessionLost, at once
    // without a connection, else when the closing connection reports.
    void close();
    // Reconnects to url after the reconnect delay when the link was lost
    // less than the restore window ago; false otherwise.
    bool restore(const std::string& url);
    // IO time-out (seconds, 4 checks) of attached connections; 0 keeps the
    // connect-time value.
    void setIOTimeout(uint32_t seconds);
    // Seconds since the link was lost; 0 while it is not.
    uint32_t secondsSinceLost() const;

    WSSession* session() const noexcept { return m_session; }
    boost::asio::io_context& ioContext() const noexcept { return m_io; }
    const boost::shared_ptr<ASIO::ClientConnection>& connection() const noexcept { return m_connection; }
    const std::string& restoreURL() const noexcept { return m_restoreURL; }
    bool isAttached() const noexcept { return m_attached; }
    bool isLost() const noexcept { return m_lost; }

private:
    friend class CliProtocol;

    uint32_t nowSec() const;
    void refuse(const char* why, const std::string& url);
    void onSessionNotFound();
    void onAttached();
    void onClosed(const ASIO::IOStream* connection);
    void onReconnectTick();
    void reportSessionLost();

    WSSession* m_session;
    boost::asio::io_context& m_io;
    Listener* m_listener = nullptr;
    boost::shared_ptr<ASIO::ClientConnection> m_connection;
    RefObj::Ptr<ASIO::Timer> m_timer;
    bool m_lost = false;
    bool m_attached = false;
    uint32_t m_lostAt = 0;
    uint32_t m_ioTimeout = 0;
    std::string m_restoreURL;
    uint32_t m_reconnectTimeout = 0;
    Timings m_timings;
    // What the protocols of its connections hold: cleared when the
    // connector goes, so that a late report reaches nobody.
    std::shared_ptr<WSConnector*> m_self;
};

// The client WebSocket protocol of a connector's connection: sends the
// upgrade request, treats a 404 answer as a session that no longer exists,
// attaches the session after the handshake and sends an acknowledgement on
// every idle tick as keep-alive.
class WSConnector::CliProtocol : public WSProtocol
{
public:
    static constexpr uint32_t kInitialBuffer = 1400;
    static constexpr uint32_t kMaxBuffer = 0x8000;

    // host: the Host header's value (the URL's host, and its port when named).
    CliProtocol(std::string path, std::string host);
    ~CliProtocol() override;

    // Binds the protocol to the connector, and to the connection it serves
    // (an identity only, never dereferenced).
    void bind(const WSConnector& connector) { m_connector = connector.m_self; }
    void setConnection(const ASIO::IOStream* connection) noexcept { m_connection = connection; }
    // The connector while it exists; null otherwise.
    WSConnector* connector() const noexcept { return m_connector ? *m_connector : nullptr; }

    const std::string& path() const noexcept { return m_path; }
    const std::string& host() const noexcept { return m_host; }

    void onConnected(ASIO::IOStream* s) override;
    void onConnectionClosed(ASIO::IOStream* s) override;
    bool onIdle(unsigned readTicksLeft, unsigned writeTicksLeft) override;

protected:
    void verifyHandshakeResponse(const char* data, uint32_t length) override;
    void onHandshakeComplete() override;

private:
    std::string m_path;
    std::string m_host;
    std::shared_ptr<WSConnector*> m_connector;
    const ASIO::IOStream* m_connection = nullptr;
};

} // namespace XFL
