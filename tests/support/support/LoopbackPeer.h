#pragma once
// A plain POSIX socket peer on 127.0.0.1 for network tests: the far end of
// the stream under test, written without the code under test.
//
//   support::LoopbackListener listener;           // port chosen by the system
//   ... connect the stream to listener.port() ...
//   auto peer = listener.accept();
//   peer->sendAll("hello");
//   EXPECT_EQ(peer->recvExactly(5), "hello");
//
// Every blocking call has a deadline (support::kPatience by default), so
// a broken stream fails the test instead of hanging it.
//
// Thread: one thread at a time (usually the test thread).

#include "support/WaitUntil.h"

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace support {

// 127.0.0.1 at port (0: the system picks), for bind, connect and sendto.
sockaddr_in loopbackAddress(uint16_t port);

// A connected socket.
class PeerSocket
{
public:
    explicit PeerSocket(int fd) : m_fd(fd) {}
    ~PeerSocket();
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;

    // Writes every byte; false on error or when the deadline passed.
    bool sendAll(const std::string& bytes, std::chrono::milliseconds limit = kPatience);
    // Reads until n bytes have arrived, the peer closed, or the deadline
    // passed; returns what arrived.
    std::string recvExactly(size_t n, std::chrono::milliseconds limit = kPatience);
    // Reads until the stream under test closes; returns what arrived. eof is
    // set when the close was seen (false: the deadline passed).
    std::string recvUntilClosed(bool* eof = nullptr, std::chrono::milliseconds limit = kPatience);
    // Reads what arrives within the given time; for checks that nothing more
    // comes.
    std::string recvFor(std::chrono::milliseconds span);
    // Sends FIN: the stream under test reads end of file.
    void shutdownWrite();
    // Closing with SO_LINGER 0 sends a reset instead of FIN.
    void resetAndClose();
    void setRecvBuf(int bytes);
    int fd() const { return m_fd; }
    // The peer's own port, which the stream sees as its remote port.
    uint16_t localPort() const;
    // The port of the stream under test, at the other end.
    uint16_t remotePort() const;

private:
    int m_fd;
};

// A listening socket on 127.0.0.1 with a port chosen by the system.
class LoopbackListener
{
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t port() const { return m_port; }
    // The next connection; null when none came before the deadline.
    std::unique_ptr<PeerSocket> accept(std::chrono::milliseconds limit = kPatience);

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A client socket connected to 127.0.0.1:port (blocking connect); null on
// failure.
std::unique_ptr<PeerSocket> connectLoopback(uint16_t port);

} // namespace support
