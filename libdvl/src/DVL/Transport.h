#pragma once
// DVL::Transport: the session layer of the chat-client core. It opens the
// one connection of its DVL::ClientImpl (TCP, an optional HTTP proxy tunnel,
// TLS for the secure schemes), has DVL::Protocol upgrade it and send the
// login, writes every outgoing packet, keeps the pending requests and
// matches replies to them by request id, and turns connection and login
// failures into DVL::Error reports.
//
// Plain (unencrypted) schemes carry the login name and access token in
// clear; they are allowed only to a loopback host. A refused address (that,
// or a URL that does not parse) is reported once as an error that the
// client does not retry (DVL::Error::retryable).
//
// The service reads its packets in order and answers each as it goes: when
// the connection closes, the first message it had not answered is told to
// the listener (dvlOnClosedOnMessage), since the service may have closed on
// it (a message it cannot take would otherwise go again on every new
// connection, and so would everything behind it). Only a close that the
// message plausibly caused is told: one that follows its packet closely
// (within closedOnWindow of the last write that took it out, 1 s by
// default) with nothing read from the service in between but replies to
// earlier requests. A network that drops, a service that answers late, or
// a connection the program gives up itself (the send queue's limit, below)
// is no refusal of the message.
//
// What waits to be written to the service is bounded (sendQueueLimit, 16 MiB
// by default): a service that stops reading while the queue grows past it
// counts as a lost connection, reported as an error and closed (the client
// then reconnects). Reading can be held (holdReading) while the program
// cannot take more events: TCP then holds the service back.
//
// Thread: the network thread, every operation.
// Ownership: a member of DVL::ClientImpl. It holds the connection through a
// shared reference and the pending requests (released when they leave the
// map).

#include "ASIO/Fwd.h"
#include "DVL/ConnectionSettings.h"

#include <boost/shared_ptr.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace Protocols {
class IProtocol;
} // namespace Protocols

namespace ZWT::PKT {
class BasePacket;
} // namespace ZWT::PKT

namespace DVL {

class BaseRequest;
class ClientImpl;
class Error;
class Protocol;
class RosterContactInfo;

// The fixed timings of a session, in seconds; each IO time-out runs in 4
// ticks, and a ping goes out on every tick.
struct SessionTimings
{
    uint32_t connectTimeout = 20;  // until the stream is up
    uint32_t sessionTimeout = 240; // after it (the login reply may change it)
};

class Transport
{
public:
    // Makes the stream a session runs on, with top as its protocol. Tests
    // give in-memory streams this way; by default a ClientConnection.
    using StreamFactory = std::function<boost::shared_ptr<ASIO::IOStream>(Protocols::IProtocol* top)>;

    explicit Transport(ClientImpl& owner);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    void connect(const UI::ConnectionSettings& settings);
    // Ends the session politely (Bye) or closes the stream.
    void close();
    // Takes over one packet reference and queues it on the connection.
    void send(ZWT::PKT::BasePacket* packet);
    // Stops (held) or resumes reading the connection; kept for the next
    // connections too. While held, the silence of the service does not run
    // the IO time-out out.
    void holdReading(bool held);
    bool readingHeld() const noexcept { return m_readHeld; }

    // Bytes that may wait for the service before the connection counts as
    // broken; for the connections made from now on, process-wide.
    static constexpr uint32_t kDefaultSendQueueLimit = 16u << 20;
    static void setSendQueueLimit(uint32_t bytes) noexcept;
    static uint32_t sendQueueLimit() noexcept;
    // How soon after a message's packet has gone out a close counts as one
    // on that message; process-wide.
    static constexpr uint32_t kDefaultClosedOnWindowMs = 1000;
    static void setClosedOnWindow(uint32_t ms) noexcept;
    static uint32_t closedOnWindow() noexcept;
    void addRequest(BaseRequest* request);
    // Forgets the pending chat request of that number (its caller gave it
    // up): the request and its packet go now, not when the connection ends,
    // and what the service still sends for it is dropped.
    void giveUp(uint32_t number);
    void onResponse(ZWT::PKT::BasePacket& packet);
    void ping();
    void setIOTimeout(uint32_t seconds);
    void setDeviceInfo(const DeviceTexts& texts);
    void sendDeviceInfo();

    // From DVL::Protocol and the login request.
    void onConnected();
    void onLoginCompleted(RosterContactInfo& self);
    void onError(uint32_t type, uint32_t code, const std::string& text);
    void onClosed();
    // A packet other than a reply came from the service / the connection
    // wrote everything queued: marks of the close-on-message judgement.
    void onPacketRead() noexcept { m_readMark = std::max(m_readMark, m_writtenMark); }
    void onOutputDrained();
    void reset();
    void reportError(Error& error);

    // Whether protocol is the one of the current session.
    bool isCurrent(const Protocol* protocol) const noexcept { return protocol && protocol == m_protocol; }
    bool loginSent() const noexcept { return m_loginSent; }
    size_t pendingCount() const noexcept { return m_pending.size(); }
    const boost::shared_ptr<ASIO::IOStream>& connection() const noexcept { return m_connection; }
    const UI::ConnectionSettings& settings() const noexcept { return m_settings; }
    // Where the last connect went (the proxy, or the service).
    const std::string& targetHost() const noexcept { return m_targetHost; }
    uint32_t targetPort() const noexcept { return m_targetPort; }

    SessionTimings& timings() noexcept { return m_timings; }
    void setStreamFactory(StreamFactory factory) { m_streamFactory = std::move(factory); }

private:
    // Steps 7 to 9 of a connect: the stack under the protocol, and the
    // connection attempt. Raises on a bad URL or a refused target.
    void startConnection(Protocol& protocol);
    void finishPending(bool abort);
    // The request number of the first message request (in the order they
    // went out) that has no answer yet, when the close now plausibly came
    // of it; 0 otherwise.
    uint32_t messageClosedOn() const;
    // The queue towards the service has passed its limit: reported as a
    // lost connection, which is closed.
    void onSendQueueOverflow(uint32_t queued);

    ClientImpl& m_owner;
    boost::shared_ptr<ASIO::IOStream> m_connection;
    Protocol* m_protocol = nullptr; // owned by the connection's stack
    struct Pending
    {
        BaseRequest* request;
        uint64_t order;       // of going out, over the transport's life
        uint64_t writtenAtMs; // when its packet was written out; 0: not yet
    };
    std::map<uint32_t, Pending> m_pending; // by request id
    // The ids of the requests given up last on this connection, so that
    // their late replies are dropped quietly; a few suffice (a late reply
    // comes soon after its give-up or not at all).
    static constexpr size_t kGivenUpKept = 64;
    std::deque<uint32_t> m_givenUp;
    uint64_t m_requestsSent = 0;
    // The last request (by order) whose packet has been written out.
    uint64_t m_writtenMark = 0;
    // The last request (by order) that something read from the service
    // came after: the reply to it, or any other packet read once it had
    // been written out.
    uint64_t m_readMark = 0;
    UI::ConnectionSettings m_settings;
    bool m_loginSent = false;
    bool m_deviceInfoPending = false;
    bool m_readHeld = false;
    bool m_overflowed = false; // this connection has been given up
    SessionTimings m_timings;
    StreamFactory m_streamFactory;
    std::string m_targetHost;
    uint32_t m_targetPort = 0;
};

// Whether a host names this machine ("localhost", 127.0.0.0/8 or "::1").
bool isLoopbackHost(const std::string& host);

// Why a connect to the service at url is refused for good (a URL that does
// not parse, or a plain scheme to a host other than this machine): the
// text Transport reports; empty when the address may be tried.
std::string refusedServiceUrl(const std::string& url);

} // namespace DVL
