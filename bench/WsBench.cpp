// WebSocket framing: parse + unmask and encode + mask of one frame at 200 B,
// 1 KB and 16 KB, against the npm package ws's own encoder and parser (run
// under node in the same benchmark run); and loopback echo round trips
// against a ws echo server, from a Protocols::WEBSocket client and from a ws
// client, with the same window of 64 frames in flight. Each echo benchmark
// starts its own server, which ends with it.
//
// Reported: items_per_second = frames/s; sec_per_frame = time per frame.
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

void BM_WsParse_Own(benchmark::State& state)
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
BENCHMARK(BM_WsParse_Own)->Arg(200)->Arg(1024)->Arg(16384);

void BM_WsEncode_Own(benchmark::State& state)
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
BENCHMARK(BM_WsEncode_Own)->Arg(200)->Arg(1024)->Arg(16384);

// node --------------------------------------------------------------------

// A node process running the test peer; standard output is read line by
// line. Stopped when the object goes.
class Node
{
public:
    explicit Node(const std::vector<std::string>& args) : m_process(commandLine(args), {.errors = Errors::Inherited}) {}

    // The rest of the first line that begins with prefix; empty when none
    // came within two minutes of the line before, or node ended first.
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

// What a node run printed after prefix; empty, with the benchmark skipped
// and the reason given, when it printed nothing of the kind.
std::string nodeResult(benchmark::State& state, const std::vector<std::string>& args, const std::string& prefix)
{
    std::string result;
    try {
        Node node(args);
        result = node.waitFor(prefix);
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("no node peer: ") + e.what()).c_str());
        return {};
    }
    if (result.empty())
        state.SkipWithError(("no result from node " + args[0] + " (are node and ws installed?)").c_str());
    return result;
}

// ws's own codec: which = 0 encode + mask, 1 parse + unmask.
void nodeCodec(benchmark::State& state, int which)
{
    const int64_t count = state.range(0) > 4096 ? 20000 : 100000;
    for (auto _ : state) {
        const std::string result =
            nodeResult(state, {"bench-codec", std::to_string(state.range(0)), std::to_string(count)}, "CODEC ");
        double ns[2] = {0, 0};
        if (result.empty())
            return;
        if (std::sscanf(result.c_str(), "%lf %lf", &ns[0], &ns[1]) != 2) {
            state.SkipWithError(("unreadable result from node: " + result).c_str());
            return;
        }
        state.SetIterationTime(ns[which] / 1e9);
    }
    perFrame(state, int64_t(state.iterations()) * count);
}

void BM_WsEncode_Node(benchmark::State& state)
{
    nodeCodec(state, 0);
}
BENCHMARK(BM_WsEncode_Node)->Arg(200)->Arg(1024)->Arg(16384)->Iterations(1)->UseManualTime();

void BM_WsParse_Node(benchmark::State& state)
{
    nodeCodec(state, 1);
}
BENCHMARK(BM_WsParse_Node)->Arg(200)->Arg(1024)->Arg(16384)->Iterations(1)->UseManualTime();

// Loopback echo -------------------------------------------------------------

constexpr int kRoundTrips = 20000;
constexpr int kWindow = 64;

// The echo server of one benchmark: started with it, ended with it (its
// standard input closes).
class EchoServer
{
public:
    // port() is 0, with the benchmark skipped, when the server did not
    // come up.
    explicit EchoServer(benchmark::State& state)
    {
        try {
            m_node = std::make_unique<Node>(std::vector<std::string>{"bench-server"});
            m_port = uint16_t(std::atoi(m_node->waitFor("PORT ").c_str()));
        } catch (const std::exception& e) {
            state.SkipWithError((std::string("no node echo server: ") + e.what()).c_str());
            return;
        }
        if (m_port == 0)
            state.SkipWithError("no node echo server (are node and ws installed?)");
    }
    uint16_t port() const { return m_port; }

private:
    std::unique_ptr<Node> m_node;
    uint16_t m_port = 0;
};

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

void BM_WsEcho_Own(benchmark::State& state)
{
    EchoServer server(state);
    if (server.port() == 0)
        return;
    boost::asio::io_context io;
    auto* client = new EchoClient(size_t(state.range(0)));
    auto connection = boost::make_shared<ASIO::Connection>(io, client, "WsBench");
    boost::system::error_code ec;
    connection->socket().connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()), ec);
    if (ec) {
        state.SkipWithError(("cannot connect to the echo server: " + ec.message()).c_str());
        return;
    }
    connection->onSocketConnected();
    while (!client->open && io.run_one() > 0) {
    }
    if (!client->open) {
        state.SkipWithError("the echo server refused the upgrade");
        return;
    }
    for (auto _ : state) {
        client->start();
        while (client->received < kRoundTrips && io.run_one() > 0) {
        }
        if (client->received < kRoundTrips) {
            state.SkipWithError("the echo connection broke off");
            break;
        }
    }
    perFrame(state, int64_t(state.iterations()) * kRoundTrips);
    connection->close();
    io.restart();
    io.run();
}
BENCHMARK(BM_WsEcho_Own)->Arg(200)->Arg(1024)->Arg(16384)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WsEcho_Node(benchmark::State& state)
{
    EchoServer server(state);
    if (server.port() == 0)
        return;
    for (auto _ : state) {
        const std::string ns = nodeResult(state,
                                          {"bench-client", std::to_string(server.port()),
                                           std::to_string(state.range(0)), std::to_string(kRoundTrips)},
                                          "BENCH ");
        if (ns.empty())
            return;
        state.SetIterationTime(std::atof(ns.c_str()) / 1e9);
    }
    perFrame(state, int64_t(state.iterations()) * kRoundTrips);
}
BENCHMARK(BM_WsEcho_Node)
    ->Arg(200)
    ->Arg(1024)
    ->Arg(16384)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
