// From CONNECT to the Connected event: the built program logs in to the
// service stand-in over TLS on loopback, 100 rounds in one process (the
// first a CONNECT, the others RECONNECT, which also closes the previous
// session first), beside the bare TLS handshake (TCP connect and handshake
// with certificate check, OpenSSL alone) to the same server in the same run.
//
// Each round is timed from writing the command line to the program's
// standard input until its Connected line has been read from its standard
// output. Both benchmarks report their median round as the iteration time
// (manual time, one iteration), with the median and the 99th percentile as
// counters in milliseconds.
//
// Counters: median_ms, p99_ms, rounds.
#include "Table.h"
#include "support/ChildProcess.h"
#include "support/ServicePeer.h"
#include "support/TestCA.h"

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 100;
constexpr int kWaitMs = 20000;

// The stand-in with a "localhost" certificate of a throw-away CA, made once
// and shared by both benchmarks, so that both reach the same server.
struct Service
{
    support::TestCA ca;
    support::TestCA::Issued localhost = ca.issue("localhost", {.commonName = "localhost", .dnsNames = {"localhost"}});
    support::ServicePeer peer{{.certFile = localhost.chainFile, .keyFile = localhost.keyFile}};

    Service() { peer.command(R"({"cmd":"account","name":"bench","uid":1001,"token":"bench-token"})"); }

    static Service* get(benchmark::State& state)
    {
        try {
            static Service service;
            return &service;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return nullptr;
        }
    }
};

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median and 99th percentile of the rounds, as counters and the iteration
// time.
void report(benchmark::State& state, std::vector<double> rounds)
{
    std::sort(rounds.begin(), rounds.end());
    const double median = rounds[rounds.size() / 2];
    const double p99 = rounds[std::min(rounds.size() - 1, rounds.size() * 99 / 100)];
    state.SetIterationTime(median / 1000.0);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["rounds"] = static_cast<double>(rounds.size());
}

#ifdef PELLQUIST_PATH
// One round: writes the line, reads events until the next Connected.
double connectRound(support::ChildProcess& robot, const std::string& line)
{
    const auto start = Clock::now();
    robot.write(line);
    for (;;) {
        const auto event = robot.nextLine(kWaitMs);
        if (!event)
            throw std::runtime_error("no Connected event in time");
        if (event->find("\"Event\":\"Connected\"") != std::string::npos)
            return msSince(start);
        if (event->find("\"Event\":\"Error\"") != std::string::npos)
            throw std::runtime_error("the login failed: " + *event);
    }
}

void BM_Connect_Own(benchmark::State& state)
{
    Service* service = Service::get(state);
    if (!service)
        return;
    setenv("SSL_CERT_FILE", service->ca.caFile().c_str(), 1);
    const std::string target = "wss://localhost:" + std::to_string(service->peer.port()) + "/chat bench bench-token\n";
    std::vector<double> rounds;
    for (auto _ : state) {
        support::ChildProcess robot({PELLQUIST_PATH, "-q", "-"});
        try {
            rounds.push_back(connectRound(robot, "connect " + target));
            while (rounds.size() < kRounds)
                rounds.push_back(connectRound(robot, "reconnect " + target));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        robot.write("quit\n");
        robot.closeInput();
        robot.wait(kWaitMs);
        report(state, rounds);
    }
    bench::goal(state, "TlsHandshake", 3.0);
}
BENCHMARK(BM_Connect_Own)->UseManualTime()->Iterations(1);
#endif

// TCP connect and TLS handshake with the certificate checked; the
// connection is closed after each round.
double handshakeRound(SSL_CTX* context, uint16_t port)
{
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("connect failed");
    }
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    const bool done = SSL_connect(ssl) == 1;
    const double ms = msSince(start);
    SSL_free(ssl);
    ::close(fd);
    if (!done)
        throw std::runtime_error("TLS handshake failed");
    return ms;
}

void BM_Connect_TlsHandshake(benchmark::State& state)
{
    Service* service = Service::get(state);
    if (!service)
        return;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context.get(), service->ca.caFile().c_str(), nullptr) != 1) {
        state.SkipWithError("the CA file cannot be read");
        return;
    }
    for (auto _ : state) {
        std::vector<double> rounds;
        try {
            while (rounds.size() < kRounds)
                rounds.push_back(handshakeRound(context.get(), service->peer.port()));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        report(state, rounds);
    }
}
BENCHMARK(BM_Connect_TlsHandshake)->UseManualTime()->Iterations(1);

} // namespace
