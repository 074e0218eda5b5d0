#pragma once
// ASIO::ClientConnection: the outgoing TCP stream. It resolves a host name
// (or takes a numeric IPv4 address), tries the resolved addresses in the
// resolver's order under a connection time-out and, once a socket is
// connected, behaves exactly like the ASIO::Connection it derives from.
//
//   auto conn = boost::make_shared<ASIO::ClientConnection>(io, protocol, "ClientConnection");
//   conn->setIOTimeOut(20, 4);         // optional; also bounds each attempt
//   conn->connect("example.org", 443, 10);
//
// By default at most one IPv4 and one IPv6 address are tried, each the first
// of its family in resolver order; connectAnyAddress tries every address.
// Each attempt gets the full time-out; a time-out with an address left moves
// on to it. Failures reach the protocol once, as RESOLVE (3) or CONNECT (4),
// and close the stream. A client connection connects once: a new attempt
// needs a new stream.
//
// Thread: the loop thread of its io_context for every operation; the name
// look-up itself runs on the resolver's private thread and completes on the
// loop.
// Ownership: always held by a boost::shared_ptr; every pending resolution,
// connect and time-out wait holds another, so the stream outlives them. The
// stream owns its protocol (see IOStream).

#include "ASIO/Connection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace boost {
namespace asio {
namespace ip {
class tcp;
template <typename InternetProtocol>
class basic_resolver_results;
} // namespace ip
} // namespace asio
} // namespace boost

namespace ASIO {

class ClientConnection : public Connection
{
public:
    using ResolveResults = boost::asio::ip::basic_resolver_results<boost::asio::ip::tcp>;

    // Flag bits of the connection attempt.
    enum Flags : uint32_t {
        TryIPv4 = 0x1,     // an IPv4 address may still be tried
        TryIPv6 = 0x2,     // an IPv6 address may still be tried
        NoDelayWish = 0x4, // TCP_NODELAY wanted, applied when the socket connects
        AnyAddress = 0x8,  // try every resolved address, not one per family
        PublicOnly = 0x10, // only addresses TargetAddressPolicy allows
        Refused = 0x20,    // an address was passed over by PublicOnly
    };

    ClientConnection(boost::asio::io_context& ioService, Protocols::IProtocol* protocol, const char* name);
    ~ClientConnection() override;

    // Resolves host and connects to port, each attempt bounded by timeoutSec
    // (0: the stream's IO time-out, and with that 0 too, the system's own
    // connect failure). The time-out also bounds the resolution. Raises
    // Exception "<name>[<ptr>]::connect() current state is <state>" unless
    // the stream is new (the attempt already running is left alone), and
    // "<name>[<ptr>]::connect() invalid port <port>" outside 0..65535.
    void connect(const std::string& host, int port, unsigned timeoutSec);

    // Like connect, but tries every resolved address in resolver order.
    void connectAnyAddress(const std::string& host, int port, unsigned timeoutSec);

    // Connects straight to an IPv4 address (most significant byte first),
    // without resolving. Same state rule as connect.
    void connect(uint32_t ipv4, uint16_t port, unsigned timeoutSec);

    // Before connect: with on, addresses that ASIO::TargetAddressPolicy
    // refuses (loopback, private, link-local...) are passed over; when none
    // is left the connect fails with TargetAddressPolicy::kRefusedText.
    void setPublicTargetsOnly(bool on) noexcept;

    // Records the wish; applied at once only while connected or flushing,
    // otherwise when the socket connects.
    void setNoDelay(bool on) override;

    // Closes the stream and ends the connection attempt for good: a pending
    // resolution or connect completes aborted and is ignored, the time-out is
    // cancelled and the addresses not yet tried are forgotten.
    void close() override;

    // 3 "RESOLVE", 4 "CONNECT", the rest as Connection names them.
    const char* getCommandName(unsigned command) override;

protected:
    // Completions, called by the loop. Both are ignored unless the stream is
    // still connecting (a close, a failure report or a time-out ended it).
    virtual void onResolved(const boost::system::error_code& error, const ResolveResults& results);
    virtual void onConnectResult(const boost::system::error_code& error);
    // The time-out wait of arming number generation has ended.
    void onConnectTimeout(const boost::system::error_code& error, uint64_t generation);

private:
    void startConnecting(unsigned timeoutSec);
    void tryConnect();
    bool nextSuitableEndpoint();
    void armConnectTimeout();
    void cancelConnectTimeout();
    void dropEndpoints() noexcept;
    void goLive();
    void connectFailed(const char* text);

    struct Impl; // the resolver, the time-out timer and the endpoint list
    std::unique_ptr<Impl> m_impl;
    uint64_t m_index = 0;             // next entry of the endpoint list to consider
    uint64_t m_timeoutGeneration = 0; // tells a stale time-out from the current one
    uint32_t m_timeoutSec = 0;
    uint32_t m_flags = TryIPv4 | TryIPv6;
};

} // namespace ASIO
