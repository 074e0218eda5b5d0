#include "HGW/RTPStream.h"

#include "ASIO/Post.h"
#include "HGW/RTPCrypto.h"
#include "HGW/UdpBatch.h"
#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "Utils/Random.h"
#include "Utils/functions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/socket_base.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace HGW {

namespace asio = boost::asio;
using boost::asio::ip::udp;
using boost::system::error_code;

struct RTPStream::Sockets
{
    explicit Sockets(asio::io_context& io) : socket{udp::socket(io), udp::socket(io)} {}
    ~Sockets() { dropParked(); }
    Sockets(const Sockets&) = delete;
    Sockets& operator=(const Sockets&) = delete;

    // The descriptor of a channel, -1 when it is closed.
    int fd(Channel channel)
    {
        return channel == Rtp && parked >= 0 ? parked : socket[channel].native_handle();
    }
    bool isOpen(Channel channel) { return fd(channel) >= 0; }
    // Takes the RTP socket out of the event loop: its descriptor stays open
    // but the loop no longer watches it, so arriving packets wake nobody.
    // Pending waits end as cancelled.
    void park()
    {
        error_code ec;
        if (parked < 0 && socket[Rtp].is_open())
            parked = socket[Rtp].release(ec);
    }
    // Hands the parked descriptor back to the loop (closed when it refuses).
    void unpark()
    {
        if (parked < 0)
            return;
        error_code ec;
        socket[Rtp].assign(udp::v4(), parked, ec);
        if (ec)
            ::close(parked);
        parked = -1;
    }
    void dropParked()
    {
        if (parked >= 0)
            ::close(parked);
        parked = -1;
    }
    void close(Channel channel)
    {
        error_code ec;
        if (channel == Rtp)
            dropParked();
        socket[channel].close(ec);
    }

    udp::socket socket[2]; // RTP, RTCP
    // The RTP descriptor while it is read on demand (outside the loop).
    int parked = -1;
    // Steps whenever a socket is closed or replaced: a receive of an older
    // socket stops and leaves the re-arming to whoever replaced it.
    uint32_t generation[2] = {};
};

namespace {

// The sockets' send buffer absorbs bursts of outgoing packets.
constexpr int kSendBufferSize = 0x80000;
// Datagrams read by one system call when a socket becomes readable.
constexpr unsigned kBatch = 16;

// One batch of received datagrams, on the stack of the reading handler.
struct ReceiveBatch
{
    mmsghdr message[kBatch];
    iovec part[kBatch];
    sockaddr_in from[kBatch];
    uint8_t data[kBatch][RTPStream::kBufferSize];

    // Reads what is queued on fd, up to kBatch datagrams, without waiting:
    // the count, 0 when nothing was there (or the socket failed).
    unsigned read(int fd)
    {
        for (unsigned i = 0; i < kBatch; ++i) {
            part[i] = {data[i], RTPStream::kBufferSize};
            message[i].msg_hdr = {};
            message[i].msg_hdr.msg_name = &from[i];
            message[i].msg_hdr.msg_namelen = sizeof from[i];
            message[i].msg_hdr.msg_iov = &part[i];
            message[i].msg_hdr.msg_iovlen = 1;
        }
        for (;;) {
            const int n = ::recvmmsg(fd, message, kBatch, MSG_DONTWAIT, nullptr);
            if (n >= 0)
                return unsigned(n);
            // A reported ICMP error is consumed by the call that reports it.
            if (errno != EINTR && errno != ECONNREFUSED)
                return 0;
        }
    }
};

sockaddr_in anyAddress()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    return address;
}

// (Re)opens the socket bound to address:port. On failure gives false and
// the failed step with the system's text in `failure`.
bool openSocket(udp::socket& socket, const char* address, uint32_t port, std::string& failure)
{
    error_code ec;
    if (socket.is_open()) {
        socket.cancel(ec);
        socket.close(ec);
    }
    const char* step = "open";
    socket.open(udp::v4(), ec);
    asio::ip::address_v4 local;
    if (!ec) {
        step = "address";
        local = asio::ip::make_address_v4(address ? address : "", ec);
    }
    if (!ec) {
        step = "bind";
        socket.bind(udp::endpoint(local, uint16_t(port)), ec);
    }
    if (!ec) {
        step = "non_blocking";
        socket.non_blocking(true, ec);
    }
    if (!ec) {
        step = "set_option";
        socket.set_option(asio::socket_base::send_buffer_size(kSendBufferSize), ec);
    }
    if (!ec)
        return true;
    failure = std::string(step) + ": " + ec.message();
    return false;
}

} // namespace

RTPStream::RTPStream(asio::io_context& ioService)
    : m_ioService(ioService), m_batch(UdpBatch::of(ioService)), m_sockets(std::make_unique<Sockets>(ioService)),
      m_remote{anyAddress(), anyAddress()}
{
}

RTPStream::~RTPStream()
{
    m_batch.forget(*this);
    m_crypto.reset();
    m_sockets->close(Rtcp);
    m_sockets->close(Rtp);
}

bool RTPStream::open(const char* localAddress, Utils::Random& random)
{
    ASSERT_ON(m_ioService);
    if (!bindPorts(localAddress, random))
        return false;
    startReceive();
    return true;
}

bool RTPStream::bindPorts(const char* localAddress, Utils::Random& random)
{
    ASSERT_ON(m_ioService);
    for (uint32_t attempt = 0; attempt < kBindAttempts; ++attempt) {
        const uint32_t port = random.next32() % ((kHighestPort - kLowestPort) / 2 + 1) * 2 + kLowestPort;
        m_localPort = port;
        std::string failure;
        ++m_sockets->generation[Rtp];
        ++m_sockets->generation[Rtcp];
        m_sockets->dropParked();
        if (openSocket(m_sockets->socket[Rtp], localAddress, port, failure) &&
            openSocket(m_sockets->socket[Rtcp], localAddress, port + 1, failure)) {
            if (m_onDemand)
                m_sockets->park();
            return true;
        }
        LOG(Log::FLT, "Fail bind RTP socket on port %u: %s", port, failure.c_str());
        m_localPort = 0;
    }
    LOG(Log::PNC, "Fail bind RTPStream!");
    m_sockets->close(Rtcp);
    m_sockets->close(Rtp);
    m_active = false;
    return false;
}

void RTPStream::setRemote(const Utils::EString& ip, uint32_t port)
{
    ASSERT_ON(m_ioService);
    if (port > 65534) {
        LOG(Log::FLT, "RTPStream[%p] bad remote port %u", static_cast<void*>(this), port);
        clearRemote();
        return;
    }
    const uint32_t address = htonl(Utils::textToIpv4(ip.data(), size_t(ip.length())));
    for (Channel channel : {Rtp, Rtcp}) {
        m_remote[channel] = anyAddress();
        m_remote[channel].sin_addr.s_addr = address;
        m_remote[channel].sin_port = htons(uint16_t(port + channel));
    }
    onRemoteChanged();
}

void RTPStream::clearRemote()
{
    ASSERT_ON(m_ioService);
    m_remote[Rtp] = anyAddress();
    m_remote[Rtcp] = anyAddress();
    onRemoteChanged();
}

void RTPStream::sendRtp(void* data, uint32_t len) { send(Rtp, data, len); }
void RTPStream::sendRtcp(void* data, uint32_t len) { send(Rtcp, data, len); }

void RTPStream::sendKeepAlive()
{
    ASSERT_ON(m_ioService);
    if (m_remote[Rtp].sin_port == 0)
        return;
    // Room for the SRTP trailer as well, when a context is on.
    uint8_t zeros[4 + RTPCrypto::kRtpTrailer] = {};
    sendRtp(zeros, 4);
}

void RTPStream::send(Channel channel, void* data, uint32_t len)
{
    ASSERT_ON(m_ioService);
    if (!m_active)
        return;
    if (m_crypto) {
        len = channel == Rtp ? m_crypto->protectRtp(data, len) : m_crypto->protectRtcp(data, len);
        if (len == 0)
            return;
    }
    const sockaddr_in& to = m_remote[channel];
    if (m_batch.holding())
        return m_batch.add(*this, m_sockets->fd(channel), to, data, len, channel);
    const ssize_t sent = ::sendto(m_sockets->fd(channel), data, len, MSG_NOSIGNAL | MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != ssize_t(len))
        onSendFailed(channel, len, errno);
}

void RTPStream::onSendFailed(uint8_t channel, uint32_t len, int error)
{
    LOG(Log::FLT, "RTPStream[%p]::%s() - drop %u bytes, error: %i", static_cast<void*>(this),
        channel == Rtp ? "sendRtp" : "sendRtcp", len, error);
}

void RTPStream::enableCrypto()
{
    ASSERT_ON(m_ioService);
    m_crypto = std::make_unique<RTPCrypto>();
}

void RTPStream::startReceive()
{
    ASSERT_ON(m_ioService);
    // What is queued already is read from the loop, as a receive would.
    for (Channel channel : {Rtp, Rtcp}) {
        if (!m_active || !buffer(channel) || !m_sockets->isOpen(channel))
            continue;
        RefObj::Ptr<RTPStream> self = retain(this); // the pending read's reference
        const uint32_t generation = m_sockets->generation[channel];
        ASIO::postTo(m_ioService, [self, channel, generation] { self->onReadable(channel, generation, error_code()); });
    }
}

void RTPStream::close()
{
    ASSERT_ON(m_ioService);
    m_active = false;
    m_batch.forget(*this);
    ++m_sockets->generation[Rtp];
    ++m_sockets->generation[Rtcp];
    error_code ec;
    for (Channel channel : {Rtp, Rtcp})
        m_sockets->socket[channel].cancel(ec);
    m_sockets->close(Rtcp);
    m_sockets->close(Rtp);
}

void RTPStream::arm(Channel channel)
{
    udp::socket& socket = m_sockets->socket[channel];
    if (!m_active || (m_onDemand && channel == Rtp) || !buffer(channel) || !socket.is_open())
        return;
    RefObj::Ptr<RTPStream> self = retain(this); // the pending wait's reference
    const uint32_t generation = m_sockets->generation[channel];
    socket.async_wait(udp::socket::wait_read, [self, channel, generation](const error_code& error) {
        self->onReadable(channel, generation, error);
    });
}

// Reads every datagram queued on the socket, in arrival order, then waits
// for the next. The socket is drained before the wait is queued, on the
// loop's own thread, so no readiness can pass unseen in between.
void RTPStream::onReadable(Channel channel, uint32_t generation, const error_code& error)
{
    ASSERT_ON(m_ioService);
    if (!m_active || error == asio::error::operation_aborted || generation != m_sockets->generation[channel])
        return;
    if (drain(channel, generation))
        arm(channel);
}

bool RTPStream::drain(Channel channel, uint32_t generation)
{
    const int fd = m_sockets->fd(channel);
    ReceiveBatch batch;
    unsigned count;
    do {
        count = batch.read(fd);
        for (unsigned i = 0; i < count; ++i) {
            // A hook may close the stream or replace its sockets.
            if (!m_active || generation != m_sockets->generation[channel])
                return false;
            deliver(channel, batch.from[i], batch.data[i], batch.message[i].msg_len);
        }
    } while (count == kBatch);
    return m_active && generation == m_sockets->generation[channel];
}

// No thread check: a media leg turns it off from its destructor, which runs
// wherever its last reference goes (the loop's own end included).
void RTPStream::setReceiveOnDemand(bool on)
{
    if (on == m_onDemand)
        return;
    m_onDemand = on;
    if (on) {
        // The pending wait ends as cancelled and is not armed again; the
        // old socket generation makes sure of it.
        ++m_sockets->generation[Rtp];
        m_sockets->park();
        return;
    }
    m_sockets->unpark();
    if (!m_active || !buffer(Rtp) || !m_sockets->isOpen(Rtp))
        return;
    RefObj::Ptr<RTPStream> self = retain(this); // the pending read's reference
    const uint32_t generation = m_sockets->generation[Rtp];
    ASIO::postTo(m_ioService, [self, generation] { self->onReadable(Rtp, generation, error_code()); });
}

void RTPStream::receiveNow()
{
    ASSERT_ON(m_ioService);
    if (m_active && buffer(Rtp) && m_sockets->isOpen(Rtp))
        drain(Rtp, m_sockets->generation[Rtp]);
}

int RTPStream::onDemandDescriptor() const
{
    return m_active && m_onDemand && buffer(Rtp) ? m_sockets->fd(Rtp) : -1;
}

void RTPStream::deliverRtp(const sockaddr_in& from, const uint8_t* data, uint32_t len)
{
    if (m_active)
        deliver(Rtp, from, data, len);
}

void RTPStream::deliver(Channel channel, const sockaddr_in& from, const uint8_t* data, uint32_t len)
{
    uint8_t* into = buffer(channel);
    if (!into)
        return;
    if (!fromRemote(channel, from)) {
        ++m_foreign;
        return;
    }
    std::memcpy(into, data, len);
    if (m_crypto && len)
        len = channel == Rtp ? m_crypto->unprotectRtp(into, len) : m_crypto->unprotectRtcp(into, len);
    if (len)
        channel == Rtp ? onRtp(len) : onRtcp(len);
}

bool RTPStream::fromRemote(Channel channel, const sockaddr_in& from) const
{
    const sockaddr_in& remote = m_remote[channel];
    return remote.sin_port != 0 && from.sin_family == AF_INET && from.sin_addr.s_addr == remote.sin_addr.s_addr &&
           from.sin_port == remote.sin_port;
}

} // namespace HGW
