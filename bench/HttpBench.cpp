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

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t kFileSize = 256u << 20;

std::string shell(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(("timeout 120 sh -c '" + command + "' 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return out;
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    pclose(pipe);
    return out;
}

bool canConnect(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

uint16_t freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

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

    ~Nginx()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        shell("rm -rf " + m_dir);
    }

private:
    Nginx()
    {
        char pattern[] = "/tmp/velmora-httpbench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        m_port = freePort();
        shell("mkdir -p " + m_dir + "/www " + m_dir + "/tmp && head -c " + std::to_string(kFileSize) +
              " /dev/urandom > " + m_dir + "/www/big.bin");
        std::ofstream(m_dir + "/nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << m_dir << "/nginx.pid;\n"
            << "error_log " << m_dir << "/error.log warn;\nevents { worker_connections 64; }\n"
            << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
            << "  client_body_temp_path " << m_dir << "/tmp;\n  proxy_temp_path " << m_dir << "/tmp;\n"
            << "  fastcgi_temp_path " << m_dir << "/tmp;\n  uwsgi_temp_path " << m_dir << "/tmp;\n"
            << "  scgi_temp_path " << m_dir << "/tmp;\n"
            << "  server { listen 127.0.0.1:" << m_port << "; root " << m_dir << "/www; }\n}\n";
        m_pid = fork();
        if (m_pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("nginx", "nginx", "-p", m_dir.c_str(), "-c", (m_dir + "/nginx.conf").c_str(), "-e",
                   (m_dir + "/error.log").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !canConnect(m_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::string m_dir;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
};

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

void BM_HttpDownload_Loader(benchmark::State& state)
{
    const std::string url = Nginx::get().url();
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
BENCHMARK(BM_HttpDownload_Loader)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpDownload_Curl(benchmark::State& state)
{
    const std::string url = Nginx::get().url();
    for (auto _ : state) {
        std::istringstream out(shell("curl -s -o /dev/null -w \"%{time_total} %{size_download}\" " + url));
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
