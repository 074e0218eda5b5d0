// Loopback TCP echo through ASIO::Connection against the same echo written
// with plain Boost.Asio, at the same message sizes. One client sends a
// message, waits for its echo, sends the next (ping-pong); client and server
// run on one io_context in the benchmark thread. Reported: messages/s
// (items) and payload MB/s (bytes, one direction).
#include "ASIO/Connection.h"
#include "ASIO/ConnectionSocket.h"
#include "Protocols/IProtocol.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <cstdint>
#include <vector>

namespace {

using boost::asio::ip::tcp;

constexpr int kRoundTrips = 1000; // per benchmark iteration

// Plain Boost.Asio ---------------------------------------------------------

struct PlainServer
{
    explicit PlainServer(tcp::socket s) : socket(std::move(s)), buffer(65536) {}
    void read()
    {
        socket.async_read_some(boost::asio::buffer(buffer), [this](const boost::system::error_code& ec, size_t n) {
            if (!ec)
                write(n);
        });
    }
    void write(size_t n)
    {
        boost::asio::async_write(socket, boost::asio::buffer(buffer.data(), n),
                                 [this](const boost::system::error_code& ec, size_t) {
                                     if (!ec)
                                         read();
                                 });
    }
    tcp::socket socket;
    std::vector<char> buffer;
};

struct PlainClient
{
    PlainClient(boost::asio::io_context& context, tcp::socket s, size_t size)
        : io(context), socket(std::move(s)), message(size, 'm'), echo(size)
    {
    }
    void start(int n)
    {
        left = n;
        send();
    }
    void send()
    {
        boost::asio::async_write(socket, boost::asio::buffer(message), [this](const boost::system::error_code& ec, size_t) {
            if (!ec)
                receive();
        });
    }
    void receive()
    {
        boost::asio::async_read(socket, boost::asio::buffer(echo), [this](const boost::system::error_code& ec, size_t) {
            if (ec)
                return;
            if (--left > 0)
                send();
            else
                io.stop();
        });
    }
    boost::asio::io_context& io;
    tcp::socket socket;
    std::vector<char> message;
    std::vector<char> echo;
    int left = 0;
};

void BM_PlainAsioEcho(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::socket clientSocket(io);
    clientSocket.connect(acceptor.local_endpoint());
    PlainServer server(acceptor.accept());
    PlainClient client(io, std::move(clientSocket), size);
    server.socket.set_option(tcp::no_delay(true));
    client.socket.set_option(tcp::no_delay(true));
    server.read();
    for (auto _ : state) {
        client.start(kRoundTrips);
        io.restart();
        io.run();
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
    state.SetBytesProcessed(state.iterations() * kRoundTrips * static_cast<int64_t>(size));
}
BENCHMARK(BM_PlainAsioEcho)->Arg(100)->Arg(4096)->UseRealTime();

// Through ASIO::Connection ------------------------------------------------

class EchoProtocol : public Protocols::IProtocol
{
public:
    void onConnected(ASIO::IOStream* s) override
    {
        IProtocol::onConnected(s);
        s->requestData(m_buffer.data(), static_cast<uint32_t>(m_buffer.size()));
    }
    bool onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length) override
    {
        s->sendData(buffer, static_cast<uint32_t>(length), 0);
        buffer = m_buffer.data();
        length = m_buffer.size();
        return true;
    }

private:
    std::vector<char> m_buffer = std::vector<char>(65536);
};

class PingProtocol : public Protocols::IProtocol
{
public:
    explicit PingProtocol(size_t size) : m_message(size, 'm'), m_echo(size) {}
    void start(int n)
    {
        m_left = n;
        send();
    }
    void onConnected(ASIO::IOStream* s) override
    {
        IProtocol::onConnected(s);
        s->readMode = 2; // whole echoes, as async_read above
        s->requestData(m_echo.data(), static_cast<uint32_t>(m_echo.size()));
    }
    bool onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length) override
    {
        if (--m_left > 0)
            send();
        else
            s->getIOContext().stop();
        buffer = m_echo.data();
        length = m_echo.size();
        return true;
    }

private:
    void send() { stream->sendData(m_message.data(), static_cast<uint32_t>(m_message.size()), 0); }

    std::vector<char> m_message;
    std::vector<char> m_echo;
    int m_left = 0;
};

void BM_ConnectionEcho(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    auto* ping = new PingProtocol(size);
    auto client = boost::make_shared<ASIO::Connection>(io, ping, "Connection");
    auto server = boost::make_shared<ASIO::Connection>(io, new EchoProtocol, "Connection");
    client->socket().connect(acceptor.local_endpoint());
    acceptor.accept(server->socket());
    client->setNoDelay(true);
    server->setNoDelay(true);
    server->onSocketConnected();
    client->onSocketConnected();
    for (auto _ : state) {
        ping->start(kRoundTrips);
        io.restart();
        io.run();
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
    state.SetBytesProcessed(state.iterations() * kRoundTrips * static_cast<int64_t>(size));
    client->close();
    server->close();
    io.restart();
    io.poll(); // the aborted reads let go of the streams
}
BENCHMARK(BM_ConnectionEcho)->Arg(100)->Arg(4096)->UseRealTime();

} // namespace
