// Length-prefixed packets received through Protocols::LPProtocol, at packet
// sizes of 100 B, 1 KB and 64 KB (16-byte header included):
//   BM_LPReceiveMemory  - the protocol alone: a stream in memory completes the
//                         exact reads from a prepared packet (one copy, as a
//                         socket read makes);
//   BM_LPReceiveLoopback - over a loopback TCP connection, fed by a writer
//                         thread.
// Reported: packets/s (items), bytes/s, and allocations per packet made on
// the receiving thread (AllocationCount.h, in the counting pass; the limit
// is one, the packet's storage).
#include "AllocationCount.h"
#include "Table.h"

#include "ASIO/Connection.h"
#include "ASIO/ConnectionSocket.h"
#include "ASIO/Error.h"
#include "ASIO/IOStream.h"
#include "Protocols/LPPacket.h"
#include "Protocols/LPProtocol.h"
#include "support/FeedStream.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kHeaderSize = 16;

std::string makePacket(uint32_t size)
{
    std::string p(size, 'b');
    std::memcpy(p.data(), &size, 4);
    return p;
}

class Sink : public Protocols::LPProtocol
{
public:
    Sink() : LPProtocol(kHeaderSize) {}
    bool onPacket(Protocols::LPPacket* packet) override
    {
        benchmark::DoNotOptimize(packet->data());
        ++packets;
        return true;
    }
    void onError(ASIO::IOStream*, unsigned, const ASIO::Error&) override {}
    uint64_t packets = 0;
};

void report(benchmark::State& state, uint64_t packets, const bench::AllocationCount& allocations)
{
    state.SetItemsProcessed(int64_t(packets));
    state.SetBytesProcessed(int64_t(packets) * state.range(0));
    allocations.report(state, "allocs/packet", double(packets));
    bench::atMost(state, "allocs/packet", 1);
}

void BM_LPReceiveMemory(benchmark::State& state)
{
    const std::string packet = makePacket(uint32_t(state.range(0)));
    boost::asio::io_context io;
    auto* sink = new Sink;
    auto stream = boost::make_shared<support::FeedStream>(io, sink, support::FeedStream::Output::Drop);
    stream->onConnected();
    for (int i = 0; i < 16; ++i) // warm-up
        stream->feed(packet.data(), packet.size());
    const uint64_t packetsBefore = sink->packets;
    const bench::AllocationCount allocations;
    for (auto _ : state)
        stream->feed(packet.data(), packet.size());
    report(state, sink->packets - packetsBefore, allocations);
}
BENCHMARK(BM_LPReceiveMemory)->Arg(100)->Arg(1024)->Arg(65536);

void BM_LPReceiveLoopback(benchmark::State& state)
{
    using boost::asio::ip::tcp;
    const std::string packet = makePacket(uint32_t(state.range(0)));
    std::string batch;
    while (batch.size() < (1u << 20))
        batch += packet;
    const uint64_t perBatch = batch.size() / packet.size();

    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const unsigned short port = acceptor.local_endpoint().port();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        boost::asio::io_context own;
        tcp::socket socket(own);
        socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
        boost::system::error_code ec;
        while (!stop && !ec)
            boost::asio::write(socket, boost::asio::buffer(batch), ec);
    });

    auto* sink = new Sink;
    auto connection = boost::make_shared<ASIO::Connection>(io, sink, "Connection");
    acceptor.accept(connection->socket());
    connection->onSocketConnected();
    const auto receive = [&](uint64_t count) {
        const uint64_t target = sink->packets + count;
        while (sink->packets < target && io.run_one() > 0) {
        }
    };
    receive(perBatch); // warm-up
    const uint64_t packetsBefore = sink->packets;
    const bench::AllocationCount allocations;
    for (auto _ : state)
        receive(perBatch);
    report(state, sink->packets - packetsBefore, allocations);

    stop = true;
    connection->close();
    io.poll();
    writer.join();
    connection.reset();
    io.poll();
}
BENCHMARK(BM_LPReceiveLoopback)->Arg(100)->Arg(1024)->Arg(65536)->UseRealTime();

} // namespace
