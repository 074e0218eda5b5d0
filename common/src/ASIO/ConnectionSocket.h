#pragma once
// The socket of an ASIO::Connection, for the units that accept into it or
// connect it (acceptor, client connection). Includes Asio; keep it out of
// widely included headers.

#include "ASIO/Connection.h"

#include <boost/asio/ip/tcp.hpp>

struct ASIO::Connection::Socket : boost::asio::ip::tcp::socket
{
    using boost::asio::ip::tcp::socket::basic_stream_socket;
};
