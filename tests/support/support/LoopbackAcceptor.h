#pragma once
// A TCP acceptor on 127.0.0.1, at a port the system picks, that serves every
// connection it accepts through the given factory: the server side of tests
// that talk to a protocol over real sockets.
//
//   support::LoopThread loop;
//   MyFactory factory(loop.io());
//   support::LoopbackAcceptor acceptor(loop, factory);
//   auto peer = support::connectLoopback(acceptor.port());
//   ...
//   acceptor.close();   // or let the destructor do it
//
// Thread: the test thread; the acceptor itself is only touched on the loop.
// Ownership: the loop and the factory must outlive the object.

#include "ASIO/TCPAcceptor.h"
#include "support/LoopThread.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace support {

class LoopbackAcceptor
{
public:
    // Listens and starts accepting on the loop; raises when it cannot listen.
    LoopbackAcceptor(LoopThread& loop, ASIO::IConnectionFactory& factory);
    ~LoopbackAcceptor();
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    uint16_t port() const noexcept { return m_port; }
    // Stops accepting and drops the acceptor, on the loop; later calls do
    // nothing.
    void close();

private:
    LoopThread& m_loop;
    boost::shared_ptr<ASIO::TCPAcceptor> m_acceptor;
    uint16_t m_port = 0;
};

} // namespace support
