#pragma once
// HGW::RTPStream: one media stream of a conference call, a pair of UDP
// sockets (RTP on an even local port, RTCP on the next one) with the remote
// RTP and RTCP addresses, one wait for readiness outstanding on each socket
// and an optional SRTP context. When a socket becomes readable, every
// datagram queued on it is read in batches (recvmmsg) and delivered in
// arrival order, so a burst costs one wake-up.
//
// The class is abstract: a derived stream points m_rtpBuffer and
// m_rtcpBuffer at receive buffers of at least kBufferSize bytes before
// startReceive, and takes received packets in onRtp and onRtcp (the length
// of the datagram in its buffer, unprotected when SRTP is on). It may hand
// in fresh buffers from inside those hooks: each receive reads them anew.
//
// Only datagrams whose source is the remote address (the RTP or RTCP
// address given to setRemote) are delivered; anything else, and everything
// before setRemote, is dropped and counted. Sends never block: one
// non-blocking sendto per packet, logged and dropped when it fails; while
// the loop's UdpBatch is held, the packet is queued there instead and
// leaves with the others of the batch.
//
// Thread: every operation and handler on the event loop given to the
// constructor. Ownership: reference counted; each pending receive holds a
// reference, so a stream lives until its handlers have run. close() stops
// everything; completions that arrive afterwards deliver nothing.

#include "ASIO/Fwd.h"
#include "RefObj.h"
#include "Utils/EString.h"

#include <netinet/in.h>

#include <cstdint>
#include <memory>

namespace Utils {
class Random;
}

namespace HGW {

class RTPCrypto;
class UdpBatch;

class RTPStream : public RefObj
{
public:
    static constexpr uint32_t kBufferSize = 1500;
    // The local RTP port is even and within these bounds.
    static constexpr uint32_t kLowestPort = 10000;
    static constexpr uint32_t kHighestPort = 50000;
    static constexpr uint32_t kBindAttempts = 10000;

    explicit RTPStream(boost::asio::io_context& ioService);
    ~RTPStream() override;
    RTPStream(const RTPStream&) = delete;
    RTPStream& operator=(const RTPStream&) = delete;

    // Called after every setRemote and clearRemote.
    virtual void onRemoteChanged() {}
    // A datagram of len bytes (len > 0) is in m_rtpBuffer / m_rtcpBuffer.
    virtual void onRtp(uint32_t len) = 0;
    virtual void onRtcp(uint32_t len) = 0;
    // Arms one receive on each open socket while the stream is active.
    virtual void startReceive();
    // RTP read at the owner's pace: while on, the RTP socket is out of the
    // event loop altogether (the loop does not watch it, so an arriving
    // packet wakes nothing) and is read only when receiveNow() is called (a
    // media leg does at each tick, so received packets cost no wake-up of
    // their own); RTCP is read at readiness as always. Turning it off reads
    // what is queued and waits for readiness again.
    void setReceiveOnDemand(bool on);
    bool receiveOnDemand() const { return m_onDemand; }
    // Reads and delivers every RTP datagram queued now.
    void receiveNow();
    // Stops the stream for good: nothing is sent or delivered any more.
    virtual void close();

    // bindPorts, then startReceive when it succeeded; gives bindPorts' result.
    bool open(const char* localAddress, Utils::Random& random);
    // Binds an even RTP port from kLowestPort to kHighestPort on the dotted
    // IPv4 address and RTCP on the port above, trying up to kBindAttempts
    // random ports. Failing all of them makes the stream inactive.
    bool bindPorts(const char* localAddress, Utils::Random& random);

    // The peer: RTP to ip:port, RTCP to ip:(port + 1). A port above 65534
    // leaves no room for RTCP and clears the remote address instead (logged).
    void setRemote(const Utils::EString& ip, uint32_t port);
    void clearRemote();

    // Sends len bytes at data to the remote RTP (RTCP) address. With SRTP the
    // packet is protected in place: data needs RTPCrypto::kRtpTrailer
    // (kRtcpTrailer) bytes of room behind len.
    void sendRtp(void* data, uint32_t len);
    void sendRtcp(void* data, uint32_t len);
    // Four zero bytes to the remote RTP address, when there is one.
    void sendKeepAlive();

    // Gives the stream a new SRTP context (with a fresh local key),
    // replacing the current one.
    void enableCrypto();

    // The event loop the stream and its handlers run on.
    boost::asio::io_context& ioService() const { return m_ioService; }
    bool active() const { return m_active; }
    uint32_t localPort() const { return m_localPort; }
    RTPCrypto* crypto() const { return m_crypto.get(); }
    const sockaddr_in& remoteRtp() const { return m_remote[0]; }
    const sockaddr_in& remoteRtcp() const { return m_remote[1]; }
    // Datagrams dropped because they came from another address.
    uint64_t foreignDatagrams() const { return m_foreign; }

protected:
    uint8_t* m_rtpBuffer = nullptr;
    uint8_t* m_rtcpBuffer = nullptr;

private:
    friend class UdpBatch;
    struct Sockets; // the two Asio sockets, the parked RTP descriptor, generations
    enum Channel : uint8_t { Rtp = 0, Rtcp = 1 };

    void arm(Channel channel);
    void onReadable(Channel channel, uint32_t generation, const boost::system::error_code& error);
    // Reads what is queued; false when a hook closed or replaced the socket.
    bool drain(Channel channel, uint32_t generation);
    void deliver(Channel channel, const sockaddr_in& from, const uint8_t* data, uint32_t len);
    bool fromRemote(Channel channel, const sockaddr_in& from) const;
    void send(Channel channel, void* data, uint32_t len);
    // A datagram of len bytes that did not go whole (error: errno, 0 for a
    // short send).
    void onSendFailed(uint8_t channel, uint32_t len, int error);
    // The RTP descriptor while the stream reads on demand and can deliver;
    // -1 otherwise. UdpBatch reads it for receiveNow().
    int onDemandDescriptor() const;
    // A datagram that UdpBatch read from that descriptor.
    void deliverRtp(const sockaddr_in& from, const uint8_t* data, uint32_t len);
    uint8_t* buffer(Channel channel) const { return channel == Rtp ? m_rtpBuffer : m_rtcpBuffer; }

    boost::asio::io_context& m_ioService;
    UdpBatch& m_batch; // the loop's: sends gathered while it is held
    std::unique_ptr<Sockets> m_sockets;
    std::unique_ptr<RTPCrypto> m_crypto;
    sockaddr_in m_remote[2]{}; // RTP, RTCP; network byte order
    uint64_t m_foreign = 0;
    uint32_t m_localPort = 0;
    bool m_active = true;
    bool m_onDemand = false;
};

} // namespace HGW
