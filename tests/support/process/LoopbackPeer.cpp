#include "support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace support {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for events on fd until the deadline; true when they came.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // Rounds down to whole milliseconds, so a remainder of 0.4 ms counts as expired. The check
        // below also keeps a negative number from poll, which would wait without limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

enum class Received { Data, Timeout, End };

// Waits until the deadline for input and appends what one read gives, at
// most want bytes: Data, Timeout, or End (end of file, or a reset: the
// other end is gone).
Received receiveSome(int fd, std::string& out, size_t want, Clock::time_point deadline)
{
    char chunk[65536];
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline))
            return Received::Timeout;
        // Never blocks: poll can report input that is gone by the time of the read, and EAGAIN
        // then leads back to the wait.
        const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, want), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            return Received::End;
        out.append(chunk, static_cast<size_t>(got));
        return Received::Data;
    }
}

} // namespace

sockaddr_in loopbackAddress(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

PeerSocket::~PeerSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Returns false on timeout or a broken connection, when part of the bytes may have gone out
// already. MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
bool PeerSocket::sendAll(const std::string& bytes, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    size_t done = 0;
    while (done < bytes.size()) {
        if (!waitFor(m_fd, POLLOUT, deadline))
            return false;
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Asks only for what is still missing, so later bytes stay in the socket. For 100000 bytes the
// first read takes at most 65536. A shorter result means the time ran out or the other end is
// gone.
std::string PeerSocket::recvExactly(size_t n, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    std::string out;
    while (out.size() < n && receiveSome(m_fd, out, n - out.size(), deadline) == Received::Data) {
    }
    return out;
}

// eof, if given, tells an ended connection (true) from an expired limit (false); the text read so
// far is returned either way.
std::string PeerSocket::recvUntilClosed(bool* eof, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    std::string out;
    Received last = Received::Data;
    while (last == Received::Data)
        last = receiveSome(m_fd, out, SIZE_MAX, deadline);
    if (eof)
        *eof = last == Received::End;
    return out;
}

// Gathers input for the whole span, and returns earlier only when the connection ends.
std::string PeerSocket::recvFor(std::chrono::milliseconds span)
{
    const auto deadline = Clock::now() + span;
    std::string out;
    while (receiveSome(m_fd, out, SIZE_MAX, deadline) == Received::Data) {
    }
    return out;
}

void PeerSocket::shutdownWrite()
{
    ::shutdown(m_fd, SHUT_WR);
}

void PeerSocket::resetAndClose()
{
    // Lingering for zero seconds makes close drop unsent data and send a reset instead of an
    // orderly end.
    linger l{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(m_fd);
    // Keeps the destructor from closing the number a second time.
    m_fd = -1;
}

void PeerSocket::setRecvBuf(int bytes)
{
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

uint16_t PeerSocket::localPort() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

uint16_t PeerSocket::remotePort() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

LoopbackListener::LoopbackListener()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    sockaddr_in a = loopbackAddress(0);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0) {
        if (m_fd >= 0)
            ::close(m_fd); // the destructor does not run for a throwing constructor
        throw std::runtime_error("loopback listener: cannot listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Gives null when no connection came within the limit or accepting it failed; otherwise the caller
// owns the socket.
std::unique_ptr<PeerSocket> LoopbackListener::accept(std::chrono::milliseconds limit)
{
    if (!waitFor(m_fd, POLLIN, Clock::now() + limit))
        return nullptr;
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? nullptr : std::make_unique<PeerSocket>(fd);
}

// Gives null when no connection could be made, so that callers can use it to probe a port.
std::unique_ptr<PeerSocket> connectLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopbackAddress(port);
    if (fd < 0)
        return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PeerSocket>(fd);
}

} // namespace support
