#pragma once
// ASIO::Connection: the byte stream over one TCP socket.
//
// The concrete stream behind every TCP conversation: connection factories
// make one for each socket an acceptor takes in, and the client connection
// derives from it. Above it, protocols and transports see only IOStream.
// This class adds the socket and its options, the read cycle (requestData ->
// onReadComplete -> onData -> requestData ...), the write cycle (the whole
// output queue in one gather write per batch), the step that makes a freshly
// connected socket live, and the close.
//
//   auto c = boost::make_shared<ASIO::Connection>(io, new MyProtocol, "Connection");
//   acceptor.accept(c->socket());      // or the client connection's connect
//   c->onSocketConnected();            // -> MyProtocol::onConnected
//
// Thread: the loop thread of the io_context; no lock. Only the count of
// connections in use is shared.
// Ownership: boost::shared_ptr; every pending read, write and posted
// completion holds a shared reference. Closing drops the queued output: a
// closed stream never writes again, also when a late completion arrives.

#include "ASIO/BaseIOStream.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ASIO {

class Connection : public BaseIOStream
{
public:
    // The TCP socket (a boost::asio::ip::tcp::socket); include
    // "ASIO/ConnectionSocket.h" to use it.
    struct Socket;

    // name: as IOStream; it must outlive the stream (a string literal).
    Connection(boost::asio::io_context& ioContext, Protocols::IProtocol* protocol, const char* name);
    // Closes a still open socket without telling anybody.
    ~Connection() override;

    // Endpoints as text; raise boost::system::system_error ("local_endpoint",
    // "remote_endpoint") when the socket has none.
    std::string getLocalAddress() override;
    std::string getRemoteAddress() override;
    // TCP_NODELAY; a failure is only logged.
    void setNoDelay(bool on) override;
    // Socket buffer sizes; failures raise boost::system::system_error. The
    // getters return half of what the kernel reports (it doubles the value
    // it is given).
    void setSysSNDBuf(int bytes) override;
    unsigned getSysSNDBuf() override;
    void setSysRCVBuf(int bytes) override;
    unsigned getSysRCVBuf() override;

    // Exactly one onReadComplete follows each call (after a close it carries
    // the operation-aborted error and is ignored). Read mode 1 with length 0
    // waits until the socket is readable and completes with 0 bytes.
    void requestData(char* buffer, uint32_t length) override;
    // Holds reading: a read requested meanwhile is kept and started when
    // the hold ends, so the peer is held back by TCP; the IO time-out does
    // not count the silence of a held connection.
    void holdReading(bool held);
    // The protocol's answer; true (alive) while reading is held.
    bool onIdle(unsigned readTicksLeft, unsigned writeTicksLeft) override;
    void sendBuffer(Utils::IBuffer* buffer) override;
    // Closes the socket (pending operations complete aborted and are
    // ignored), drops the queued output, then BaseIOStream::close.
    void close() override;

    // The read completion; called by the loop.
    virtual void onReadComplete(char* buffer, const boost::system::error_code& error, size_t bytes);
    // The write completion; called by the loop.
    void iosWriteComplete(const boost::system::error_code& error, size_t bytes);
    // Starts one gather write of everything queued; false when nothing is.
    bool startWrite();
    // Makes a freshly accepted or connected socket live: restarts the IO
    // time-out, sends output queued meanwhile, then onConnected. Ignored on a
    // stream that is closing or closed (its socket is closed again).
    void onSocketConnected();

    Socket& socket() noexcept;

    // Endpoint details; each queries the socket and raises as the address
    // texts do. The IPv4 forms raise boost's bad_address_cast for IPv6, the
    // IPv6 forms for IPv4. Addresses are host-order numbers.
    uint32_t getRemoteIPv4();
    uint16_t getRemotePort();
    uint32_t getLocalIPv4();
    uint16_t getLocalPort();
    bool isLocalIPv6();
    std::array<uint8_t, 16> getLocalIPv6();
    std::array<uint8_t, 16> getRemoteIPv6();

    // Connections alive in the process ("ASIO::Connections in use").
    static int32_t inUse() noexcept { return s_inUse.load(std::memory_order_relaxed); }

private:
    struct Impl; // the socket and the gather list handed to the write
    std::unique_ptr<Impl> m_impl;

    static std::atomic<int32_t> s_inUse;
};

} // namespace ASIO
