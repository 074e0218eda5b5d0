/*
 * Listens on loopback for tests, with each use of the acceptor passed through the loop's run().
 */
#include "support/LoopbackAcceptor.h"

#include <boost/make_shared.hpp>

namespace support {

LoopbackAcceptor::LoopbackAcceptor(LoopThread& loop, ASIO::IConnectionFactory& factory) : m_loop(loop)
{
    m_port = m_loop.run([&] {
        m_acceptor = boost::make_shared<ASIO::TCPAcceptor>(&factory, m_loop.io());
        // Port 0 lets the system choose a free port, so the real one can only be asked for after
        // listen().
        m_acceptor->setEndpoint("127.0.0.1", 0);
        m_acceptor->listen(true);
        m_acceptor->startAccept();
        return m_acceptor->getLocalPort();
    });
}

LoopbackAcceptor::~LoopbackAcceptor()
{
    close();
}

void LoopbackAcceptor::close()
{
    // Makes a repeated close harmless, such as the destructor's after an explicit one.
    if (!m_acceptor)
        return;
    m_loop.run([this] {
        m_acceptor->close();
        m_acceptor.reset();
    });
}

} // namespace support
