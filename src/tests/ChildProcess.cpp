/*
 * Starts a program with fork and exec over two pipes and exchanges whole lines with it. The
 * constructor keeps one end of each pipe: writeLine sends through m_in, and readLine collects from
 * m_out into m_pending, which carries bytes left over from one call to the next. The destructor
 * reaps the child, so it leaves no zombie.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace robotest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    // A peer that dies must fail the test, not kill it.
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
        throw std::runtime_error("pipe failed");
    // The pointers borrow argv's strings, which outlive the exec; execvp needs the null at the
    // end.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::close(toChild[0]);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ::close(fromChild[1]);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_in = toChild[1];
    m_out = fromChild[0];
}

ChildProcess::~ChildProcess()
{
    ::close(m_in);
    ::close(m_out);
    // 500 polls 10 ms apart give the child about 5 s.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

std::string ChildProcess::readLine(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered lines come first, even with a limit of zero. After reading "a\nb", this call
        // returns "a" and "b" waits for its line feed.
        const size_t eol = m_pending.find('\n');
        if (eol != std::string::npos) {
            std::string line = m_pending.substr(0, eol);
            m_pending.erase(0, eol + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return "<timeout>";
        pollfd p{m_out, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[65536];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n == 0)
            return "<eof>";
        if (n > 0)
            m_pending.append(buf, static_cast<size_t>(n));
    }
}

void ChildProcess::writeLine(const std::string& line)
{
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part: after 4 of 10 bytes, the next write starts at offset 4.
        const ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace robotest
