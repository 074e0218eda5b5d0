// Loopback TCP through ASIO::Connection against the same exchange written
// with plain Boost.Asio; both ends run on one io_context in the benchmark
// thread.
//   - echo (ping-pong): one client sends a message, waits for its echo, sends
//     the next, at the same message sizes; messages/s (items) and payload
//     bytes/s (one direction);
//   - stream: one end writes 1 GB in 64 KB writes, one write outstanding at a
//     time (the next one when the last has gone out), the other end reads
//     whatever has arrived into a 64 KB buffer; bytes/s.
#include "ASIO/Connection.h"
#include "ASIO/ConnectionSocket.h"
#include "Protocols/IProtocol.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using boost::asio::ip::tcp;

// Each timed iteration enters the loop once for 1000 round trips, so restart() and run() weigh
// little on one message. The items counted are therefore iterations times 1000.
constexpr int kRoundTrips = 1000; // per benchmark iteration

// Plain Boost.Asio ---------------------------------------------------------

struct PlainServer
{
    explicit PlainServer(tcp::socket s) : socket(std::move(s)), buffer(65536) {}
    // Reading and writing take turns: write() starts only from the read's handler and read() only
    // from the write's. That is why one buffer is enough; a read started earlier could overwrite
    // bytes still being sent.
    void read()
    {
        // Completes with whatever has arrived, so a 4096-byte message may come in and be echoed in
        // several pieces. The client puts them together again.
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

// One message is under way at a time: start() sends, the write's handler receives, and the read's
// handler sends again until the count is used up.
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
        // async_read completes only when echo is full, so one completion is exactly one round
        // trip, however many pieces the server sent it in.
        boost::asio::async_read(socket, boost::asio::buffer(echo), [this](const boost::system::error_code& ec, size_t) {
            if (ec)
                return;
            // With start(1000) the first echo leaves 999 and sends again; the thousandth leaves 0
            // and stops the loop. The stop is needed because the server still has a read
            // outstanding, which would keep run() from returning.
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

void BM_TcpEcho_PlainAsio(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port; local_endpoint() below tells the client which one.
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::socket clientSocket(io);
    // Blocking connect before accept works in a single thread because the listening socket's
    // backlog completes the connection.
    clientSocket.connect(acceptor.local_endpoint());
    PlainServer server(acceptor.accept());
    PlainClient client(io, std::move(clientSocket), size);
    // Small writes must go out at once on both sides; otherwise Nagle's algorithm could hold them
    // back and the figure would show that delay. The other echo benchmark sets the same option.
    server.socket.set_option(tcp::no_delay(true));
    client.socket.set_option(tcp::no_delay(true));
    // Started once for all iterations: after each echo the server reads again, so its read is
    // already waiting when the next iteration starts.
    server.read();
    for (auto _ : state) {
        client.start(kRoundTrips);
        // The last echo of an iteration stopped the io_context, and run() would return at once
        // without this. The write begun by start() just above completes only inside run().
        io.restart();
        io.run();
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
    state.SetBytesProcessed(state.iterations() * kRoundTrips * static_cast<int64_t>(size));
}
BENCHMARK(BM_TcpEcho_PlainAsio)->Arg(100)->Arg(4096)->UseRealTime();

// Through ASIO::Connection ------------------------------------------------

class EchoProtocol : public Protocols::IProtocol
{
public:
    void onConnected(ASIO::IOStream* s) override
    {
        IProtocol::onConnected(s);
        s->requestData(m_buffer.data(), static_cast<uint32_t>(m_buffer.size()));
    }
    // buffer and length come in describing the received bytes and go out naming the whole of
    // m_buffer again, for the next read.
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
    // Counts like PlainClient::receive(): one call is taken as one whole echo, which rests on the
    // read mode and the size requested in onConnected(). length is not looked at on the way in.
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
    // Goes through the inherited stream, so the benchmark calls start() only after
    // onSocketConnected().
    void send() { stream->sendData(m_message.data(), static_cast<uint32_t>(m_message.size()), 0); }

    std::vector<char> m_message;
    std::vector<char> m_echo;
    int m_left = 0;
};

void BM_TcpEcho_Own(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    // The pointer is kept beside the connection's so that the benchmark can call start() on the
    // protocol; it is not deleted here.
    auto* ping = new PingProtocol(size);
    auto client = boost::make_shared<ASIO::Connection>(io, ping, "Connection");
    auto server = boost::make_shared<ASIO::Connection>(io, new EchoProtocol, "Connection");
    client->socket().connect(acceptor.local_endpoint());
    acceptor.accept(server->socket());
    client->setNoDelay(true);
    server->setNoDelay(true);
    // The sockets were connected directly above, so each connection is told of it here, before the
    // first message is sent.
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
    // The loop is still stopped from the last iteration, and poll() would run no handler without
    // the restart. poll() runs what is ready and does not wait.
    io.restart();
    io.poll(); // the aborted reads let go of the streams
}
BENCHMARK(BM_TcpEcho_Own)->Arg(100)->Arg(4096)->UseRealTime();

// Streaming ------------------------------------------------------------------

constexpr uint64_t kStreamBytes = uint64_t(1) << 30;
constexpr size_t kChunk = 64 * 1024;

// A loopback pair of connected sockets on io.
struct SocketPair
{
    explicit SocketPair(boost::asio::io_context& io) : writer(io), reader(io)
    {
        // The acceptor lives only for this constructor; the two connected sockets do not depend on
        // it afterwards.
        tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        writer.connect(acceptor.local_endpoint());
        acceptor.accept(reader);
    }
    tcp::socket writer;
    tcp::socket reader;
};

struct PlainStreamWriter
{
    void write()
    {
        if (left == 0)
            return;
        // The last write takes what is left if that is less than a chunk. 1 GB is 2^30 bytes, so
        // here it makes 16384 full writes of 65536.
        const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
        boost::asio::async_write(*socket, boost::asio::buffer(chunk.data(), n),
                                 [this](const boost::system::error_code& ec, size_t written) {
                                     if (ec)
                                         return;
                                     left -= written;
                                     write();
                                 });
    }
    tcp::socket* socket;
    std::vector<char> chunk = std::vector<char>(kChunk, 's');
    uint64_t left = 0;
};

struct PlainStreamReader
{
    void read()
    {
        socket->async_read_some(boost::asio::buffer(buffer), [this](const boost::system::error_code& ec, size_t n) {
            if (ec)
                return;
            received += n;
            // No read is started once every byte is in. With the writer finished too, the
            // io_context runs out of work and run() returns without a stop().
            if (received < expected)
                read();
        });
    }
    tcp::socket* socket;
    std::vector<char> buffer = std::vector<char>(kChunk);
    uint64_t received = 0;
    uint64_t expected = 0;
};

void BM_TcpStream_PlainAsio(benchmark::State& state)
{
    boost::asio::io_context io;
    SocketPair sockets(io);
    PlainStreamWriter writer{&sockets.writer};
    PlainStreamReader reader{&sockets.reader};
    for (auto _ : state) {
        writer.left = kStreamBytes;
        reader.received = 0;
        reader.expected = kStreamBytes;
        writer.write();
        reader.read();
        io.restart();
        io.run(); // returns when both ends are done
        // Both handlers end silently on an error, so run() returns then as well; the byte count is
        // what tells a broken stream from a complete one.
        if (reader.received != kStreamBytes) {
            state.SkipWithError("the stream broke off");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_TcpStream_PlainAsio)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both ends stop the loop once the writer's queue has drained of the last
// chunk and the reader has had every byte.
struct StreamEnds
{
    // Called once by each end per pass, in either order; the second call stops the loop. The
    // reader asks for more data even after the last byte, so the loop is stopped explicitly.
    void done(ASIO::IOStream* s)
    {
        if (++finished == 2)
            s->getIOContext().stop();
    }
    int finished = 0;
};

class StreamWriter : public Protocols::IProtocol
{
public:
    explicit StreamWriter(StreamEnds& ends) : m_ends(ends) {}
    void start(uint64_t bytes)
    {
        m_left = bytes;
        sendNext();
    }
    // sendNext() takes a chunk off m_left when it hands it over, so 0 here means that the last
    // chunk has also gone out. Otherwise this call starts the next one, which keeps a single write
    // outstanding.
    void onAllBuffersWriten(ASIO::IOStream* s) override
    {
        if (m_left == 0)
            m_ends.done(s);
        else
            sendNext();
    }
    bool onDataReceived(ASIO::IOStream*, char*&, size_t&) override { return false; }

private:
    void sendNext()
    {
        const auto n = uint32_t(std::min<uint64_t>(m_left, m_chunk.size()));
        m_left -= n;
        stream->sendData(m_chunk.data(), n, 0);
    }

    StreamEnds& m_ends;
    std::vector<char> m_chunk = std::vector<char>(kChunk, 's');
    uint64_t m_left = 0;
};

class StreamReader : public Protocols::IProtocol
{
public:
    explicit StreamReader(StreamEnds& ends) : m_ends(ends) {}
    void expect(uint64_t bytes)
    {
        received = 0;
        m_expected = bytes;
    }
    void onConnected(ASIO::IOStream* s) override
    {
        IProtocol::onConnected(s);
        s->readMode = 1; // whatever has arrived
        s->requestData(m_buffer.data(), uint32_t(m_buffer.size()));
    }
    bool onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length) override
    {
        received += length;
        // Equality is met once per pass, because the writer sends exactly the expected number of
        // bytes and nothing after them.
        if (received == m_expected)
            m_ends.done(s);
        buffer = m_buffer.data();
        length = m_buffer.size();
        return true;
    }
    uint64_t received = 0;

private:
    StreamEnds& m_ends;
    std::vector<char> m_buffer = std::vector<char>(kChunk);
    uint64_t m_expected = 0;
};

void BM_TcpStream_Own(benchmark::State& state)
{
    boost::asio::io_context io;
    StreamEnds ends;
    auto* writer = new StreamWriter(ends);
    auto* reader = new StreamReader(ends);
    auto writing = boost::make_shared<ASIO::Connection>(io, writer, "Connection");
    auto reading = boost::make_shared<ASIO::Connection>(io, reader, "Connection");
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    writing->socket().connect(acceptor.local_endpoint());
    acceptor.accept(reading->socket());
    reading->onSocketConnected();
    writing->onSocketConnected();
    for (auto _ : state) {
        // Both counts must be reset before the writer starts: with finished left at 2, a further
        // pass would count to 3 and 4 and never stop the loop.
        ends.finished = 0;
        reader->expect(kStreamBytes);
        writer->start(kStreamBytes);
        io.restart();
        io.run();
        if (reader->received != kStreamBytes) {
            state.SkipWithError("the stream broke off");
            // Leaves the loop rather than the function, so that the connections are still closed
            // and their handlers run below.
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kStreamBytes));
    writing->close();
    reading->close();
    io.restart();
    io.poll(); // the aborted read lets go of its stream
}
// A single iteration already moves the whole 1 GB, timed by the wall clock as in the plain
// version.
BENCHMARK(BM_TcpStream_Own)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
