// HTTP download speed: the streaming loader (ASIO::BaseHTTPLoader with a
// subclass that consumes every body range as it arrives, as a downloader
// does) against curl writing to /dev/null, both fetching the same file from
// the same nginx on loopback in the same run.
//
// Our side is timed from run() to the end of the load (connect, request,
// header and body); curl's side is curl's own total time of the transfer
// (its process start left out). Bytes per second are the file's size over
// that time. The loader runs with the read-buffer growth step its users pass
// (4096) and with a larger one.
//
// nginx, its configuration and the file live in a temp folder made at the
// first benchmark and removed at exit.
#include "ASIO/BaseHTTPLoader.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kFileSize = 256u << 20;

// nginx serving big.bin from a temp prefix, one process, no privilege change.
class Nginx
{
public:
    static Nginx& get()
    {
        static Nginx nginx;
        return nginx;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/big.bin"; }
    // Why the server is missing (empty when it runs).
    const std::string& failure() const { return m_failure; }

private:
    Nginx()
    {
        const std::string& dir = m_dir.path();
        support::runShell("mkdir -p " + dir + "/www " + dir + "/tmp && head -c " + std::to_string(kFileSize) +
                              " /dev/urandom > " + dir + "/www/big.bin",
                          nullptr, 120);
        try {
            m_process = support::ChildProcess::startServer(
                [&](uint16_t port) {
                    m_dir.write("nginx.conf", config(port));
                    return std::vector<std::string>{"nginx", "-p", dir, "-c", dir + "/nginx.conf", "-e",
                                                    dir + "/error.log"};
                },
                m_port);
        } catch (const std::exception& e) {
            m_failure = std::string("no nginx peer: ") + e.what();
        }
    }

    std::string config(uint16_t port) const
    {
        const std::string& dir = m_dir.path();
        std::ostringstream c;
        c << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\n"
          << "error_log " << dir << "/error.log warn;\nevents { worker_connections 64; }\n"
          << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
          << "  client_body_temp_path " << dir << "/tmp;\n  proxy_temp_path " << dir << "/tmp;\n"
          << "  fastcgi_temp_path " << dir << "/tmp;\n  uwsgi_temp_path " << dir << "/tmp;\n"
          << "  scgi_temp_path " << dir << "/tmp;\n"
          << "  server { listen 127.0.0.1:" << port << "; root " << dir << "/www; }\n}\n";
        return c.str();
    }

    support::TempDir m_dir;
    uint16_t m_port = 0;
    std::string m_failure;
    std::unique_ptr<support::ChildProcess> m_process;
};

// The server's address, or empty after skipping the benchmark with the
// reason.
std::string urlOrSkip(benchmark::State& state)
{
    const Nginx& nginx = Nginx::get();
    if (nginx.failure().empty())
        return nginx.url();
    state.SkipWithError(nginx.failure().c_str());
    return {};
}

// Consumes the body as it arrives and counts it.
class Download : public ASIO::BaseHTTPLoader
{
public:
    Download(boost::asio::io_context& io, uint32_t growthStep) : BaseHTTPLoader(io, growthStep)
    {
        m_streamBody = true;
        m_traceBodyReads = false;
    }
    uint64_t bytes = 0;

protected:
    void onProgress(uint32_t count) override
    {
        bytes += count;
        benchmark::DoNotOptimize(m_readBuffer.data()[0]);
        m_readBuffer.lshift(count);
    }
    void onStateChanged() override {}
};

void BM_HttpDownload_Own(benchmark::State& state)
{
    const std::string url = urlOrSkip(state);
    if (url.empty())
        return;
    const auto growthStep = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        boost::asio::io_context io;
        RefObj::Ptr<Download> download(new Download(io, growthStep));
        download->setURL(url);
        download->run();
        io.run(); // returns when the load has ended and its connection is gone
        if (download->state() != ASIO::BaseHTTPLoader::FINISHED || download->bytes != kFileSize) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_HttpDownload_Own)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpDownload_Curl(benchmark::State& state)
{
    const std::string url = urlOrSkip(state);
    if (url.empty())
        return;
    for (auto _ : state) {
        std::string text;
        support::runShell("curl -s -o /dev/null -w \"%{time_total} %{size_download}\" " + url, &text, 120);
        std::istringstream out(text);
        double seconds = 0;
        uint64_t size = 0;
        out >> seconds >> size;
        if (size != kFileSize || seconds <= 0) {
            state.SkipWithError("curl failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_HttpDownload_Curl)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
