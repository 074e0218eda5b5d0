/*
 * Starts a program with pipes on its standard streams and gathers what it writes while the caller
 * feeds, signals and waits for it. The constructor forks and starts a reader thread, which runs
 * collect and appends to strings guarded by m_mutex; the waiting methods sleep on m_changed until
 * their text has come or the output has ended. waitExit reaps the process and then joins the
 * reader, so what the reader gathered is complete once it returns true. wait and stop build on it,
 * and startServer adds the choice of a port and a check that the server answers there.
 */
#include "support/ChildProcess.h"

#include "support/LoopbackPeer.h"
#include "support/WaitUntil.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

namespace {

// The descriptors the child starts with; errors is -1 when it keeps the
// caller's standard error.
struct ChildFds
{
    // The child's ends of the pipes. With merged errors, output and errors are the same
    // descriptor.
    int input;
    int output;
    int errors;
};

// Runs in the child of a process that has other threads: only calls that
// are safe after fork (no allocation).
[[noreturn]] void execChild(char* const* args, char* const* environment, const char* workDir, ChildFds fds,
                            bool defaultSignals)
{
    // The copies made by dup2 lack the close-on-exec flag of the pipe ends, so the new program
    // keeps only the copies.
    dup2(fds.input, 0);
    dup2(fds.output, 1);
    if (fds.errors >= 0)
        dup2(fds.errors, 2);
    // Blocked and ignored signals outlive exec. The constructor ignores SIGPIPE in the caller, so
    // without this the child would start with it ignored, along with the signal mask of the
    // forking thread.
    if (defaultSignals) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
    }
    // An empty workDir stays in the caller's directory. _exit skips the exit handlers and stream
    // buffers that the child shares as copies with the caller.
    if (workDir[0] != 0 && chdir(workDir) != 0)
        _exit(126);
    // Both calls look the program up in the caller's PATH, also when the child gets another
    // environment.
    if (environment != nullptr)
        execvpe(args[0], args, environment);
    else
        execvp(args[0], args);
    // Reached only when exec failed. The caller sees it as exit code 127 from wait, and a failed
    // chdir as 126.
    _exit(127);
}

// The caller's environment with the entries ("NAME=value") added, each
// replacing a variable of the same name; the strings stay in storage.
std::vector<char*> mergedEnvironment(const std::vector<std::string>& entries, std::vector<std::string>& storage)
{
    // "PATH=/bin" gives "PATH"; an entry without '=' is its own name, as find then gives npos.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const bool replaced = std::any_of(entries.begin(), entries.end(),
                                          [&](const std::string& e) { return nameOf(e) == nameOf(entry); });
        if (!replaced)
            storage.push_back(entry);
    }
    // The pointers are taken only after the last insertion, since a growing vector moves its
    // strings and would leave earlier pointers dangling.
    storage.insert(storage.end(), entries.begin(), entries.end());
    std::vector<char*> pointers;
    for (std::string& entry : storage)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Sets the descriptor to -1, so closing it twice does nothing and cannot hit a number that was
// given out again.
void closeFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& workDir)
    : ChildProcess(argv, Options{.workDir = workDir})
{
}

// Makes the pipes, forks and hands the reading ends to the reader thread. It throws when a pipe or
// the fork fails, with the pipe ends closed again. Ignoring SIGPIPE holds for the whole calling
// process and is not undone.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options)
{
    // A peer that died must not take the caller with it when it writes to it.
    ::signal(SIGPIPE, SIG_IGN);
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    const bool apart = options.errors == Errors::Apart;
    // Close-on-exec keeps these ends out of other programs started meanwhile; one that held a
    // write end would delay the end of file. A pipe that was not made keeps its -1, which the
    // cleanup skips.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || (apart && pipe2(errors, O_CLOEXEC) != 0)) {
        for (int* fds : {input, output, errors}) {
            closeFd(fds[0]);
            closeFd(fds[1]);
        }
        throw std::runtime_error("ChildProcess: pipe failed");
    }
    // With the reading end gone before the fork, the child's first write already meets a broken
    // pipe. The reader then gets -1 for the output.
    if (options.closedOutput)
        closeFd(output[0]);
    m_outputHeld = options.heldOutput;
    // Everything the child needs is made before the fork.
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the fork; exec does not write to
    // them.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environmentStorage;
    std::vector<char*> environment;
    if (!options.environment.empty())
        environment = mergedEnvironment(options.environment, environmentStorage);
    // Merged errors share the output's pipe and land in m_output in the order written; separate
    // ones get their own pipe.
    const ChildFds childFds{input[0], output[1],
                            options.errors == Errors::Merged ? output[1] : apart ? errors[1] : -1};
    m_pid = fork();
    if (m_pid == 0)
        execChild(args.data(), environment.empty() ? nullptr : environment.data(), options.workDir.c_str(), childFds,
                  options.defaultSignals);
    // The caller must drop the child's ends: while it held a write end itself, the reader would
    // never see end of file.
    closeFd(input[0]);
    closeFd(output[1]);
    closeFd(errors[1]);
    m_input = input[1];
    if (m_pid < 0) {
        closeInput();
        closeFd(output[0]);
        closeFd(errors[0]);
        throw std::runtime_error("ChildProcess: fork failed");
    }
    // The thread gets its own copy of the pid because waitExit sets m_pid to -1. It owns both
    // reading ends and closes them.
    m_reader = std::thread(
        [this, pid = m_pid, outputFd = output[0], errorsFd = errors[0]] { collect(pid, outputFd, errorsFd); });
}

ChildProcess::~ChildProcess()
{
    // The process is stopped first, since the reader gives up on a pipe that something else holds
    // open only when the process is gone. The thread must be joined before its member is
    // destroyed.
    stop();
    closeInput();
    finishReading();
}

namespace {

// Whether the child has ended (or is reaped already), without reaping it:
// the caller's waitExit still gets its status.
bool childEnded(int pid)
{
    siginfo_t info{};
    // With WNOHANG, a child still running also gives 0 but leaves si_pid at 0, hence the
    // comparison below.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == pid;
}

} // namespace

void ChildProcess::collect(int pid, int outputFd, int errorsFd)
{
    // The entry for errors keeps its own descriptor across rounds, while the one for output is set
    // anew each round from outputFd, as it is masked while held.
    pollfd fds[2] = {{outputFd, POLLIN, 0}, {errorsFd, POLLIN, 0}};
    char buffer[65536];
    while (outputFd >= 0 || fds[1].fd >= 0) {
        // A held output is left out of the poll (a negative descriptor).
        fds[0].fd = m_outputHeld ? -1 : outputFd;
        // The 50 ms limit lets the loop notice a released output or an ended process even when no
        // data comes.
        const int ready = poll(fds, 2, 50);
        // Something the process started may keep the pipes open: once the
        // process has ended, idle pipes count as ended, so that waits for
        // its output end with it.
        if (ready == 0 && (m_reaped || childEnded(pid)))
            break;
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; ready > 0 && i < 2; ++i) {
            // Any event leads to a read, also a hang-up without data, which read then reports as
            // 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                closeFd(i == 0 ? outputFd : fds[i].fd);
                continue;
            }
            // The lock covers only the append, not the poll or the read, so callers are not held
            // up by a quiet child.
            std::lock_guard<std::mutex> lock(m_mutex);
            (i == 0 ? m_output : m_errors).append(buffer, static_cast<size_t>(n));
            m_changed.notify_all();
        }
    }
    // An output still held when the process is gone: what it left in the
    // pipe is taken now.
    if (outputFd >= 0) {
        ::fcntl(outputFd, F_SETFL, ::fcntl(outputFd, F_GETFL) | O_NONBLOCK);
        // The descriptor no longer blocks, so this ends with EAGAIN when something else still
        // holds the write end, and with 0 at end of file.
        for (ssize_t n; (n = read(outputFd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (n > 0)
                m_output.append(buffer, static_cast<size_t>(n));
        }
    }
    closeFd(outputFd);
    closeFd(fds[1].fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set after the last append and under the lock, so a waiter that sees it has the whole text.
    m_outputEnded = true;
    m_changed.notify_all();
}

// Tells the reader that the process is reaped, so it ends at its next idle poll, and waits for it.
// It may be called again, as a joined thread is no longer joinable.
void ChildProcess::finishReading()
{
    m_reaped = true;
    if (m_reader.joinable())
        m_reader.join();
}

std::string ChildProcess::output() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

std::string ChildProcess::errors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

bool ChildProcess::waitForText(const std::string ChildProcess::*which, const std::string& text, int timeoutMs) const
{
    // A process whose output has ended writes no more: the wait ends with
    // it, so that one that died fails the wait at once instead of after the
    // whole patience.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return (this->*which).find(text) != std::string::npos || m_outputEnded; });
    // Searched again because the wait also ends on a timeout or with the output. The search covers
    // the whole text, so something written long ago matches too.
    return (this->*which).find(text) != std::string::npos;
}

// Waits for text past offset and returns all of it, or an empty string if none came. With "abcdef"
// and offset 4 it gives "ef".
std::string ChildProcess::outputFrom(size_t offset, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_output.size() > offset || m_outputEnded; });
    return offset < m_output.size() ? m_output.substr(offset) : std::string();
}

bool ChildProcess::waitForOutput(const std::string& text, int timeoutMs) const
{
    return waitForText(&ChildProcess::m_output, text, timeoutMs);
}

bool ChildProcess::waitForErrors(const std::string& text, int timeoutMs) const
{
    return waitForText(&ChildProcess::m_errors, text, timeoutMs);
}

// Hands out complete lines one by one by moving m_lineStart; m_output itself keeps them. With
// "a\nbc" the first call gives "a" and sets m_lineStart to 2; the next waits for a newline and
// gives nothing if the output ends first, so an unfinished last line is not returned.
std::optional<std::string> ChildProcess::nextLine(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t end = std::string::npos;
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        end = m_output.find('\n', m_lineStart);
        return end != std::string::npos || m_outputEnded;
    });
    if (end == std::string::npos)
        return std::nullopt;
    std::string line = m_output.substr(m_lineStart, end - m_lineStart);
    m_lineStart = end + 1;
    return line;
}

bool ChildProcess::outputEnded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputEnded;
}

void ChildProcess::releaseOutput()
{
    m_outputHeld = false;
}

// Writes everything, across short writes, and blocks while the pipe is full. It returns false when
// the input is closed or the child no longer reads, which shows as an error because SIGPIPE is
// ignored.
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
    closeFd(m_input);
}

void ChildProcess::signal(int number)
{
    // The guard matters: after reaping, m_pid is -1, and kill with -1 would signal every process
    // the caller may signal.
    if (m_pid > 0)
        kill(m_pid, number);
}

// Polls for the end of the process; a limit of 0 checks once. It also returns true when the
// process was reaped earlier.
bool ChildProcess::waitExit(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pid > 0) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            // A reaped pid can be given to another process, so it is forgotten at once.
            m_pid = -1;
            finishReading();
            return true;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Returns the exit code, or 128 plus the signal's number, so 143 for SIGTERM (15). A process that
// outlasts the limit is killed and gives -1.
int ChildProcess::wait(int timeoutMs)
{
    const bool ended = waitExit(timeoutMs);
    if (!ended) {
        kill(m_pid, SIGKILL);
        waitExit(5000);
    }
    closeInput();
    if (!ended)
        return -1;
    if (WIFEXITED(m_status))
        return WEXITSTATUS(m_status);
    if (WIFSIGNALED(m_status))
        return 128 + WTERMSIG(m_status);
    return -1;
}

// Asks with SIGTERM, then kills after a second. Unlike wait, it returns the raw wait status: exit
// code 3 comes back as 768 on Linux.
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

// The temporary listener closes at the end of the statement, so the port is free but not reserved.
// startServer tries again for that reason.
uint16_t ChildProcess::freePort()
{
    return LoopbackListener().port();
}

// The connection is closed at once; the server sees it as a client that sent nothing.
bool ChildProcess::accepts(uint16_t port)
{
    return connectLoopback(port) != nullptr;
}

// Makes up to five attempts, each on a new port, and throws the last failure with the program's
// output. port holds the port of the last attempt.
std::unique_ptr<ChildProcess> ChildProcess::startServer(
    const std::function<std::vector<std::string>(uint16_t port)>& argvFor, uint16_t& port, const std::string& workDir)
{
    std::string failure;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freePort();
        const std::vector<std::string> argv = argvFor(port);
        auto process = std::make_unique<ChildProcess>(argv, workDir);
        const bool up = waitUntil([&] { return process->waitExit(0) || accepts(port); });
        // Checked again because another process may have taken the port: it would accept the
        // connection while this one has already ended.
        if (up && !process->waitExit(0))
            return process;
        process->stop();
        failure = argv.at(0) + " did not start on port " + std::to_string(port) + ": " + process->output();
    }
    throw std::runtime_error(failure);
}

} // namespace support
