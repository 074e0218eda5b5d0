#pragma once
// An ASIO::Connection joined to a plain loopback peer, for tests of streams
// and of the protocols above them.
//
//   support::LoopThread loop;
//   support::LoopbackListener listener;
//   auto pair = support::connectPair(loop, listener, new MyProtocol);
//   pair.peer->sendAll("hello");
//   ...
//   pair.closeOn(loop);   // before the loop goes
//
// The connection is made live (onSocketConnected) on the loop before
// connectPair returns, so the protocol has seen onConnected.
//
// Thread: the test thread; the stream itself is only touched on the loop.

#include "ASIO/Connection.h"
#include "support/LoopThread.h"
#include "support/LoopbackPeer.h"

#include <boost/shared_ptr.hpp>

#include <memory>

namespace support {

struct LoopbackPair
{
    boost::shared_ptr<ASIO::Connection> stream;
    std::unique_ptr<PeerSocket> peer;

    // Closes the stream on the loop and drops the reference there.
    void closeOn(LoopThread& loop);
};

// Connects stream's socket (blocking) to the listener on the loop, accepts
// the peer, then, unless live is false, calls onSocketConnected on the loop.
// Raises when the connection cannot be made.
LoopbackPair connectPair(LoopThread& loop, LoopbackListener& listener, boost::shared_ptr<ASIO::Connection> stream,
                         bool live = true);

// The same with a new ASIO::Connection named "Connection" around protocol.
LoopbackPair connectPair(LoopThread& loop, LoopbackListener& listener, Protocols::IProtocol* protocol);

// The socket's own TCP_NODELAY setting (loop thread).
bool noDelayOf(ASIO::Connection& stream);

} // namespace support
