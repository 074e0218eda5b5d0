#include "RobotProcess.h"

#include "support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef PELLQUIST_PATH
#error "PELLQUIST_PATH must name the built program"
#endif

namespace robottest {

RobotProcess::RobotProcess(const std::vector<std::string>& args, const std::string& workDir, Stdout output)
{
    ::signal(SIGPIPE, SIG_IGN); // a closed input pipe must not end the test
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> argv{PELLQUIST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(126);
        execv(raw[0], raw.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_input = in[1];
    if (output == Stdout::ReaderClosed) {
        close(out[0]);
        out[0] = -1;
    }
    m_reader = std::thread([this, o = out[0], e = err[0]] { collect(o, e); });
}

RobotProcess::~RobotProcess()
{
    if (m_status == -1 && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    closeInput();
    if (m_reader.joinable())
        m_reader.join();
}

bool RobotProcess::write(const std::string& bytes)
{
    size_t done = 0;
    while (m_input >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_input, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return m_input >= 0;
}

void RobotProcess::closeInput()
{
    if (m_input >= 0)
        close(m_input);
    m_input = -1;
}

void RobotProcess::signal(int signalNumber)
{
    kill(m_pid, signalNumber);
}

void RobotProcess::collect(int outFd, int errFd)
{
    // A negative descriptor (standard output not collected) is not polled.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = (outFd >= 0 ? 1 : 0) + (errFd >= 0 ? 1 : 0);
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            (i == 0 ? m_out : m_err).append(buffer, static_cast<size_t>(n));
        }
    }
}

bool RobotProcess::waitFor(const std::string& (RobotProcess::*which)() const, const std::string& text,
                           std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if ((this->*which)().find(text) != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool RobotProcess::waitForOut(const std::string& text, std::chrono::milliseconds limit) const
{
    return waitFor(&RobotProcess::outLocked, text, limit);
}

bool RobotProcess::waitForErr(const std::string& text, std::chrono::milliseconds limit) const
{
    return waitFor(&RobotProcess::errLocked, text, limit);
}

bool RobotProcess::endsWithin(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_status == -1) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int RobotProcess::wait(std::chrono::milliseconds limit)
{
    while (m_status == -1) {
        if (!endsWithin(limit)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_status = 0x7f00; // not a normal end
            closeInput();
            if (m_reader.joinable())
                m_reader.join();
            return -1;
        }
    }
    closeInput();
    if (m_reader.joinable())
        m_reader.join();
    if (WIFEXITED(m_status))
        return WEXITSTATUS(m_status);
    if (WIFSIGNALED(m_status))
        return 128 + WTERMSIG(m_status);
    return -1;
}

std::string RobotProcess::out() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_out;
}

std::string RobotProcess::err() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_err;
}

Outcome runRobot(const std::vector<std::string>& args, const std::string& input)
{
    RobotProcess robot(args);
    robot.write(input);
    robot.closeInput();
    const int code = robot.wait();
    return {code, robot.out(), robot.err()};
}

HttpAnswer httpGet(uint16_t port, const std::string& path, const std::string& options)
{
    const std::string out = support::runCommand("curl -s -i --max-time 5 " + options + " 'http://127.0.0.1:" +
                                                std::to_string(port) + path + "'");
    const size_t eol = out.find("\r\n");
    const size_t end = out.find("\r\n\r\n");
    if (eol == std::string::npos || end == std::string::npos)
        return {"no answer: " + out, {}, {}};
    HttpAnswer answer{out.substr(0, eol), {}, out.substr(end + 4)};
    const std::string headers = out.substr(eol, end - eol + 2);
    const std::string name = "\r\nContent-Type: ";
    if (const size_t at = headers.find(name); at != std::string::npos) {
        const size_t from = at + name.size();
        answer.contentType = headers.substr(from, headers.find("\r\n", from) - from);
    }
    return answer;
}

bool waitForHttp(uint16_t port, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (httpGet(port, "/version").status.rfind("HTTP/", 0) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& needle)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos)
            out.push_back(line);
    return out;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "pellquist-testXXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::file(const std::string& name, const std::string& content) const
{
    const std::string path = m_path + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

} // namespace robottest
