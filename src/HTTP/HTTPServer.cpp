/*
 * Runs the listening socket of the status service on the UI loop. listen() and stop() post their
 * work there, and the acceptor gets this object as its connection factory, whose
 * createConnection() pairs a new connection with a new HTTPProtocol.
 */
#include "HTTP/HTTPServer.h"

#include "ASIO/Connection.h"
#include "ASIO/Post.h"
#include "ASIO/TCPAcceptor.h"
#include "ASIO/ThreadCheck.h"
#include "HTTP/HTTPProtocol.h"
#include "Log/Log.h"

#include <boost/make_shared.hpp>

HTTPServer::HTTPServer(boost::asio::io_context& uiLoop, unsigned ioTimeoutSec)
    : m_loop(uiLoop), m_acceptor(boost::make_shared<ASIO::TCPAcceptor>(this, uiLoop)), m_ioTimeoutSec(ioTimeoutSec)
{
    LOG(Log::MA1, "HTTPServer::HTTPServer()");
}

HTTPServer::~HTTPServer()
{
    LOG(Log::MA1, "HTTPServer::~HTTPServer()");
}

void HTTPServer::listen(int port, const std::string& address, Done done)
{
    // Checked before the cast to uint16_t below, which would wrap: 65536 would become 0 and bind a
    // port of the system's choice.
    if (port < 0 || port > 65535) {
        LOG(Log::FLT, "Can't listen for HTTP requests on port %d", port);
        if (done)
            done("no TCP port");
        return;
    }
    LOG(Log::INF, "Listening for HTTP requests on port %d", port);
    // The address is captured by value because the step may run after the caller's string is gone.
    ASIO::postTo(m_loop, retain(this), [port, address, done = std::move(done)](HTTPServer& server) {
        try {
            server.m_acceptor->setEndpoint(address.c_str(), static_cast<uint16_t>(port));
            server.m_acceptor->listen(true);
        } catch (const std::exception& e) {
            LOG(Log::FLT, "HTTP service not started: %s", e.what());
            if (done)
                done(e.what());
            return;
        }
        server.m_acceptor->startAccept();
        // Asks the acceptor for the port, since the requested one may be 0.
        LOG(Log::INF, "HTTP service bound to %s:%u", address.c_str(), unsigned(server.m_acceptor->getLocalPort()));
        if (done)
            done({});
    });
}

void HTTPServer::stop()
{
    LOG(Log::INF, "Stop HTTP server");
    ASIO::postTo(m_loop, retain(this), [](HTTPServer& server) { server.m_acceptor->close(); });
}

uint16_t HTTPServer::localPort() const
{
    ASSERT_ON(m_loop);
    return m_acceptor->getLocalPort();
}

ASIO::Connection* HTTPServer::createConnection()
{
    ASSERT_ON(m_loop);
    // The connection owns the protocol, so nothing here deletes it.
    auto* connection = new ASIO::Connection(m_loop, new HTTPProtocol(), "HTTPServer");
    // Four ticks a period, as every stream of the system uses.
    connection->setIOTimeOut(m_ioTimeoutSec, 4);
    return connection;
}
