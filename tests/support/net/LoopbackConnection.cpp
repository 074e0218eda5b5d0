/*
 * Builds a connected pair for tests: an ASIO connection on the loop and the raw peer socket
 * accepted from a listener. The stream is connected and closed through the loop's run(), while the
 * accept happens on the calling thread.
 */
#include "support/LoopbackConnection.h"

#include "ASIO/ConnectionSocket.h"

#include <boost/make_shared.hpp>

#include <stdexcept>

namespace support {

void LoopbackPair::closeOn(LoopThread& loop)
{
    if (!stream)
        return;
    loop.run([this] {
        stream->close();
        stream.reset();
    });
}

LoopbackPair connectPair(LoopThread& loop, LoopbackListener& listener, boost::shared_ptr<ASIO::Connection> stream,
                         bool live)
{
    const uint16_t port = listener.port();
    loop.run([&] {
        stream->socket().connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    });
    // The system completes the connect from the listener's backlog, so connecting first and
    // accepting afterwards does not deadlock.
    LoopbackPair pair{stream, listener.accept()};
    if (!pair.peer)
        throw std::runtime_error("loopback peer: no connection accepted");
    // Without live, the socket is connected but the stream has not been told, which leaves that
    // step to the caller.
    if (live)
        loop.run([&] { stream->onSocketConnected(); });
    return pair;
}

LoopbackPair connectPair(LoopThread& loop, LoopbackListener& listener, Protocols::IProtocol* protocol)
{
    auto stream = boost::make_shared<ASIO::Connection>(loop.io(), protocol, "Connection");
    return connectPair(loop, listener, std::move(stream));
}

bool noDelayOf(ASIO::Connection& stream)
{
    boost::asio::ip::tcp::no_delay option;
    stream.socket().get_option(option);
    return option.value();
}

} // namespace support
