#pragma once
// Plain POSIX UDP peers on 127.0.0.1 for media tests and benchmarks, written
// without the code under test.
//
//   support::UdpPeer peer;                       // port chosen by the system
//   stream->setRemote("127.0.0.1", peer.port());
//   std::optional<std::string> packet = peer.receive(std::chrono::seconds(5));
//   peer.sendTo(stream->localPort(), bytes);
//
//   support::UdpEcho echo;                       // a thread that sends every
//                                                // datagram back to its sender
//   echo.runOn({2, 3});                          // on those CPUs only, like a
//                                                // peer on another machine
//
// Thread: UdpPeer one thread at a time; UdpEcho runs its own thread until it
// goes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace support {

class UdpPeer
{
public:
    // Raises std::runtime_error when no socket can be bound.
    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t port() const { return m_port; }
    int fd() const { return m_fd; }
    // One datagram to 127.0.0.1:port; false when it was not sent whole.
    bool sendTo(uint16_t port, const std::string& bytes) const;
    // The next datagram, or nothing when none came within limit.
    std::optional<std::string> receive(std::chrono::milliseconds limit) const;

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class UdpEcho
{
public:
    UdpEcho();
    ~UdpEcho();
    UdpEcho(const UdpEcho&) = delete;
    UdpEcho& operator=(const UdpEcho&) = delete;

    uint16_t port() const { return m_peer.port(); }
    uint64_t echoed() const { return m_echoed.load(); }
    // Moves the echo's thread to these CPUs; false (and no change) when the
    // list is empty or the system refuses it.
    bool runOn(const std::vector<int>& cpus);

private:
    UdpPeer m_peer;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_echoed{0};
    std::thread m_thread;
};

} // namespace support
