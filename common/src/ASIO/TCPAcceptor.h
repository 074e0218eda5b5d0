#pragma once
// ASIO::TCPAcceptor: listens on one local TCP port (IPv4) and turns every
// incoming socket into an ASIO::Connection that its IConnectionFactory
// creates and then receives. It knows nothing of protocols.
//
//   auto acceptor = boost::make_shared<ASIO::TCPAcceptor>(&factory, io);
//   acceptor->setEndpoint("0.0.0.0", 0);   // 0: the system picks the port
//   acceptor->listen(true);
//   acceptor->startAccept();
//   LOG(Log::INF, "Listening on port %u", acceptor->getLocalPort());
//   ...
//   acceptor->close();                      // on the loop thread, then drop it
//
// Exactly one accept is pending from startAccept on: each completion starts
// the next, directly or, after an accept error, 500 ms later. A factory that
// returns null ends accepting until startAccept is called again.
//
// Thread: the loop thread of the io_context it was built on, for every
// operation and completion; owners post to it. The in-use counter may be
// read anywhere.
// Ownership: always held by a boost::shared_ptr (startAccept needs one);
// every pending accept holds another, so an acceptor lives until close() or
// its loop ends. The factory is not owned and must outlive the acceptor.

#include "ASIO/Fwd.h"
#include "RefObj.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

namespace ASIO {

class Connection;
class IConnectionFactory;

class TCPAcceptor : public boost::enable_shared_from_this<TCPAcceptor>
{
public:
    TCPAcceptor(IConnectionFactory* factory, boost::asio::io_context& ioService);
    ~TCPAcceptor();

    TCPAcceptor(const TCPAcceptor&) = delete;
    TCPAcceptor& operator=(const TCPAcceptor&) = delete;

    // The local address to bind: IPv6 text (with an optional "%scope") or
    // dotted IPv4. Raises boost::system::system_error (invalid argument) for
    // anything else. The default is 0.0.0.0, port 0.
    void setEndpoint(const char* address, uint16_t port);

    // Opens an IPv4 socket, sets SO_REUSEADDR when asked, binds and listens.
    // Raises Exception "Can't open TCP socket on <address>:<port>. <reason>"
    // on any failure (an IPv6 endpoint fails in bind); a socket opened by a
    // failed call stays open until close().
    void listen(bool reuseAddress);

    // Asks the factory for one connection and starts one accept into it.
    void startAccept();

    // Stops the retry timer and closes the listening socket. The pending
    // accept completes silently; nothing is accepted any more.
    void close();

    // The port the socket is bound to (the one the system chose for port 0);
    // 0 when not bound.
    uint16_t getLocalPort() const;

    // Live acceptors in the process.
    static int32_t inUse() noexcept;

private:
    void onAccept(const boost::shared_ptr<Connection>& connection, const boost::system::error_code& error);
    void retryLater();
    void serve(Connection& connection);

    struct Impl; // the listening socket and the endpoint to bind
    std::unique_ptr<Impl> m_impl;
    IConnectionFactory* m_factory;
    RefObj::Ptr<Timer> m_retryTimer;
};

} // namespace ASIO
