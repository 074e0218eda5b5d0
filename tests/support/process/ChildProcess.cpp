#include "support/ChildProcess.h"

#include "support/WaitUntil.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace support {

namespace {

// Runs in the child of a process that has other threads: only calls that
// are safe after fork (no allocation).
[[noreturn]] void execChild(char* const* args, const char* workDir, int input, int output)
{
    dup2(input, 0);
    dup2(output, 1);
    dup2(output, 2);
    if (workDir[0] != 0 && chdir(workDir) != 0)
        _exit(126);
    execvp(args[0], args);
    _exit(127);
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& workDir)
{
    // A peer that died must not take the test with it when we write to it.
    signal(SIGPIPE, SIG_IGN);
    char name[] = "/tmp/velmora-child-XXXXXX";
    const int output = mkostemp(name, O_CLOEXEC);
    if (output < 0)
        throw std::runtime_error("ChildProcess: mkstemp failed");
    m_outputFile = name;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        close(output);
        throw std::runtime_error("ChildProcess: pipe failed");
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0)
        execChild(args.data(), workDir.c_str(), pipeFds[0], output);
    close(pipeFds[0]);
    close(output);
    m_input = pipeFds[1];
    if (m_pid < 0) {
        closeInput();
        throw std::runtime_error("ChildProcess: fork failed");
    }
}

ChildProcess::~ChildProcess()
{
    stop();
    closeInput();
    unlink(m_outputFile.c_str());
}

std::string ChildProcess::output() const
{
    std::ifstream in(m_outputFile);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ChildProcess::waitForOutput(const std::string& text, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ChildProcess::write(const std::string& bytes)
{
    size_t done = 0;
    while (m_input >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_input, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return m_input >= 0;
}

void ChildProcess::closeInput()
{
    if (m_input >= 0)
        close(m_input);
    m_input = -1;
}

bool ChildProcess::waitExit(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pid > 0) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            m_pid = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int ChildProcess::stop()
{
    if (m_pid <= 0)
        return m_status;
    kill(m_pid, SIGTERM);
    if (!waitExit(1000)) {
        kill(m_pid, SIGKILL);
        waitExit(5000);
    }
    return m_status;
}

uint16_t ChildProcess::freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    if (port == 0)
        throw std::runtime_error("ChildProcess: no free port");
    return port;
}

bool ChildProcess::accepts(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

std::unique_ptr<ChildProcess> ChildProcess::startServer(
    const std::function<std::vector<std::string>(uint16_t port)>& argvFor, uint16_t& port, const std::string& workDir)
{
    std::string failure;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freePort();
        const std::vector<std::string> argv = argvFor(port);
        auto process = std::make_unique<ChildProcess>(argv, workDir);
        const bool up = waitUntil([&] { return process->waitExit(0) || accepts(port); });
        if (up && !process->waitExit(0))
            return process;
        process->stop();
        failure = argv.at(0) + " did not start on port " + std::to_string(port) + ": " + process->output();
    }
    throw std::runtime_error(failure);
}

} // namespace support
