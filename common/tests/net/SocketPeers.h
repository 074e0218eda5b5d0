#pragma once
// Plain-socket peers for the connection tests, on loopback of either family
// and on ports the system picks: a listener, a port that refuses, and a
// listener whose backlog is full so that a connect to it neither succeeds
// nor fails.

#include "support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace NetTest {

// A socket descriptor closed with its owner.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

inline bool ipv6Loopback()
{
    Fd fd(::socket(AF_INET6, SOCK_STREAM, 0));
    if (!fd.valid())
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A TCP socket bound to the loopback address of the family ("127.0.0.1" or
// "::1"), port chosen by the system; listening with the given backlog, or
// only bound (a port that refuses every connect) when backlog < 0.
class LoopbackSocket
{
public:
    explicit LoopbackSocket(const char* address, int backlog, uint16_t port = 0)
    {
        const bool v6 = std::strchr(address, ':') != nullptr;
        m_fd = Fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
        EXPECT_TRUE(m_fd.valid());
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            ::inet_pton(AF_INET6, address, &a->sin6_addr);
            length = sizeof *a;
            const int one = 1;
            ::setsockopt(m_fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            ::inet_pton(AF_INET, address, &a->sin_addr);
            length = sizeof *a;
        }
        m_bound = ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&storage), length) == 0;
        if (m_bound && backlog >= 0) {
            EXPECT_EQ(::listen(m_fd.get(), backlog), 0);
        }
        length = sizeof storage;
        ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&storage), &length);
        m_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
        ::fcntl(m_fd.get(), F_SETFL, O_NONBLOCK);
    }

    bool bound() const { return m_bound; }
    uint16_t port() const { return m_port; }
    int fd() const { return m_fd.get(); }

    // A connection taken from the backlog; null when none came within limit.
    std::unique_ptr<support::PeerSocket> accept(std::chrono::milliseconds limit = support::kPatience)
    {
        pollfd p{m_fd.get(), POLLIN, 0};
        if (::poll(&p, 1, int(limit.count())) <= 0)
            return nullptr;
        const int fd = ::accept(m_fd.get(), nullptr, nullptr);
        return fd < 0 ? nullptr : std::make_unique<support::PeerSocket>(fd);
    }

private:
    Fd m_fd;
    uint16_t m_port = 0;
    bool m_bound = false;
};

// Starts a non-blocking connect to 127.0.0.1:port.
inline Fd startConnect(uint16_t port)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// A listener on 127.0.0.1 with backlog 0 that never accepts, its queue
// filled by plain connects: the kernel drops further SYNs, so a connect to
// it stays pending until the caller gives up. ready() is false when the
// queue could not be shown full.
class HangingListener
{
public:
    HangingListener() : m_socket("127.0.0.1", 0)
    {
        // A loopback connect completes at once while the queue has room; the
        // first one that is still pending after a while shows it full.
        for (int i = 0; i < 16 && !m_ready; ++i) {
            Fd filler = startConnect(m_socket.port());
            pollfd p{filler.get(), POLLOUT, 0};
            m_ready = ::poll(&p, 1, 1000) == 0;
            m_fillers.push_back(std::move(filler));
        }
    }
    bool ready() const { return m_ready; }
    uint16_t port() const { return m_socket.port(); }

private:
    LoopbackSocket m_socket;
    std::vector<Fd> m_fillers;
    bool m_ready = false;
};

} // namespace NetTest
