#include "HGW/RTPStream.h"

#include "HGW/RTPCrypto.h"
#include "Log/Log.h"
#include "Utils/Random.h"
#include "Utils/functions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/socket_base.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace HGW {

namespace asio = boost::asio;
using boost::asio::ip::udp;
using boost::system::error_code;

struct RTPStream::Sockets
{
    explicit Sockets(asio::io_context& io) : socket{udp::socket(io), udp::socket(io)} {}
    udp::socket socket[2]; // RTP, RTCP
    udp::endpoint sender[2];
};

namespace {

// The sockets' send buffer absorbs bursts of outgoing packets.
constexpr int kSendBufferSize = 0x80000;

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
    : m_ioService(ioService), m_sockets(std::make_unique<Sockets>(ioService)), m_remote{anyAddress(), anyAddress()}
{
}

RTPStream::~RTPStream()
{
    m_crypto.reset();
    error_code ec;
    m_sockets->socket[Rtcp].close(ec);
    m_sockets->socket[Rtp].close(ec);
}

bool RTPStream::open(const char* localAddress, Utils::Random& random)
{
    if (!bindPorts(localAddress, random))
        return false;
    startReceive();
    return true;
}

bool RTPStream::bindPorts(const char* localAddress, Utils::Random& random)
{
    for (uint32_t attempt = 0; attempt < kBindAttempts; ++attempt) {
        const uint32_t port = random.next32() % ((kHighestPort - kLowestPort) / 2 + 1) * 2 + kLowestPort;
        m_localPort = port;
        std::string failure;
        if (openSocket(m_sockets->socket[Rtp], localAddress, port, failure) &&
            openSocket(m_sockets->socket[Rtcp], localAddress, port + 1, failure))
            return true;
        LOG(Log::FLT, "Fail bind RTP socket on port %u: %s", port, failure.c_str());
        m_localPort = 0;
    }
    LOG(Log::PNC, "Fail bind RTPStream!");
    error_code ec;
    m_sockets->socket[Rtcp].close(ec);
    m_sockets->socket[Rtp].close(ec);
    m_active = false;
    return false;
}

void RTPStream::setRemote(const Utils::EString& ip, uint32_t port)
{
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
    m_remote[Rtp] = anyAddress();
    m_remote[Rtcp] = anyAddress();
    onRemoteChanged();
}

void RTPStream::sendRtp(void* data, uint32_t len) { send(Rtp, data, len); }
void RTPStream::sendRtcp(void* data, uint32_t len) { send(Rtcp, data, len); }

void RTPStream::sendKeepAlive()
{
    if (m_remote[Rtp].sin_port == 0)
        return;
    // Room for the SRTP trailer as well, when a context is on.
    uint8_t zeros[4 + RTPCrypto::kRtpTrailer] = {};
    sendRtp(zeros, 4);
}

void RTPStream::send(Channel channel, void* data, uint32_t len)
{
    if (!m_active)
        return;
    if (m_crypto) {
        len = channel == Rtp ? m_crypto->protectRtp(data, len) : m_crypto->protectRtcp(data, len);
        if (len == 0)
            return;
    }
    const sockaddr_in& to = m_remote[channel];
    const ssize_t sent = ::sendto(m_sockets->socket[channel].native_handle(), data, len, MSG_NOSIGNAL | MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != ssize_t(len))
        LOG(Log::FLT, "RTPStream[%p]::%s() - drop %u bytes, error: %i", static_cast<void*>(this),
            channel == Rtp ? "sendRtp" : "sendRtcp", len, errno);
}

void RTPStream::enableCrypto() { m_crypto = std::make_unique<RTPCrypto>(); }

void RTPStream::startReceive()
{
    arm(Rtp);
    arm(Rtcp);
}

void RTPStream::close()
{
    m_active = false;
    error_code ec;
    for (Channel channel : {Rtp, Rtcp})
        m_sockets->socket[channel].cancel(ec);
    m_sockets->socket[Rtcp].close(ec);
    m_sockets->socket[Rtp].close(ec);
}

void RTPStream::arm(Channel channel)
{
    udp::socket& socket = m_sockets->socket[channel];
    uint8_t* into = buffer(channel);
    if (!m_active || !into || !socket.is_open())
        return;
    addRef(); // the pending receive's reference
    RefObj::Ptr<RTPStream> self(this);
    socket.async_receive_from(asio::buffer(into, kBufferSize), m_sockets->sender[channel],
                              [self, channel](const error_code& error, size_t bytes) {
                                  self->onReceived(channel, error, bytes);
                              });
}

void RTPStream::onReceived(Channel channel, const error_code& error, size_t bytes)
{
    // A cancelled receive belongs to a socket that was closed or replaced;
    // whoever did that arms anew.
    if (!m_active || error == asio::error::operation_aborted)
        return;
    if (!error) {
        uint32_t len = uint32_t(bytes);
        if (!fromRemote(channel)) {
            ++m_foreign;
            len = 0;
        } else if (m_crypto && len) {
            len = channel == Rtp ? m_crypto->unprotectRtp(buffer(channel), len)
                                 : m_crypto->unprotectRtcp(buffer(channel), len);
        }
        if (len)
            channel == Rtp ? onRtp(len) : onRtcp(len);
    }
    arm(channel);
}

bool RTPStream::fromRemote(Channel channel) const
{
    const udp::endpoint& sender = m_sockets->sender[channel];
    const sockaddr_in& remote = m_remote[channel];
    return remote.sin_port != 0 && sender.address().is_v4() &&
           htonl(sender.address().to_v4().to_uint()) == remote.sin_addr.s_addr && htons(sender.port()) == remote.sin_port;
}

} // namespace HGW
