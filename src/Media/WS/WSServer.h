#pragma once
// WSServer: the local WebSocket server of the media proxy, through which a
// local program exchanges a call's audio with the robot. One per process;
// it keeps one connector per call whose proxy runs, under the call id, and
// accepts client connections on the loopback address only, on a port the
// system picks.
//
//   RefObj::Ptr<WSServer> ws(new WSServer());   // main thread, UI loop running
//   ws->start();                                 // listening begins on the UI loop
//   // on the UI loop, for a call's proxy:
//   RefObj::Ptr<Robo::WSConnector> c = WSServer::instance()->createConnector(callId);
//   ...
//   WSServer::instance()->removeConnector(callId);
//
// Thread: construction and start on any thread; everything else on the UI
// loop (the io_context given to the constructor).
// Ownership: reference counted, held by main; released only after the UI
// loop has stopped (its acceptor uses this object as its factory).

#include "ASIO/IConnectionFactory.h"
#include "RefObj.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <map>

namespace boost::asio {
class io_context;
} // namespace boost::asio
namespace ASIO {
class TCPAcceptor;
} // namespace ASIO

namespace Robo { class WSConnector; }

class WSServer : public RefObj, public ASIO::IConnectionFactory
{
public:
    // On the UI loop of UIThread::instance(); published as the instance.
    WSServer();
    // On the given loop (tests, benchmarks); published as the instance.
    explicit WSServer(boost::asio::io_context& io);
    // Releases the connectors without stopping them and closes the
    // acceptor; the loop must no longer run.
    ~WSServer() override;

    // The server of the process, or null.
    static WSServer* instance() noexcept;

    // Posts the start of listening to the loop and returns at once. A port
    // that cannot be bound is logged there.
    void start();
    // Posts the close of the acceptor; connections stay.
    void stop();

    // The port listened on; 0 until the loop has bound it. Thread: any.
    uint16_t port() const noexcept { return m_port.load(); }

    // The connector of a call, or null.
    RefObj::Ptr<Robo::WSConnector> findConnector(uint32_t callId) const;
    // A new connector for the call; one registered before is stopped (its
    // client is closed) and replaced.
    RefObj::Ptr<Robo::WSConnector> createConnector(uint32_t callId);
    // Stops and forgets the connector of the call, if any.
    void removeConnector(uint32_t callId);

    // A connection whose protocol is a new Robo::WSProtocol. What waits to
    // be written to its client is bounded (clientQueueLimit): a client that
    // stops reading while call audio keeps coming is closed once its queue
    // passes the limit ("disconnected" follows), instead of filling memory.
    ASIO::Connection* createConnection() override;

    // Bytes a client's connection may hold unsent; 4 MiB (some minutes of
    // call audio) unless set. For the connections made from now on.
    static constexpr uint32_t kDefaultClientQueueLimit = 4u << 20;
    static void setClientQueueLimit(uint32_t bytes) noexcept;
    static uint32_t clientQueueLimit() noexcept;

private:
    void io_listen();

    boost::asio::io_context& m_io;
    boost::shared_ptr<ASIO::TCPAcceptor> m_acceptor;
    std::map<uint32_t, RefObj::Ptr<Robo::WSConnector>> m_connectors;
    std::atomic<uint16_t> m_port{0};
};
