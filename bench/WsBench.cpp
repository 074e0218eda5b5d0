// WebSocket framing: parse + unmask and encode + mask of one frame at 200 B,
// 1 KB and 16 KB, against the npm package ws's own encoder and parser (run
// under node in the same benchmark run); and loopback echo round trips
// against a ws echo server, from a Protocols::WEBSocket client and from a ws
// client, with the same window of 64 frames in flight.
//
// Reported: items_per_second = frames/s; sec_per_frame = time per frame
// (the ws figures come as counters of the same names).
#include "ASIO/Connection.h"
#include "ASIO/ConnectionSocket.h"
#include "Protocols/WEBSocket.h"
#include "Protocols/WSFrame.h"
#include "Utils/Buffer.h"
#include "support/ChildProcess.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Protocols::WEBSocket;
namespace WSFrame = Protocols::WSFrame;

constexpr int kFramesPerBatch = 256;

std::string payloadOf(size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = char((i * 7 + 1) % 251);
    return out;
}

void perFrame(benchmark::State& state, int64_t frames)
{
    state.SetItemsProcessed(frames);
    state.counters["sec_per_frame"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A server endpoint fed straight from memory, as the buffered stream feeds
// it, without a stream under it.
class MemoryServer : public WEBSocket
{
public:
    MemoryServer() : WEBSocket(1 << 20, 1 << 24)
    {
        std::string request = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        deliver(request.data(), request.size());
    }
    // Returns the bytes consumed.
    size_t deliver(char* data, size_t size)
    {
        size_t consumed = 0;
        while (size - consumed >= m_needBytes && consumed < size) {
            const int r = onNewData(data + consumed, uint32_t(size - consumed));
            if (r <= 0)
                break;
            consumed += size_t(r);
        }
        return consumed;
    }
    uint64_t frames = 0;
    uint64_t bytes = 0;

protected:
    void onFrameData(unsigned, const char* data, uint32_t length) override
    {
        ++frames;
        bytes += uint8_t(data[length - 1]);
    }
};

void BM_WsParseUnmask(benchmark::State& state)
{
    const std::string payload = payloadOf(size_t(state.range(0)));
    Utils::Buffer frame;
    WEBSocket::encodeFrame(frame, true, WSFrame::BINARY, true, payload.data(), uint32_t(payload.size()));
    std::string batch;
    for (int i = 0; i < kFramesPerBatch; ++i)
        batch.append(frame.data(), frame.size());
    MemoryServer server;
    for (auto _ : state) {
        // Unmasking in place twice restores the bytes: every batch is the
        // same work.
        if (server.deliver(batch.data(), batch.size()) != batch.size())
            state.SkipWithError("parse stopped early");
    }
    benchmark::DoNotOptimize(server.bytes);
    perFrame(state, int64_t(state.iterations()) * kFramesPerBatch);
}
BENCHMARK(BM_WsParseUnmask)->Arg(200)->Arg(1024)->Arg(16384);

void BM_WsEncodeMask(benchmark::State& state)
{
    const std::string payload = payloadOf(size_t(state.range(0)));
    Utils::Buffer frame;
    for (auto _ : state) {
        WEBSocket::encodeFrame(frame, true, WSFrame::BINARY, true, payload.data(), uint32_t(payload.size()));
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    perFrame(state, int64_t(state.iterations()));
}
BENCHMARK(BM_WsEncodeMask)->Arg(200)->Arg(1024)->Arg(16384);

// node --------------------------------------------------------------------

// A node process running the test peer; standard output is read line by
// line. Stopped when the object goes.
class Node
{
public:
    explicit Node(const std::vector<std::string>& args) : m_process(commandLine(args), {.errors = Errors::Inherited}) {}

    // The rest of the first line that begins with prefix; empty when none
    // came within two minutes of the line before.
    std::string waitFor(const std::string& prefix)
    {
        while (const std::optional<std::string> line = m_process.nextLine(120000)) {
            if (line->rfind(prefix, 0) == 0)
                return line->substr(prefix.size());
        }
        return {};
    }

private:
    using Errors = support::ChildProcess::Errors;

    static std::vector<std::string> commandLine(const std::vector<std::string>& args)
    {
        std::vector<std::string> words = {"node", std::string(WS_NODE_DIR) + "/peer.js"};
        words.insert(words.end(), args.begin(), args.end());
        return words;
    }

    support::ChildProcess m_process;
};

void BM_WsNodeCodec(benchmark::State& state)
{
    const int64_t count = state.range(0) > 4096 ? 20000 : 100000;
    double encodeNs = 0, parseNs = 0;
    for (auto _ : state) {
        Node node({"bench-codec", std::to_string(state.range(0)), std::to_string(count)});
        const std::string result = node.waitFor("CODEC ");
        if (result.empty() || std::sscanf(result.c_str(), "%lf %lf", &encodeNs, &parseNs) != 2) {
            state.SkipWithError("no result from node (is ws installed?)");
            return;
        }
        state.SetIterationTime(encodeNs / 1e9);
    }
    state.counters["encode_sec_per_frame"] = encodeNs / 1e9 / double(count);
    state.counters["parse_sec_per_frame"] = parseNs / 1e9 / double(count);
    state.counters["encode_frames_per_second"] = double(count) / (encodeNs / 1e9);
    state.counters["parse_frames_per_second"] = double(count) / (parseNs / 1e9);
}
BENCHMARK(BM_WsNodeCodec)->Arg(200)->Arg(1024)->Arg(16384)->Iterations(1)->UseManualTime();

// Loopback echo -------------------------------------------------------------

constexpr int kRoundTrips = 20000;
constexpr int kWindow = 64;

// The echo server, shared by the loopback benchmarks of one run.
uint16_t echoServerPort()
{
    static std::unique_ptr<Node> server;
    static uint16_t port = 0;
    if (!server) {
        setenv("QUIET", "1", 1);
        server = std::make_unique<Node>(std::vector<std::string>{"server"});
        port = uint16_t(std::atoi(server->waitFor("PORT ").c_str()));
    }
    return port;
}

// Sends kRoundTrips frames with kWindow in flight and counts the echoes.
class EchoClient : public WEBSocket
{
public:
    explicit EchoClient(size_t size) : WEBSocket(1 << 16, 1 << 20), m_payload(payloadOf(size)) {}

    void onConnected(ASIO::IOStream* s) override
    {
        WEBSocket::onConnected(s);
        sendHandshakeRequest("/bench", "127.0.0.1");
    }
    void onHandshakeComplete() override
    {
        WEBSocket::onHandshakeComplete();
        open = true;
    }
    void start()
    {
        sent = received = 0;
        for (; sent < kWindow; ++sent)
            sendOne();
    }
    int sent = 0;
    int received = 0;
    bool open = false;

protected:
    void onFrameData(unsigned, const char*, uint32_t) override
    {
        ++received;
        if (sent < kRoundTrips) {
            sendOne();
            ++sent;
        }
    }

private:
    void sendOne() { sendFrame(true, WSFrame::BINARY, m_payload.data(), uint32_t(m_payload.size())); }
    std::string m_payload;
};

void BM_WsLoopbackEcho(benchmark::State& state)
{
    const uint16_t port = echoServerPort();
    if (port == 0) {
        state.SkipWithError("no node echo server (is ws installed?)");
        return;
    }
    boost::asio::io_context io;
    auto* client = new EchoClient(size_t(state.range(0)));
    auto connection = boost::make_shared<ASIO::Connection>(io, client, "WsBench");
    connection->socket().connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    connection->onSocketConnected();
    while (!client->open && io.run_one() > 0) {
    }
    for (auto _ : state) {
        client->start();
        while (client->received < kRoundTrips && io.run_one() > 0) {
        }
    }
    perFrame(state, int64_t(state.iterations()) * kRoundTrips);
    connection->close();
    io.run();
}
BENCHMARK(BM_WsLoopbackEcho)->Arg(200)->Arg(1024)->Arg(16384)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WsNodeLoopbackEcho(benchmark::State& state)
{
    const uint16_t port = echoServerPort();
    for (auto _ : state) {
        Node client({"bench-client", std::to_string(port), std::to_string(state.range(0)),
                     std::to_string(kRoundTrips)});
        const std::string ns = client.waitFor("BENCH ");
        if (ns.empty()) {
            state.SkipWithError("no result from the node client");
            return;
        }
        state.SetIterationTime(std::atof(ns.c_str()) / 1e9);
    }
    perFrame(state, int64_t(state.iterations()) * kRoundTrips);
}
BENCHMARK(BM_WsNodeLoopbackEcho)
    ->Arg(200)
    ->Arg(1024)
    ->Arg(16384)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
