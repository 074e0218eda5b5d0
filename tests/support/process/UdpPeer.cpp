/*
 * UDP endpoints on the loopback address. UdpPeer owns one bound socket for sending and for
 * receiving with a time limit. UdpEcho runs a thread that returns datagrams to their sender
 * through such a socket, from construction until its destructor stops and joins it.
 */
#include "support/UdpPeer.h"
#include "support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace support {

UdpPeer::UdpPeer() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    // Binding to port 0 lets the kernel pick a free port; getsockname then reads back which one it
    // was.
    sockaddr_in a = loopbackAddress(0);
    socklen_t len = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        if (m_fd >= 0)
            ::close(m_fd);
        throw std::runtime_error("UdpPeer: cannot bind a UDP socket on 127.0.0.1");
    }
    m_port = ntohs(a.sin_port);
}

UdpPeer::~UdpPeer()
{
    ::close(m_fd);
}

bool UdpPeer::sendTo(uint16_t port, const std::string& bytes) const
{
    const sockaddr_in a = loopbackAddress(port);
    return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> UdpPeer::receive(std::chrono::milliseconds limit) const
{
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1)
        return std::nullopt;
    // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut. An empty
    // datagram gives an empty string, not nullopt.
    char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

UdpEcho::UdpEcho()
    : m_thread([this] {
          char buffer[2048];
          while (!m_stop.load()) {
              pollfd p{m_peer.fd(), POLLIN, 0};
              // The short wait bounds how long the thread takes to notice m_stop when no traffic
              // comes.
              if (::poll(&p, 1, 50) != 1)
                  continue;
              sockaddr_in from{};
              socklen_t len = sizeof from;
              const ssize_t n =
                  ::recvfrom(m_peer.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
              if (n > 0 &&
                  ::sendto(m_peer.fd(), buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len) ==
                      n)
                  m_echoed.fetch_add(1);
          }
      })
{
}

bool UdpEcho::runOn(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) {
        // Numbers outside the set's range are ignored; if none is left, the result is false and
        // the thread's affinity stays as it was.
        if (cpu >= 0 && cpu < CPU_SETSIZE)
            CPU_SET(cpu, &set);
    }
    return CPU_COUNT(&set) > 0 && ::pthread_setaffinity_np(m_thread.native_handle(), sizeof set, &set) == 0;
}

UdpEcho::~UdpEcho()
{
    m_stop.store(true);
    m_thread.join();
}

} // namespace support
