/*
 * Listens on a TCP endpoint and hands each accepted connection to a factory, with one accept
 * outstanding at a time. The owner calls setEndpoint, listen and then startAccept on the loop's
 * thread; from there each completion reaches onAccept, which serves the client and starts the next
 * accept, or after an error waits on a timer first. The pending accept holds shared references to
 * the acceptor and its connection, so both outlive the operation. Closing the socket is what ends
 * the cycle: startAccept and onAccept both return once it is no longer open.
 */
#include "ASIO/TCPAcceptor.h"

#include "ASIO/ConnectionSocket.h"
#include "ASIO/IConnectionFactory.h"
#include "ASIO/ThreadCheck.h"
#include "ASIO/Timer.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Utils/functions.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/system/system_error.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>

namespace ASIO {

using boost::asio::ip::tcp;

namespace {

// Number of live acceptors, raised in the constructor and lowered in the destructor. Relaxed order
// is enough because no other data is published through it.
std::atomic<int32_t> g_inUse{0};

constexpr int kBacklog = 4096;
// The log text in onAccept spells out 500ms itself, so change both together.
constexpr uint32_t kRetryMs = 500;

} // namespace

struct TCPAcceptor::Impl
{
    explicit Impl(boost::asio::io_context& ioService) : ioService(ioService), socket(ioService) {}

    boost::asio::io_context& ioService; // the loop every operation runs on
    tcp::acceptor socket;
    // Without setEndpoint, listen() binds to all IPv4 interfaces on a port the system picks;
    // getLocalPort() then tells which.
    tcp::endpoint endpoint{boost::asio::ip::address_v4::any(), 0};
};

TCPAcceptor::TCPAcceptor(IConnectionFactory* factory, boost::asio::io_context& ioService)
    : m_impl(std::make_unique<Impl>(ioService)), m_factory(factory), m_retryTimer(makeRef<Timer>(ioService))
{
    g_inUse.fetch_add(1, std::memory_order_relaxed);
}

TCPAcceptor::~TCPAcceptor()
{
    LOG(Log::MA1, "TCPAcceptor::~TCPAcceptor(%p)", static_cast<void*>(this));
    m_retryTimer->stop();
    m_retryTimer.reset();
    g_inUse.fetch_sub(1, std::memory_order_relaxed);
    // The error_code overload keeps a failing close from throwing out of the destructor.
    boost::system::error_code ignored;
    m_impl->socket.close(ignored);
}

int32_t TCPAcceptor::inUse() noexcept
{
    return g_inUse.load(std::memory_order_relaxed);
}

void TCPAcceptor::setEndpoint(const char* address, uint16_t port)
{
    ASSERT_ON(m_impl->ioService);
    if (address == nullptr)
        throw boost::system::system_error(boost::asio::error::invalid_argument);
    boost::system::error_code error;
    // IPv6 first: it takes a "%scope" suffix (interface name or number).
    const auto v6 = boost::asio::ip::make_address_v6(address, error);
    if (!error) {
        m_impl->endpoint = tcp::endpoint(v6, port);
        return;
    }
    const auto v4 = boost::asio::ip::make_address_v4(address, error);
    if (error)
        throw boost::system::system_error(boost::asio::error::invalid_argument);
    m_impl->endpoint = tcp::endpoint(v4, port);
}

void TCPAcceptor::listen(bool reuseAddress)
{
    ASSERT_ON(m_impl->ioService);
    tcp::acceptor& socket = m_impl->socket;
    try {
        // Always IPv4, whatever the endpoint: an IPv6 endpoint fails in bind.
        // A socket that is already open makes open() fail.
        socket.open(tcp::v4());
        // Must be set before bind to have an effect on it.
        if (reuseAddress)
            socket.set_option(tcp::acceptor::reuse_address(true));
        socket.bind(m_impl->endpoint);
        socket.listen(kBacklog);
    } catch (const std::exception& e) {
        // A failure after open() leaves the socket open, so close() has to come before another
        // listen().
        Exception::raise("Can't open TCP socket on %s:%i. %s", m_impl->endpoint.address().to_string().c_str(),
                         int(m_impl->endpoint.port()), e.what());
    }
}

uint16_t TCPAcceptor::getLocalPort() const
{
    boost::system::error_code error;
    const tcp::endpoint local = m_impl->socket.local_endpoint(error);
    return error ? 0 : local.port();
}

void TCPAcceptor::startAccept()
{
    ASSERT_ON(m_impl->ioService);
    // An accept or a retry that was already under way when the owner closed
    // the acceptor must not open a new round of accepts (nor of retries).
    if (!m_impl->socket.is_open())
        return;
    // The connection is made before any client arrives because async_accept fills its socket. A
    // null result ends the cycle without a retry, until startAccept is called again.
    Connection* created = m_factory->createConnection();
    if (created == nullptr)
        return;
    boost::shared_ptr<Connection> connection(created);
    boost::shared_ptr<TCPAcceptor> self = shared_from_this();
    m_impl->socket.async_accept(connection->socket(),
                                [self, connection](const boost::system::error_code& error) {
                                    self->onAccept(connection, error);
                                });
}

void TCPAcceptor::close()
{
    m_retryTimer->stop();
    boost::system::error_code ignored;
    m_impl->socket.close(ignored);
}

void TCPAcceptor::onAccept(const boost::shared_ptr<Connection>& connection, const boost::system::error_code& error)
{
    // Closed by the owner: fall silent, whatever completed meanwhile.
    if (error == boost::asio::error::operation_aborted || !m_impl->socket.is_open())
        return;
    if (error) {
        LOG(Log::FLT, "Error in TCPAcceptor::onAccept #%d - %s retry in 500ms", error.value(),
            error.message().c_str());
        // A lasting error, such as running out of descriptors, would turn an immediate new accept
        // into a busy loop.
        retryLater();
        return;
    }
    // A failure while serving one client is logged and goes no further, so the next accept still
    // starts.
    try {
        serve(*connection);
    } catch (const Exception& e) {
        LOG(Log::FLT, "Exception '%s' in TCPAcceptor::onAccept: %s", e.typeName(), e.what());
    } catch (const boost::exception& e) {
        LOG(Log::FLT, "Boost exception in TCPAcceptor::onAccept: %s", boost::diagnostic_information(e).c_str());
    } catch (const std::exception& e) {
        LOG(Log::FLT, "Exception in TCPAcceptor::onAccept: %s", e.what());
    } catch (...) {
        LOG(Log::FLT, "Unknown exception in TCPAcceptor::onAccept");
    }
    startAccept();
}

void TCPAcceptor::serve(Connection& connection)
{
    char address[64];
    Utils::ipv4ToText(address, sizeof address, connection.getRemoteIPv4());
    LOG(Log::INF, "New client connected to %s: %p from %s:%u", connection.getName(), static_cast<void*>(&connection),
        address, unsigned(connection.getRemotePort()));
    // The factory gets a raw pointer, while the accept handler's shared reference ends with the
    // handler. Whatever keeps the connection longer needs a shared reference of its own.
    m_factory->onAccepted(&connection);
}

void TCPAcceptor::retryLater()
{
    // The timer keeps only a weak reference: an acceptor its owner dropped
    // while a retry was pending goes away instead of accepting on its own.
    boost::weak_ptr<TCPAcceptor> weak = shared_from_this();
    m_retryTimer->start(kRetryMs, [weak] {
        if (boost::shared_ptr<TCPAcceptor> self = weak.lock())
            self->startAccept();
    });
}

} // namespace ASIO
