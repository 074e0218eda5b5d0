/*
 * Listens on a loopback port and closes each connection once it is made. start() posts ui_listen()
 * to the UI loop, which binds and begins accepting; the acceptor then uses createConnection() as
 * its factory, pairing each connection with a ClosingProtocol. The UIThread must exist before the
 * server is constructed, since its loop is dereferenced there.
 */
#include "WS/WSServer.h"

#include "ASIO/Connection.h"
#include "ASIO/Post.h"
#include "ASIO/TCPAcceptor.h"
#include "Log/Log.h"
#include "Protocols/IProtocol.h"
#include "UIThread.h"

#include <boost/make_shared.hpp>

namespace {

// The media proxy does not speak yet: a client is told nothing and closed.
class ClosingProtocol : public Protocols::IProtocol
{
public:
    void onConnected(ASIO::IOStream* s) override
    {
        IProtocol::onConnected(s);
        LOG(Log::DBG, "WSServer: media proxy not ready, closing the connection");
        close(s);
    }
    bool onDataReceived(ASIO::IOStream*, char*&, size_t&) override { return false; }
};

std::atomic<WSServer*> s_instance{nullptr};

} // namespace

WSServer::WSServer()
    : m_acceptor(boost::make_shared<ASIO::TCPAcceptor>(this, UIThread::instance()->m_ioService))
{
    LOG(Log::MA1, "WSServer[%p]::WSServer()", static_cast<void*>(this));
    s_instance = this;
}

WSServer* WSServer::instance() noexcept
{
    return s_instance.load();
}

WSServer::~WSServer()
{
    WSServer* self = this;
    // Clears the pointer only if it still names this server, so one constructed later stays
    // published.
    s_instance.compare_exchange_strong(self, nullptr);
    // The UI loop has stopped: nobody else touches the acceptor any more.
    m_acceptor->close();
    LOG(Log::MA1, "WSServer[%p]::~WSServer()", static_cast<void*>(this));
}

void WSServer::start()
{
    // The Ptr built from this takes over a reference rather than adding one, so it is added here
    // first.
    addRef(); // for the posted step
    ASIO::postTo(UIThread::instance()->m_ioService, RefObj::Ptr<WSServer>(this),
                 [](WSServer& server) { server.ui_listen(); });
}

void WSServer::ui_listen()
{
    try {
        m_acceptor->setEndpoint("127.0.0.1", 0);
        m_acceptor->listen(true);
        m_acceptor->startAccept();
        // Asked for port 0, the system chooses at binding, so the real number is read back only
        // now; if an earlier step throws, m_port stays 0.
        m_port = m_acceptor->getLocalPort();
        LOG(Log::INF, "WSServer listening on 127.0.0.1:%u", m_port.load());
    } catch (const std::exception& e) {
        LOG(Log::FLT, "WSServer can't listen - %s", e.what());
    }
}

ASIO::Connection* WSServer::createConnection()
{
    return new ASIO::Connection(UIThread::instance()->m_ioService, new ClosingProtocol(), "WSServer");
}
