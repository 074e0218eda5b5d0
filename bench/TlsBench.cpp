// TLS through the project's stack (ASIO::Connection + XSSLClientTransport and
// the "asio" BIO) against `openssl s_server`, side by side with OpenSSL's own
// clients on the same server in the same run:
//   - handshake: connect, full handshake, certificate check, close; against
//     `openssl s_time -new` (connections per real second);
//   - bulk: one HTTP/1.0 download of a large file from `s_server -WWW`
//     (TLS 1.3), against `openssl s_client -quiet` writing to /dev/null
//     (its process start and handshake, timed on a tiny file, taken off).
// Our side's figures include connect, handshake and certificate check.
// The server, its certificate and the file live in a temp folder made at the
// first benchmark and removed at exit. Our side trusts the certificate alone
// while its benchmark runs (bench::OwnTrust).
#include "TlsSink.h"
#include "Trust.h"

#include "ASIO/Connection.h"
#include "ASIO/ConnectionSocket.h"
#include "SSL/SSLEngine.h"
#include "SSL/XSSLClientTransport.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t kFileSize = 128u << 20;

// What a shell command line printed (standard output and error).
std::string shell(const std::string& commandLine)
{
    std::string out;
    support::runShell(commandLine, &out, 120);
    return out;
}

// The s_server peer with its certificate (self-signed for bench.test) and
// the bulk file.
class Peer
{
public:
    static Peer& get()
    {
        static Peer peer;
        return peer;
    }
    uint16_t port() const { return m_port; }
    const std::string& dir() const { return m_dir.path(); }
    std::string certificate() const { return m_dir.path("cert.pem"); }
    // Why the server is missing (empty when it runs).
    const std::string& failure() const { return m_failure; }

private:
    Peer()
    {
        const std::string& dir = m_dir.path();
        shell("cd " + dir + " && openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -keyout key.pem"
                            " -out cert.pem -subj /CN=bench.test -addext subjectAltName=DNS:bench.test"
                            " && head -c " + std::to_string(kFileSize) + " /dev/urandom > big.bin"
                            " && echo x > small.txt");
        try {
            m_process = support::ChildProcess::startServer(
                [](uint16_t port) {
                    return std::vector<std::string>{"openssl", "s_server", "-accept",
                                                    "127.0.0.1:" + std::to_string(port), "-cert", "cert.pem",
                                                    "-key", "key.pem", "-WWW", "-quiet"};
                },
                m_port, dir);
        } catch (const std::exception& e) {
            m_failure = std::string("no openssl s_server peer: ") + e.what();
        }
    }

    support::TempDir m_dir;
    uint16_t m_port = 0;
    std::string m_failure;
    std::unique_ptr<support::ChildProcess> m_process;
};

// The peer, or null after skipping the benchmark with the reason.
Peer* peerOrSkip(benchmark::State& state)
{
    Peer& peer = Peer::get();
    if (peer.failure().empty())
        return &peer;
    state.SkipWithError(peer.failure().c_str());
    return nullptr;
}

// One connection through the stack; returns the plaintext bytes received.
// Raises when it does not connect.
size_t runConnection(boost::asio::io_context& io, const std::string& request, bool closeWhenConnected)
{
    size_t bytes = 0;
    bool connected = false;
    bool closed = false;
    auto* tls = SSLEngine::instance().createClientTransport(
        io, new bench::TlsSink(request, closeWhenConnected, &bytes, &connected, &closed), "bench.test");
    auto tcp = boost::make_shared<ASIO::Connection>(io, tls, "Connection");
    tcp->socket().connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), Peer::get().port()));
    tcp->onSocketConnected();
    io.restart();
    while (!closed && io.run_one() > 0) {
    }
    tcp.reset();
    io.restart();
    io.poll();
    if (!connected)
        throw std::runtime_error("TLS connection failed");
    return bytes;
}

void BM_TlsHandshake_Own(benchmark::State& state)
{
    Peer* peer = peerOrSkip(state);
    if (!peer)
        return;
    bench::OwnTrust trust(peer->certificate(), peer->dir());
    boost::asio::io_context io;
    try {
        for (auto _ : state)
            runConnection(io, std::string(), true);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlsHandshake_Own)->UseRealTime()->MinTime(3);

void BM_TlsHandshake_OpenSSL(benchmark::State& state)
{
    Peer* peer = peerOrSkip(state);
    if (!peer)
        return;
    double rate = 0;
    for (auto _ : state) {
        const std::string out =
            shell("openssl s_time -connect 127.0.0.1:" + std::to_string(peer->port()) + " -new -time 3");
        // "<n> connections in <s> real seconds, ..."
        const size_t at = out.rfind(" connections in ");
        if (at == std::string::npos) {
            state.SkipWithError("s_time printed no result");
            return;
        }
        const size_t start = out.rfind('\n', at) + 1;
        const double connections = atof(out.c_str() + start);
        const double seconds = atof(out.c_str() + at + 16);
        rate = seconds > 0 ? connections / seconds : 0;
        state.SetIterationTime(rate > 0 ? 1.0 / rate : 1.0);
    }
    state.SetItemsProcessed(state.iterations()); // one handshake per 1/rate seconds
}
BENCHMARK(BM_TlsHandshake_OpenSSL)->UseManualTime()->Iterations(1);

void BM_TlsBulk_Own(benchmark::State& state)
{
    Peer* peer = peerOrSkip(state);
    if (!peer)
        return;
    bench::OwnTrust trust(peer->certificate(), peer->dir());
    boost::asio::io_context io;
    size_t total = 0;
    try {
        for (auto _ : state) {
            const size_t bytes = runConnection(io, "GET /big.bin HTTP/1.0\r\n\r\n", false);
            if (bytes < kFileSize) {
                state.SkipWithError("short download");
                return;
            }
            total += bytes;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.SetBytesProcessed(int64_t(total));
}
BENCHMARK(BM_TlsBulk_Own)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One s_client download of path to /dev/null (a pipe to a byte counter would
// cost the baseline a copy our side does not make); seconds, or -1 when it
// failed.
double sClientSeconds(uint16_t port, const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string out = shell("printf \"GET /" + path + " HTTP/1.0\\r\\n\\r\\n\" | openssl s_client -quiet"
                                  " -connect 127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1; echo status=$?");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out.find("status=0") == std::string::npos ? -1 : seconds;
}

void BM_TlsBulk_OpenSSL(benchmark::State& state)
{
    Peer* peer = peerOrSkip(state);
    if (!peer)
        return;
    // The process start and handshake of s_client, measured on a tiny file,
    // are taken off each download so that the figure is the transfer alone.
    double overhead = 1e9;
    for (int i = 0; i < 3; ++i)
        overhead = std::min(overhead, sClientSeconds(peer->port(), "small.txt"));
    size_t total = 0;
    for (auto _ : state) {
        const double seconds = sClientSeconds(peer->port(), "big.bin");
        if (seconds < 0 || overhead < 0) {
            state.SkipWithError("s_client failed");
            return;
        }
        total += kFileSize;
        state.SetIterationTime(std::max(seconds - overhead, 1e-3));
    }
    state.SetBytesProcessed(int64_t(total));
    state.counters["overhead_ms"] = overhead * 1000;
}
BENCHMARK(BM_TlsBulk_OpenSSL)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
