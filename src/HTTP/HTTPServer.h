#pragma once
// HTTPServer: the local HTTP status service ("/metrics", "/meminfo",
// "/channels", "/version"; see HTTPProtocol). It listens on the UI loop and
// serves each accepted connection with one HTTPProtocol.
//
// It listens on the loopback address by default: the answers (channel
// list with persona and chat ids, counters) are for the machine's own
// monitoring and carry no authentication, so they are not offered to the
// network unless the owner names another address.
//
// Every connection has an I/O time-out: its request header must be complete
// within that time, however slowly its bytes come, and a connection that
// reads nothing for that long (a stalled body, an answer nobody takes) is
// closed. Without it, clients that connect and send no whole request would
// hold descriptors until none is left for anyone.
//
//   RefObj::Ptr<HTTPServer> http(new HTTPServer(uiLoop));
//   http->listen(8080);     // returns before the socket is bound
//   ...
//   http->stop();           // posts the close
//
// Thread: construction, listen and stop on any thread (they only post to
// the UI loop); the acceptor and connections on the UI loop.
// Ownership: reference counted (held by main); every posted step holds a
// reference. Release it after stop, once the UI loop has run the close or
// has stopped, and before the loop is destroyed.

#include "ASIO/IConnectionFactory.h"
#include "RefObj.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace ASIO {
class TCPAcceptor;
}

class HTTPServer : public ASIO::IConnectionFactory, public RefObj
{
public:
    static constexpr unsigned kDefaultIOTimeoutSec = 10;

    // ioTimeoutSec: the I/O time-out of every connection (see above).
    explicit HTTPServer(boost::asio::io_context& uiLoop, unsigned ioTimeoutSec = kDefaultIOTimeoutSec);
    ~HTTPServer() override;

    // Logs "Listening for HTTP requests on port <port>" and posts: bind
    // address:port (IPv4, address reuse), listen, accept, and log the port
    // bound (the system's choice for port 0). A failure to bind is logged
    // by the UI loop. done, when given, hears the outcome on the UI loop
    // (on the caller's thread for a port out of range): empty when the
    // socket listens, else the failure's text.
    using Done = std::function<void(const std::string& failure)>;
    void listen(int port, const std::string& address = "127.0.0.1", Done done = nullptr);
    // Logs "Stop HTTP server" and posts closing the listening socket.
    void stop();

    // The bound port (the system's choice for port 0); 0 when not bound.
    // UI loop only.
    uint16_t localPort() const;

    // A connection on the UI loop whose protocol is a new HTTPProtocol.
    ASIO::Connection* createConnection() override;

private:
    boost::asio::io_context& m_loop;
    boost::shared_ptr<ASIO::TCPAcceptor> m_acceptor;
    const unsigned m_ioTimeoutSec;
};
