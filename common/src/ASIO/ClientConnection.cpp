/*
 * Opens an outgoing TCP connection by host name or IPv4 address and hands the live socket to the
 * base Connection. A name is resolved into a list of endpoints, which are tried one after another;
 * a failed or timed-out attempt moves on to the next suitable one, and an error is reported when
 * none is left. The connection state guards every completion, so whatever arrives after the
 * attempt has ended is ignored. One timer covers the look-up and then each attempt in turn, and a
 * generation number marks its outdated expiries. Pending operations hold a shared reference to the
 * connection.
 */
#include "ASIO/ClientConnection.h"

#include "ASIO/ConnectionSocket.h"
#include "ASIO/Error.h"
#include "ASIO/ThreadCheck.h"
#include "ASIO/TargetAddressPolicy.h"
#include "Exception.h"
#include "Log/Log.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <vector>

namespace ASIO {

using boost::asio::ip::tcp;

struct ClientConnection::Impl
{
    explicit Impl(boost::asio::io_context& ioService) : resolver(ioService), timer(ioService) {}

    tcp::resolver resolver;
    boost::asio::steady_timer timer;
    // The resolved addresses still to be considered; empty once every one
    // has been tried, after a failure report and after close.
    std::vector<tcp::endpoint> endpoints;
};

namespace {

// "a.b.c.d:port" or "[v6]:port", the way the stream prints its endpoints.
std::string endpointText(const tcp::endpoint& endpoint)
{
    std::string text;
    if (endpoint.address().is_v4())
        text = endpoint.address().to_string();
    else
        text = "[" + endpoint.address().to_string() + "]";
    return text + ":" + std::to_string(endpoint.port());
}

std::chrono::steady_clock::time_point saturatingFromNow(uint32_t seconds)
{
    const auto now = std::chrono::steady_clock::now();
    const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(seconds));
    // Compares the room left on the clock with the delay, because adding first could overflow.
    // With nanosecond ticks the largest argument, 4294967295 seconds, is about 4.3e18 and still
    // fits in 64 bits.
    if (std::chrono::steady_clock::time_point::max() - now < delay)
        return std::chrono::steady_clock::time_point::max();
    return now + delay;
}

} // namespace

ClientConnection::ClientConnection(boost::asio::io_context& ioService, Protocols::IProtocol* protocol,
                                   const char* name)
    : Connection(ioService, protocol, name), m_impl(std::make_unique<Impl>(ioService))
{
}

ClientConnection::~ClientConnection()
{
    dropEndpoints();
    m_impl->timer.cancel();
}

void ClientConnection::connect(const std::string& host, int port, unsigned timeoutSec)
{
    ASSERT_ON(getIOContext());
    // The resolver would wrap a number past 65535 into some other port.
    if (port < 0 || port > 65535)
        Exception::raise("%s[%p]::connect() invalid port %d", getName(), static_cast<void*>(this), port);
    startConnecting(timeoutSec);
    LOG(Log::DBG, "%s[%p] start resolve request for [%s]", getName(), static_cast<void*>(this), host.c_str());
    auto self = boost::static_pointer_cast<ClientConnection>(shared_from_this());
    m_impl->resolver.async_resolve(
        host, std::to_string(port), tcp::resolver::address_configured,
        [self](const boost::system::error_code& error, const ResolveResults& results) {
            self->onResolved(error, results);
        });
}

void ClientConnection::connectAnyAddress(const std::string& host, int port, unsigned timeoutSec)
{
    ASSERT_ON(getIOContext());
    // Has to be set before the attempt starts: tryConnect reads it to decide whether a family may
    // be tried more than once.
    m_flags |= AnyAddress;
    connect(host, port, timeoutSec);
}

void ClientConnection::connect(uint32_t ipv4, uint16_t port, unsigned timeoutSec)
{
    ASSERT_ON(getIOContext());
    // No look-up takes place and the endpoint list stays empty, so the first failure or time-out
    // ends the attempt.
    startConnecting(timeoutSec);
    LOG(Log::DBG, "ASIO::%s[%p] try connect to %08X:%u", getName(), static_cast<void*>(this), ipv4, port);
    auto self = boost::static_pointer_cast<ClientConnection>(shared_from_this());
    socket().async_connect(tcp::endpoint(boost::asio::ip::address_v4(ipv4), port),
                           [self](const boost::system::error_code& error) { self->onConnectResult(error); });
}

void ClientConnection::startConnecting(unsigned timeoutSec)
{
    // A stream connects once; a second call raises even after the first attempt has failed.
    if (getState() != NEW)
        Exception::raise("%s[%p]::connect() current state is %u", getName(), static_cast<void*>(this), getState());
    m_state = CONNECTING;
    m_timeoutSec = timeoutSec;
    // Armed before the look-up starts, so the time-out bounds it as well.
    armConnectTimeout();
}

void ClientConnection::setPublicTargetsOnly(bool on) noexcept
{
    ASSERT_ON(getIOContext());
    // Read again for each resolved address in nextSuitableEndpoint, so it has to be set before the
    // look-up completes to cover them all.
    if (on)
        m_flags |= PublicOnly;
    else
        m_flags &= ~uint32_t(PublicOnly);
}

void ClientConnection::setNoDelay(bool on)
{
    ASSERT_ON(getIOContext());
    // The wish is kept as a flag because the socket may not be open yet; goLive applies it then.
    // On a live stream it takes effect at once below.
    if (on)
        m_flags |= NoDelayWish;
    else
        m_flags &= ~NoDelayWish;
    if (getState() == CONNECTED || getState() == FLUSHING)
        Connection::setNoDelay(on);
}

void ClientConnection::close()
{
    ASSERT_ON(getIOContext());
    // Everything of the attempt goes before the stream is closed: the
    // protocol's close notification may drop the last outside reference.
    dropEndpoints();
    m_impl->resolver.cancel();
    cancelConnectTimeout();
    Connection::close();
}

const char* ClientConnection::getCommandName(unsigned command)
{
    switch (command) {
    case RESOLVE:
        return "RESOLVE";
    case CONNECT:
        return "CONNECT";
    default:
        return Connection::getCommandName(command);
    }
}

void ClientConnection::onResolved(const boost::system::error_code& error, const ResolveResults& results)
{
    ASSERT_ON(getIOContext());
    // The owner may have closed the stream, or the time-out may have ended the attempt, while the
    // look-up was running.
    if (getState() != CONNECTING) {
        cancelConnectTimeout();
        LOG(Log::DBG, "%s[%p]::onResolved() ignored for state %u", getName(), static_cast<void*>(this), getState());
        return;
    }
    LOG(Log::DBG, "%s[%p]::onResolved() ...", getName(), static_cast<void*>(this));
    if (error) {
        cancelConnectTimeout();
        onIOError(RESOLVE, Error(error));
        return;
    }
    m_impl->endpoints.clear();
    for (const auto& entry : results)
        m_impl->endpoints.push_back(entry.endpoint());
    m_index = 0;
    if (nextSuitableEndpoint()) {
        tryConnect();
        return;
    }
    // Tells a list that was exhausted with at least one address turned down by the policy from one
    // that had no usable address, so the caller sees the real cause.
    if (m_flags & Refused) {
        cancelConnectTimeout();
        onIOError(CONNECT, Error(TargetAddressPolicy::kRefusedText, TargetAddressPolicy::kRefusedCode));
        return;
    }
    connectFailed("No suitable endpoint found");
}

bool ClientConnection::nextSuitableEndpoint()
{
    const auto& endpoints = m_impl->endpoints;
    // Leaves m_index on the endpoint it accepts, so a second call without a tryConnect in between
    // finds the same one; onConnectTimeout followed by onConnectResult relies on this.
    while (m_index < endpoints.size()) {
        const tcp::endpoint& endpoint = endpoints[m_index];
        const bool v4 = endpoint.address().is_v4();
        const bool refused = (m_flags & PublicOnly) && !TargetAddressPolicy::isAllowed(endpoint.address());
        if (refused) {
            LOG(Log::WRN, "%s[%p] address %s refused: not a public address", getName(), static_cast<void*>(this),
                endpointText(endpoint).c_str());
            m_flags |= Refused;
        } else if (m_flags & (v4 ? TryIPv4 : TryIPv6)) {
            return true;
        }
        if (Log::enabled(Log::DBG)) {
            LOG(Log::DBG, "%s[%p] skip %s endpoint %s", getName(), static_cast<void*>(this), v4 ? "IPv4" : "IPv6",
                endpointText(endpoint).c_str());
        }
        ++m_index;
    }
    dropEndpoints();
    return false;
}

void ClientConnection::tryConnect()
{
    // A copy, since the list may be cleared at the end of this method.
    const tcp::endpoint endpoint = m_impl->endpoints[m_index];
    if (Log::enabled(Log::DBG)) {
        LOG(Log::DBG, "%s[%p]::tryConnect() to %s", getName(), static_cast<void*>(this),
            endpointText(endpoint).c_str());
    }
    if (!(m_flags & AnyAddress))
        m_flags &= endpoint.address().is_v4() ? ~uint32_t(TryIPv4) : ~uint32_t(TryIPv6);
    // Starts the full time-out again for every address. With 10 seconds, a look-up and two
    // attempts can take up to 30 seconds together.
    armConnectTimeout();
    auto self = boost::static_pointer_cast<ClientConnection>(shared_from_this());
    // A closed socket is opened for the endpoint's family; an open failure
    // completes the connect with that error.
    socket().async_connect(endpoint, [self](const boost::system::error_code& error) { self->onConnectResult(error); });
    // Moves past this address now, so that a failure continues with the one after it.
    if (++m_index >= m_impl->endpoints.size())
        dropEndpoints();
}

void ClientConnection::onConnectResult(const boost::system::error_code& result)
{
    ASSERT_ON(getIOContext());
    // Once the attempt has ended (failure reported, time-out with nothing
    // left, close by the owner) a late completion must neither report again
    // nor start another attempt on the closed stream.
    if (getState() != CONNECTING) {
        LOG(Log::DBG, "%s[%p]::onConnectResult() ignored for state %u", getName(), static_cast<void*>(this),
            getState());
        return;
    }
    boost::system::error_code error = result;
    // The time-out may have closed the socket after the connect had already
    // completed: that attempt is as aborted as one still in flight.
    if (!error && !socket().is_open())
        error = boost::asio::error::operation_aborted;
    if (!error) {
        goLive();
        return;
    }
    LOG(Log::WRN, "%s[%p] - connection failed width error %i: %s. Try connect to next address ...", getName(),
        static_cast<void*>(this), error.value(), error.message().c_str());
    if (nextSuitableEndpoint()) {
        boost::system::error_code ignored;
        // The next address may belong to the other family, and a socket that is still open would
        // keep its old one.
        socket().close(ignored);
        tryConnect();
        return;
    }
    cancelConnectTimeout();
    onIOError(CONNECT, Error(error));
}

void ClientConnection::goLive()
{
    try {
        LOG(Log::DBG, "%s[%p] connected from local port %u", getName(), static_cast<void*>(this),
            unsigned(getLocalPort()));
        // Stopped before the stream goes live, so that no connect time-out is left pending on a
        // working connection.
        cancelConnectTimeout();
        if (m_flags & NoDelayWish)
            Connection::setNoDelay(true);
        onSocketConnected();
    } catch (const Exception& e) {
        onIOError(CONNECT, Error(e.what(), -1));
    } catch (...) {
        onIOError(CONNECT, Error("UNKNOWN", -1));
    }
}

void ClientConnection::connectFailed(const char* text)
{
    cancelConnectTimeout();
    onIOError(CONNECT, Error(text, -1));
}

void ClientConnection::armConnectTimeout()
{
    // Also advances the generation, so the number captured below belongs to this arming alone.
    cancelConnectTimeout();
    // A connect time-out of 0 falls back to the I/O time-out; if that is 0 too, no timer is armed
    // and the attempt has no limit of its own.
    const uint32_t seconds = m_timeoutSec != 0 ? m_timeoutSec : getIOTimeOutSec();
    if (seconds == 0)
        return;
    LOG(Log::IO1, "%s[%p] setup connection timeout to %u", getName(), static_cast<void*>(this), seconds);
    m_impl->timer.expires_at(saturatingFromNow(seconds));
    auto self = boost::static_pointer_cast<ClientConnection>(shared_from_this());
    const uint64_t generation = m_timeoutGeneration;
    m_impl->timer.async_wait([self, generation](const boost::system::error_code& error) {
        self->onConnectTimeout(error, generation);
    });
}

void ClientConnection::cancelConnectTimeout()
{
    // An expiry already queued cannot be cancelled any more; the generation
    // tells its handler that it is stale.
    ++m_timeoutGeneration;
    m_impl->timer.cancel();
}

void ClientConnection::onConnectTimeout(const boost::system::error_code& error, uint64_t generation)
{
    ASSERT_ON(getIOContext());
    // All three tests are needed: a cancelled wait, an expiry that was queued before a new arming,
    // and an attempt that has already ended.
    if (error || generation != m_timeoutGeneration || getState() != CONNECTING)
        return;
    LOG(Log::WRN, "%s[%p] - connection timed out. Cancel connection request and look for next endpoint", getName(),
        static_cast<void*>(this));
    // A pending look-up completes aborted; the stream is closed by then.
    m_impl->resolver.cancel();
    // A pending connect completes aborted and moves on to the next address.
    if (socket().is_open()) {
        boost::system::error_code ignored;
        socket().close(ignored);
    }
    // If another address is left, nothing is started here: the connect aborted by the close above
    // completes in onConnectResult, which starts the next attempt. Starting it here as well would
    // run two at once.
    if (!nextSuitableEndpoint())
        connectFailed("Connection timed out");
}

void ClientConnection::dropEndpoints() noexcept
{
    // The index goes back together with the list, so it never points past the end of a list that
    // has been emptied.
    m_impl->endpoints.clear();
    m_index = 0;
}

} // namespace ASIO
