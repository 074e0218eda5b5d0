#pragma once
// WSServer: the local WebSocket media-proxy server, through which a local
// program exchanges a call's audio with the robot.
//
// For now a stand-in: it listens on a port the system picks, on the loopback
// address only (the proxy carries call audio and has no authentication, so
// it is not offered to other hosts), and closes every connection it accepts.
//
//   RefObj::Ptr<WSServer> ws(new WSServer());   // on any thread, UI loop running or not
//   ws->start();                                 // listening begins on the UI loop
//
// Thread: construction and start on any thread; everything else on the UI
// loop.
// Ownership: reference counted, held by main; release it only after the UI
// loop has stopped (its acceptor uses this object as its factory).

#include "ASIO/IConnectionFactory.h"
#include "RefObj.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>

namespace ASIO {
class TCPAcceptor;
} // namespace ASIO

class WSServer : public RefObj, public ASIO::IConnectionFactory
{
public:
    // Builds the acceptor on the UI loop of UIThread::instance() and
    // publishes the server through instance().
    WSServer();
    // Closes the acceptor; the UI loop must no longer run.
    ~WSServer() override;

    // The server of the process, or null outside its lifetime. Thread: the
    // UI loop (it lives longer than the loop runs).
    static WSServer* instance() noexcept;

    // Posts the start of listening to the UI loop and returns at once. A
    // port that cannot be bound is logged there.
    void start();

    // The port listened on; 0 until the UI loop has bound it. Thread: any.
    uint16_t port() const noexcept { return m_port.load(); }

    ASIO::Connection* createConnection() override;

private:
    void ui_listen();

    boost::shared_ptr<ASIO::TCPAcceptor> m_acceptor;
    std::atomic<uint16_t> m_port{0};
};
