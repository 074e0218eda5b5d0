/*
 * Runs the media proxy's listening socket and the table of connectors by call id. start() and
 * stop() post their work to the loop, and createConnection() supplies the connection object for a
 * client. The table has no lock and relies on being used on the loop, while the instance pointer,
 * the port and the queue limit are atomics and can be read from other threads.
 */
#include "Media/WS/WSServer.h"

#include "ASIO/Connection.h"
#include "ASIO/Post.h"
#include "ASIO/TCPAcceptor.h"
#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "App/UIThread.h"
#include "Media/WS/WSConnector.h"
#include "Media/WS/WSProtocol.h"

#include <boost/make_shared.hpp>

namespace {

std::atomic<WSServer*> g_instance{nullptr};
std::atomic<uint32_t> g_clientQueueLimit{WSServer::kDefaultClientQueueLimit};

} // namespace

WSServer::WSServer() : WSServer(UIThread::instance()->m_ioService) {}

WSServer::WSServer(boost::asio::io_context& io)
    : m_io(io), m_acceptor(boost::make_shared<ASIO::TCPAcceptor>(this, io))
{
    g_instance.store(this);
    LOG(Log::MA1, "WSServer::WSServer()");
}

WSServer::~WSServer()
{
    LOG(Log::MA1, "WSServer::~WSServer()");
    // compare_exchange_strong() writes to its first argument on failure, hence the local copy. The
    // pointer is cleared only while it still names this server, so one published later stays.
    WSServer* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
    m_connectors.clear();
    // The loop has stopped: nobody else touches the acceptor any more.
    m_acceptor->close();
}

WSServer* WSServer::instance() noexcept
{
    return g_instance.load();
}

void WSServer::start()
{
    // The posted step holds a reference to the server.
    ASIO::postTo(m_io, retain(this), [](WSServer& server) { server.io_listen(); });
}

void WSServer::io_listen()
{
    ASSERT_ON(m_io);
    try {
        // Clients are local programs: the proxy is not offered to other hosts.
        m_acceptor->setEndpoint("127.0.0.1", 0);
        m_acceptor->listen(true);
        m_acceptor->startAccept();
        // Port 0 above lets the system choose, so the real number is known only after listening.
        // If an earlier step throws, m_port is left as it was.
        m_port = m_acceptor->getLocalPort();
        LOG(Log::INF, "Listening for WS requests on port %u", unsigned(m_port.load()));
    } catch (const std::exception& e) {
        LOG(Log::FLT, "WSServer can't listen - %s", e.what());
    }
}

void WSServer::stop()
{
    LOG(Log::INF, "Stop WS server");
    // Returns before the acceptor is closed; the posted step holds a reference to the server until
    // then.
    ASIO::postTo(m_io, retain(this), [](WSServer& server) { server.m_acceptor->close(); });
}

RefObj::Ptr<Robo::WSConnector> WSServer::findConnector(uint32_t callId) const
{
    const auto it = m_connectors.find(callId);
    return it == m_connectors.end() ? RefObj::Ptr<Robo::WSConnector>() : it->second;
}

RefObj::Ptr<Robo::WSConnector> WSServer::createConnector(uint32_t callId)
{
    ASSERT_ON(m_io);
    // operator[] makes an empty slot for a call not yet known, and the stop below is then skipped.
    RefObj::Ptr<Robo::WSConnector>& slot = m_connectors[callId];
    // The old connector's client must not stay attached to a proxy that no
    // longer feeds the call, nor keep its sender and receiver.
    if (RefObj::Ptr<Robo::WSConnector> old = std::move(slot))
        old->stop();
    slot = makeRef<Robo::WSConnector>(callId);
    return slot;
}

void WSServer::removeConnector(uint32_t callId)
{
    ASSERT_ON(m_io);
    const auto it = m_connectors.find(callId);
    if (it == m_connectors.end())
        return;
    // Holds the connector through stop() and the erase, so dropping the map's reference can't
    // destroy it early.
    const RefObj::Ptr<Robo::WSConnector> connector = it->second;
    connector->stop();
    m_connectors.erase(callId);
}

ASIO::Connection* WSServer::createConnection()
{
    ASSERT_ON(m_io);
    auto* connection = new ASIO::Connection(m_io, new Robo::WSProtocol(), "WSServer");
    // Read once per connection: a later setClientQueueLimit() doesn't change those already made.
    connection->setSendQueueLimit(clientQueueLimit());
    return connection;
}

void WSServer::setClientQueueLimit(uint32_t bytes) noexcept
{
    g_clientQueueLimit.store(bytes);
}

uint32_t WSServer::clientQueueLimit() noexcept
{
    return g_clientQueueLimit.load();
}
