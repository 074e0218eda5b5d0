#pragma once
// ASIO::IConnectionFactory: what a TCP acceptor asks for every incoming
// socket. The factory chooses the event loop and the protocol of each new
// connection; the acceptor only hands the socket over.
//
// Thread: both operations are called on the acceptor's loop thread. A factory
// that builds connections for another loop must itself post their start to
// that loop (onAccepted).
// Ownership: the factory outlives every acceptor that uses it; the acceptor
// takes the connections it creates into a boost::shared_ptr.

#include "ASIO/Fwd.h"

namespace ASIO {

class Connection;

class IConnectionFactory
{
public:
    virtual ~IConnectionFactory() = default;

    // A new connection in state 0, bound to the factory's chosen io_context
    // and with its protocol attached; null stops accepting until the owner
    // calls startAccept again.
    virtual Connection* createConnection() = 0;

    // The connection has its socket. The default makes it live
    // (onSocketConnected), which calls its protocol's onConnected. An
    // exception thrown here is logged by the acceptor and the connection is
    // dropped; accepting goes on.
    virtual void onAccepted(Connection* connection);
};

} // namespace ASIO
