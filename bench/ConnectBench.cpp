// From CONNECT to the Connected event: the built program logs in to the
// service stand-in over TLS on loopback, beside the bare TLS handshake (TCP
// connect and handshake with certificate check, OpenSSL alone) to the same
// server in the same run:
//   - Connect: 100 rounds in one process (the first a CONNECT, the others
//     RECONNECT, which also closes the previous session first); the figure
//     is the median round, against the median handshake;
//   - FirstConnect: the first CONNECT of 20 programs, each started afresh;
//     the figure is the 99th percentile, against the handshakes' 99th
//     percentile: a robot connects once and then only after faults, so its
//     first connection must cost what the others do.
// A program is ready (started, its loops running) before its first round,
// and for FirstConnect it has had a moment (kSettle) for the work it does
// just after start-up, as a robot told to connect some time after it
// started: start-up has a benchmark of its own (CommandBench). A program
// trusts the stand-in's CA through its own environment.
//
// Each round is timed from writing the command line to the program's
// standard input until its Connected line has been read from its standard
// output. Each benchmark reports its figure as the iteration time (manual
// time, one iteration), with the median and the 99th percentile (nearest
// rank) as counters in milliseconds.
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
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 100;
constexpr int kFirstConnects = 20;
constexpr int kWaitMs = 20000;
constexpr auto kSettle = std::chrono::milliseconds(200);

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// The stand-in with a "localhost" certificate of a throw-away CA, made once
// and shared by all the benchmarks here, so that they reach the same server.
// It has served one handshake before any benchmark uses it, so that its own
// first one falls on none of them.
struct Service
{
    support::TestCA ca;
    support::TestCA::Issued localhost = ca.issue("localhost", {.commonName = "localhost", .dnsNames = {"localhost"}});
    support::ServicePeer peer{{.certFile = localhost.chainFile, .keyFile = localhost.keyFile}};

    Service()
    {
        peer.command(R"({"cmd":"account","name":"bench","uid":1001,"token":"bench-token"})");
        handshakeRound(clientContext().get(), peer.port());
    }

    // A client context that trusts the CA alone.
    Context clientContext() const
    {
        Context context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_load_verify_locations(context.get(), ca.caFile().c_str(), nullptr) != 1)
            throw std::runtime_error("the CA file cannot be read");
        return context;
    }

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

enum class Figure { Median, P99 };

// Median and 99th percentile of the rounds as counters, and the chosen one
// as the iteration time.
void report(benchmark::State& state, std::vector<double> rounds, Figure figure)
{
    std::sort(rounds.begin(), rounds.end());
    const double median = rounds[rounds.size() / 2];
    const size_t rank = (rounds.size() * 99 + 99) / 100; // nearest rank, 1-based
    const double p99 = rounds[std::max<size_t>(rank, 1) - 1];
    state.SetIterationTime((figure == Figure::Median ? median : p99) / 1000.0);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["rounds"] = static_cast<double>(rounds.size());
}

#ifdef PELLQUIST_PATH
// The program reading commands from its standard input, trusting the
// stand-in's CA alone.
class Robot
{
public:
    explicit Robot(const Service& service)
        : m_process({PELLQUIST_PATH, "-q", "-"},
                    support::ChildProcess::Options{
                        .environment = {"SSL_CERT_FILE=" + service.ca.caFile(), "SSL_CERT_DIR=" + service.ca.dir()}}),
          m_target("wss://localhost:" + std::to_string(service.peer.port()) + "/chat bench bench-token\n")
    {
        // Its answer to a command: the loops run and the interpreter reads.
        m_process.write("send-alarm 0\n");
        awaitEvent("Alarm");
    }
    ~Robot()
    {
        m_process.write("quit\n");
        m_process.closeInput();
        m_process.wait(kWaitMs);
    }
    Robot(const Robot&) = delete;
    Robot& operator=(const Robot&) = delete;

    // One round: writes the command, reads events until the next Connected.
    double connect(bool first)
    {
        const auto start = Clock::now();
        m_process.write((first ? "connect " : "reconnect ") + m_target);
        awaitEvent("Connected");
        return msSince(start);
    }

private:
    void awaitEvent(const std::string& name)
    {
        for (;;) {
            const auto event = m_process.nextLine(kWaitMs);
            if (!event)
                throw std::runtime_error("no " + name + " event in time");
            if (event->find("\"Event\":\"" + name + "\"") != std::string::npos)
                return;
            if (event->find("\"Event\":\"Error\"") != std::string::npos)
                throw std::runtime_error("the program failed: " + *event);
        }
    }

    support::ChildProcess m_process;
    const std::string m_target;
};

void BM_Connect_Own(benchmark::State& state)
{
    Service* service = Service::get(state);
    if (!service)
        return;
    for (auto _ : state) {
        std::vector<double> rounds;
        try {
            Robot robot(*service);
            while (rounds.size() < kRounds)
                rounds.push_back(robot.connect(rounds.empty()));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        report(state, rounds, Figure::Median);
    }
    bench::goal(state, "TlsHandshake", 3.0);
}
BENCHMARK(BM_Connect_Own)->UseManualTime()->Iterations(1);

void BM_FirstConnect_Own(benchmark::State& state)
{
    Service* service = Service::get(state);
    if (!service)
        return;
    for (auto _ : state) {
        std::vector<double> rounds;
        try {
            while (rounds.size() < kFirstConnects) {
                Robot robot(*service);
                std::this_thread::sleep_for(kSettle);
                rounds.push_back(robot.connect(true));
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        report(state, rounds, Figure::P99);
    }
    bench::goal(state, "TlsHandshake", 3.0);
}
BENCHMARK(BM_FirstConnect_Own)->UseManualTime()->Iterations(1);
#endif

void handshakes(benchmark::State& state, Figure figure)
{
    Service* service = Service::get(state);
    if (!service)
        return;
    try {
        const Context context = service->clientContext();
        for (auto _ : state) {
            std::vector<double> rounds;
            while (rounds.size() < kRounds)
                rounds.push_back(handshakeRound(context.get(), service->peer.port()));
            report(state, rounds, figure);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_Connect_TlsHandshake(benchmark::State& state)
{
    handshakes(state, Figure::Median);
}
BENCHMARK(BM_Connect_TlsHandshake)->UseManualTime()->Iterations(1);

void BM_FirstConnect_TlsHandshake(benchmark::State& state)
{
    handshakes(state, Figure::P99);
}
BENCHMARK(BM_FirstConnect_TlsHandshake)->UseManualTime()->Iterations(1);

} // namespace
