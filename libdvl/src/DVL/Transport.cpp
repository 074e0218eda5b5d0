/*
 * Runs a client's connection to the chat service from connect to reset. connect builds the stream
 * and its protocol stack, onConnected sends the login, and onLoginCompleted moves the owner to
 * READY. Requests enter m_pending through addRequest and leave it by a final reply, by being given
 * up or replaced, or when the session ends. Counters of requests sent, written and answered run
 * alongside, and onClosed uses them to judge whether a message caused the close, before the
 * pending requests are ended. Listener calls may re-enter this code, so entries are taken out of
 * the map before the listener hears of them.
 */
#include "DVL/Transport.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/DefaultHTTPProxy.h"
#include "ASIO/HTTPTransports.h"
#include "ASIO/OutputQueue.h"
#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "DVL/BaseRequest.h"
#include "DVL/ChatRequests.h"
#include "DVL/ClientImpl.h"
#include "DVL/ClientListener.h"
#include "DVL/Error.h"
#include "DVL/LibVersion.h"
#include "DVL/LoginRequest.h"
#include "DVL/Protocol.h"
#include "DVL/RosterContactInfo.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/URL.h"
#include "Utils/Time.h"
#include "Utils/functions.h"
#include "ZWT/LoginInfo.h"
#include "ZWT/PKT/SessionPackets.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>

namespace DVL {

namespace {

// Atomic because the static setters carry no thread assertion, unlike the session methods. Both
// values are loaded where they are used, so a change counts from the next send or close.
std::atomic<uint32_t> g_sendQueueLimit{Transport::kDefaultSendQueueLimit};
std::atomic<uint32_t> g_closedOnWindowMs{Transport::kDefaultClosedOnWindowMs};

uint64_t nowMs() { return static_cast<uint64_t>(Utils::monotonicMsec()); }

// Reading is held on the TCP connection at the bottom of the stack; other
// streams (tests give in-memory ones) read on.
void holdConnectionReading(ASIO::IOStream& stream, bool held)
{
    if (auto* tcp = dynamic_cast<ASIO::Connection*>(&stream))
        tcp->holdReading(held);
}

struct ErrorText
{
    const char* message;
    uint32_t kind;
};

// The state at the moment of failure picks the text, so it has to be read before the state
// changes. A failure in LOGIN_SENT gives kind 2; READY has no case of its own and falls to kind 3.
ErrorText errorTextFor(uint32_t state)
{
    switch (state) {
    case ClientImpl::CONNECTING:
        return {"Can't connect to chat server.", 1};
    case ClientImpl::CONFIGURING:
        return {"Can't configure transport connection.", 1};
    case ClientImpl::LOGIN_SENT:
        return {"Authentication failed.", 2};
    default:
        return {"Connection with chat server lost.", 3};
    }
}

} // namespace

// No name is resolved: the three spellings are compared exactly, and anything else must parse as a
// dotted IPv4 address in the loopback range. "LOCALHOST" or a long form of the IPv6 loopback
// therefore gives false, which leads to a refusal of plain schemes.
bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "::1" || host == "[::1]")
        return true;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v4(host, ec);
    return !ec && address.is_loopback();
}

std::string refusedServiceUrl(const std::string& url)
{
    try {
        const Protocols::HTTP::URL parsed(url);
        const std::string host = parsed.host().toString();
        std::string refusal;
        // The connection speaks WebSocket, over TLS or not; the http(s)
        // names of the two are taken as well. Another scheme, or no host
        // (which the resolver would take for this machine), is no address
        // of the service.
        const Utils::EString& scheme = parsed.scheme();
        // The first failing check gives the text: scheme, then host, then encryption. A ws URL to
        // localhost passes all three and leaves refusal empty; the same scheme with a remote host
        // fails the last one.
        if (!parsed.isSecure() && !Protocols::HTTP::equalsNoCase(scheme, "ws") &&
            !Protocols::HTTP::equalsNoCase(scheme, "http"))
            Utils::appendFormat(refusal, "Malformed URL '%s' - unknown scheme '%s' (use wss or https)", url.c_str(),
                                scheme.toString().c_str());
        else if (host.empty())
            Utils::appendFormat(refusal, "Malformed URL '%s' - no host", url.c_str());
        else if (!parsed.isSecure() && !isLoopbackHost(host))
            Utils::appendFormat(refusal,
                                "refused unencrypted connection to '%s': the login and the token would travel in "
                                "clear (use a wss or https URL)",
                                host.c_str());
        return refusal;
    } catch (const std::exception& e) {
        return e.what();
    }
}

Transport::Transport(ClientImpl& owner) : m_owner(owner) {}

Transport::~Transport()
{
    reset();
}

void Transport::connect(const UI::ConnectionSettings& settings)
{
    ASSERT_ON(m_owner.io());
    LOG(Log::DBG, "DVL::Transport connect ...");
    // Ends any earlier session first. Its remaining requests are released without abort, unlike
    // after a close reported through onClosed.
    reset();
    auto* protocol = new Protocol(m_owner);
    m_protocol = protocol;
    if (m_streamFactory) {
        m_connection = m_streamFactory(protocol);
    } else {
        m_connection = boost::make_shared<ASIO::ClientConnection>(m_owner.io(), protocol, "ClientConnection");
    }
    m_connection->setIOTimeOut(m_timings.connectTimeout, 4);
    m_overflowed = false;
    if (m_readHeld)
        holdConnectionReading(*m_connection, true);
    // Requests and their answers are small and go back and forth: without
    // this, a request written behind an unacknowledged one waits for the
    // peer's delayed acknowledgement (some 40 ms on Linux).
    m_connection->setNoDelay(true);
    m_settings = settings;
    m_owner.setState(ClientImpl::CONNECTING);
    // A reset made from within setState has cleared m_connection and given up the protocol, so
    // going on would use a stack that is being released.
    if (!m_connection)
        return; // the listener closed the session meanwhile
    try {
        startConnection(*protocol);
    } catch (const std::exception& e) {
        LOG(Log::PNC, "DVL::Transport fail start connection: %s", e.what());
        // The same settings would be refused alike: reported once, and not
        // retried.
        RefObj::Ptr<Error> error(new Error(1));
        // With the state still CONNECTING, the message is the "Can't connect" one with kind 1; the
        // actual reason, such as a refusal raised by startConnection, travels in detail.
        error->detail = e.what();
        error->message = errorTextFor(m_owner.state()).message;
        error->kind = errorTextFor(m_owner.state()).kind;
        error->retryable = false;
        reportError(*error);
        m_connection->postClose(true);
    }
}

void Transport::startConnection(Protocol& protocol)
{
    ASSERT_ON(m_owner.io());
    // Checked before the stack is touched, so a refused address never gets as far as a connection
    // attempt.
    const std::string refusal = refusedServiceUrl(m_settings.serviceUrl);
    if (!refusal.empty())
        Exception::raise("%s", refusal.c_str());
    const Protocols::HTTP::URL url(m_settings.serviceUrl);
    const std::string host = url.host().toString();
    const bool secure = url.isSecure();
    std::string hostHeader;
    url.hostAndPort(hostHeader);
    protocol.setTarget(hostHeader, url.path().toString());
    // The certificate is checked against the host alone; the port belongs
    // to the Host header only.
    Protocols::IProtocol* top = &protocol;
    if (secure) {
        top = ASIO::createTLSClientTransport(m_owner.io(), top, host, true);
        m_connection->protocol = top;
    }
    const ASIO::HTTPProxyAddress proxy = ASIO::DefaultHTTPProxy::get();
    if (proxy.isSet()) {
        LOG(Log::DBG, "DVL:: use HTTP proxy [%s]:[%u] for connection", proxy.host.c_str(), proxy.port);
        // Wrapped last, so the tunnel sits next to the socket and TLS runs inside it: connection,
        // tunnel, TLS, protocol. The tunnel is given the service's host and port, while the socket
        // connects to the proxy.
        top = ASIO::createProxyTunnel(m_owner.io(), top, host, static_cast<uint32_t>(url.port()));
        m_connection->protocol = top;
        m_targetHost = proxy.host;
        m_targetPort = proxy.port;
    } else {
        m_targetHost = host;
        m_targetPort = static_cast<uint32_t>(url.port());
    }
    if (auto tcp = boost::dynamic_pointer_cast<ASIO::ClientConnection>(m_connection))
        tcp->connect(m_targetHost, static_cast<int>(m_targetPort), 0);
}

void Transport::close()
{
    ASSERT_ON(m_owner.io());
    LOG(Log::DBG, "DVL::Transport close ...");
    ASIO::IOStream* top = m_protocol ? m_protocol->stream : nullptr;
    // The Bye goes through the stream directly below the protocol, so it passes the TLS layer when
    // there is one. This path leaves the state and the pending requests as they are; they are
    // dealt with when the close arrives in onClosed.
    if (top && (top->getState() == ASIO::IOStream::CONNECTED || top->getState() == ASIO::IOStream::FLUSHING)) {
        ZWT::PKT::PacketPtr bye(new ZWT::PKT::Bye);
        top->sendData(bye->data(), static_cast<uint32_t>(bye->size()), ASIO::OutputQueue::CloseAfter);
        return;
    }
    if (m_connection) {
        LOG(Log::DBG, "DVL::Transport not connected, close the socket now");
        m_connection->postClose(true);
    }
}

void Transport::send(ZWT::PKT::BasePacket* packet)
{
    ASSERT_ON(m_owner.io());
    ASIO::IOStream* top = m_protocol ? m_protocol->stream : nullptr;
    if (!top || m_overflowed) {
        LOG(Log::PNC, "Drop send out data, transport not connected");
        // The reference passed in is used up on every path: released on the two early exits,
        // handed to sendBuffer otherwise. A caller that still needs the packet adds a reference
        // first, as onConnected does.
        packet->release();
        return;
    }
    // What the socket has not taken yet, after the TLS layer (which passes
    // everything down at once).
    const uint32_t queued = m_connection ? m_connection->getOutputBytes() : 0;
    // Tested before queuing, so the packet that crosses the limit still goes out and the next one
    // is refused. With a limit of 16777216, 16777215 waiting bytes let one more packet through. A
    // limit of 0 refuses every packet on a connected stream.
    if (queued >= sendQueueLimit() && m_connection->getState() == ASIO::IOStream::CONNECTED) {
        packet->release();
        onSendQueueOverflow(queued);
        return;
    }
    top->sendBuffer(packet);
}

void Transport::onSendQueueOverflow(uint32_t queued)
{
    ASSERT_ON(m_owner.io());
    LOG(Log::FLT, "DVL:: the service takes nothing: %u bytes wait to go out (limit %u), the connection is closed",
        queued, sendQueueLimit());
    // Set before the error is reported: a send made by the listener is then dropped instead of
    // overflowing again, and messageClosedOn blames no message for this close.
    m_overflowed = true;
    onError(3, Error::kDefaultCode, "Send queue overflow: the service does not read");
    // Checked again because the listener may have reset the session during the report.
    if (m_connection)
        m_connection->postClose(true);
}

void Transport::holdReading(bool held)
{
    ASSERT_ON(m_owner.io());
    LOG(Log::INF, "DVL:: %s reading the service's connection", held ? "hold" : "resume");
    m_readHeld = held;
    if (m_connection)
        holdConnectionReading(*m_connection, held);
}

void Transport::setSendQueueLimit(uint32_t bytes) noexcept
{
    g_sendQueueLimit.store(bytes);
}

uint32_t Transport::sendQueueLimit() noexcept
{
    return g_sendQueueLimit.load();
}

void Transport::setClosedOnWindow(uint32_t ms) noexcept
{
    g_closedOnWindowMs.store(ms);
}

uint32_t Transport::closedOnWindow() noexcept
{
    return g_closedOnWindowMs.load();
}

// Takes over the caller's reference to the request; whichever path removes the entry from the map
// releases it.
void Transport::addRequest(BaseRequest* request)
{
    ASSERT_ON(m_owner.io());
    const uint32_t id = request->requestId();
    // Orders start at 1 and are not restarted by reset, nor are the marks compared with them.
    // After 5 requests the read mark is at most 5, so the next request, order 6, counts as
    // unanswered even on a new connection.
    const Pending entry{request, ++m_requestsSent, 0};
    auto [it, inserted] = m_pending.try_emplace(id, entry);
    if (!inserted) {
        // The old request would never hear again: end it as on a close.
        BaseRequest* old = it->second.request;
        // The new entry is in place before the old request is aborted, so code called from there
        // finds the new one under this id. The listener hears the old one finish before the new
        // one starts.
        it->second = entry;
        old->abort();
        old->release();
        m_owner.listener().dvlOnRequestFinished(id);
    }
    m_owner.listener().dvlOnRequestStarted(id);
}

void Transport::giveUp(uint32_t number)
{
    ASSERT_ON(m_owner.io());
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        // The map is keyed by request id, not by the caller's number, hence the walk. Requests
        // that are not chat requests, such as the login, are passed over.
        const auto* chat = dynamic_cast<const ChatRequest*>(it->second.request);
        if (!chat || chat->number() != number)
            continue;
        const uint32_t id = it->first;
        BaseRequest* request = it->second.request;
        m_pending.erase(it);
        LOG(Log::DBG, "DVL:: request %u (number %u) given up", id, number);
        // Holds the last 64 ids: the 65th pushes out the oldest, whose late reply is still dropped
        // but logged as not found.
        if (m_givenUp.size() == kGivenUpKept)
            m_givenUp.pop_front();
        m_givenUp.push_back(id);
        request->release();
        m_owner.listener().dvlOnRequestFinished(id);
        return;
    }
}

void Transport::onResponse(ZWT::PKT::BasePacket& packet)
{
    ASSERT_ON(m_owner.io());
    const uint32_t id = packet.requestId();
    auto it = m_pending.find(id);
    if (it == m_pending.end()) {
        if (std::find(m_givenUp.begin(), m_givenUp.end(), id) != m_givenUp.end())
            LOG(Log::EVT, "DVL:: drop reply to request %u, given up", id);
        else
            LOG(Log::PNC, "DVL:: Request %u not found", id);
        return;
    }
    BaseRequest* request = it->second.request;
    // Raised before the reply is handled and even when more packets are to follow, so a close
    // right after a partial reply is not put down to this request.
    m_readMark = std::max(m_readMark, it->second.order);
    // False keeps the request pending for further packets under the same id.
    if (!request->handlePacket(packet))
        return;
    // The request's own handling may have ended the session meanwhile.
    it = m_pending.find(id);
    // Comparing the pointer also covers an id that was taken over by another request during the
    // handling; that newer entry must stay.
    if (it == m_pending.end() || it->second.request != request)
        return;
    m_pending.erase(it);
    request->release();
    m_owner.listener().dvlOnRequestFinished(id);
}

void Transport::ping()
{
    ASSERT_ON(m_owner.io());
    if (!m_loginSent) {
        LOG(Log::WRN, "DVL:: skip ping, login not sent");
        return;
    }
    auto* packet = new ZWT::PKT::Ping;
    packet->setPingFlags(ZWT::PKT::Ping::ECHO_REQUEST);
    send(packet);
}

void Transport::setIOTimeout(uint32_t seconds)
{
    ASSERT_ON(m_owner.io());
    if (!m_connection) {
        LOG(Log::PNC, "DVL:: Can't set transport IO Timeout to %u sec", seconds);
        return;
    }
    // In 4 ticks, a time-out of 240 s ticks every 60 s.
    m_connection->setIOTimeOut(seconds, 4);
}

void Transport::setDeviceInfo(const DeviceTexts& texts)
{
    ASSERT_ON(m_owner.io());
    m_settings.applicationId = texts.applicationId;
    m_settings.deviceUid = texts.deviceUid;
    m_settings.deviceText3 = texts.text3;
    m_settings.deviceText4 = texts.text4;
    m_settings.deviceName = texts.deviceName;
    // Before READY the texts are only stored. A change made before the login goes out travels in
    // the login itself, which clears the flag; one made between login and READY is sent by
    // onLoginCompleted.
    if (m_owner.state() == ClientImpl::READY)
        sendDeviceInfo();
    else
        m_deviceInfoPending = true;
}

void Transport::sendDeviceInfo()
{
    ASSERT_ON(m_owner.io());
    const UI::ConnectionSettings& s = m_settings;
    auto* packet = new ZWT::PKT::UserDevice(
        1, static_cast<uint32_t>(s.applicationId.size() + s.deviceUid.size() + s.deviceText3.size() +
                                 s.deviceText4.size() + 32));
    ZWT::DeviceInfo info{s.applicationId, s.deviceUid, s.deviceText3, s.deviceText4};
    info.write(*packet);
    send(packet);
}

void Transport::onConnected()
{
    ASSERT_ON(m_owner.io());
    m_owner.setState(ClientImpl::LOGIN_SENT);
    const UI::ConnectionSettings& s = m_settings;
    std::string version = m_owner.clientVersion();
    // Without a version from the owner, the library's own is used: 2, 5 and 7 give "LIN_2.5.7".
    if (version.empty()) {
        const Utils::Version& v = libVersion();
        version = "LIN_" + std::to_string(v.major()) + "." + std::to_string(v.minor()) + "." +
                  std::to_string(v.build());
    }
    ZWT::LoginInfo info;
    info.loginFlag = s.loginFlag;
    info.option77 = s.options;
    info.account = s.login;
    info.credential = s.password;
    info.accessToken = s.accessToken;
    info.device = ZWT::DeviceInfo{s.applicationId, s.deviceUid, s.deviceText3, s.deviceText4};
    info.clientVersion = version;
    m_deviceInfoPending = false;
    auto* request = new LoginRequest(m_owner, info);
    // send uses up one reference, and the request goes on holding its packet while it is pending.
    request->packet().addRef();
    send(&request->packet());
    addRequest(request);
    m_loginSent = true;
}

void Transport::onLoginCompleted(RosterContactInfo& self)
{
    ASSERT_ON(m_owner.io());
    // Stored before READY is set, so code run by the state change already finds the own contact.
    m_owner.setSelfInfo(self);
    m_owner.setState(ClientImpl::READY);
    m_owner.sendClientStatus(0);
    if (m_deviceInfoPending) {
        m_deviceInfoPending = false;
        sendDeviceInfo();
    }
}

void Transport::onError(uint32_t type, uint32_t code, const std::string& text)
{
    ASSERT_ON(m_owner.io());
    const uint32_t state = m_owner.state();
    if (state == ClientImpl::DISCONNECTED) {
        LOG(Log::WRN, "DVL:: Ignore error 0x%X '%s; for disconnected client", code, text.c_str());
        return;
    }
    const ErrorText chosen = errorTextFor(state);
    // retryable keeps its default here, while connect clears it for an address that would be
    // refused again.
    RefObj::Ptr<Error> error(new Error(type));
    error->code = code;
    error->detail = text;
    error->message = chosen.message;
    error->kind = chosen.kind;
    reportError(*error);
}

void Transport::reportError(Error& error)
{
    ASSERT_ON(m_owner.io());
    m_owner.listener().dvlError(error);
}

void Transport::onClosed()
{
    ASSERT_ON(m_owner.io());
    // The client must outlive this call chain, whatever the listener does.
    ASIO::postTo(m_owner.io(), m_owner.ref(), [](ClientImpl&) {});
    // Told before the loss, whose report ends every wait for an answer.
    if (const uint32_t number = messageClosedOn())
        m_owner.listener().dvlOnClosedOnMessage(number);
    m_owner.onDisconnected();
    // Must come before reset, which finishes requests without abort; by then the map is normally
    // empty. It must also follow messageClosedOn, which reads the same map.
    finishPending(true);
    reset();
}

void Transport::onOutputDrained()
{
    ASSERT_ON(m_owner.io());
    const uint64_t now = nowMs();
    // With the queue empty, every request counted so far has gone out. Only entries without a time
    // are stamped, because a later drain, after a ping for instance, would otherwise restart the
    // window of an older message.
    m_writtenMark = m_requestsSent;
    for (auto& [id, pending] : m_pending)
        if (pending.writtenAtMs == 0)
            pending.writtenAtMs = now;
}

// Take a first unanswered message of order 7. If another packet is read after it was written out,
// the read mark is 7 and the result is 0. With the mark at 6, a close 400 ms after the write
// returns its number, and one after 1500 ms returns 0 under the default window.
uint32_t Transport::messageClosedOn() const
{
    // The program gave the connection up itself.
    if (m_overflowed)
        return 0;
    const ChatMessageRequest* first = nullptr;
    const Pending* firstPending = nullptr;
    // The map runs by request id, which need not be the order of sending, so the lowest order is
    // searched for.
    for (const auto& [id, pending] : m_pending) {
        const auto* message = dynamic_cast<const ChatMessageRequest*>(pending.request);
        if (message && (!first || pending.order < firstPending->order)) {
            first = message;
            firstPending = &pending;
        }
    }
    if (!first)
        return 0;
    // The service answers in order: a reply to a later request, or any
    // other packet read after the message went out, shows that it went on
    // past the message (replies to earlier requests show nothing).
    if (m_readMark >= firstPending->order) {
        LOG(Log::INF, "DVL:: the connection closed behind message request %u after the service sent more",
            first->number());
        return 0;
    }
    // Still being written when the service closed: it closed while taking
    // the message in.
    if (firstPending->writtenAtMs == 0)
        return first->number();
    const uint64_t since = nowMs() - firstPending->writtenAtMs;
    // A close exactly at the window's end, 1000 ms by default, still counts as one on the message.
    if (since > closedOnWindow()) {
        LOG(Log::INF, "DVL:: the connection closed %lu ms after message request %u went out: not on it", since,
            first->number());
        return 0;
    }
    return first->number();
}

void Transport::finishPending(bool abort)
{
    // Starts again from the first entry on each pass and erases it before calling out, since abort
    // or the listener may change the map and invalidate a kept iterator. Requests added meanwhile
    // are finished too.
    while (!m_pending.empty()) {
        auto it = m_pending.begin();
        const uint32_t id = it->first;
        BaseRequest* request = it->second.request;
        m_pending.erase(it);
        if (abort)
            request->abort();
        request->release();
        m_owner.listener().dvlOnRequestFinished(id);
    }
}

void Transport::reset()
{
    // Cleared first, so that during the teardown ping is skipped, send drops its packet and
    // isCurrent is false for the old protocol.
    m_loginSent = false;
    m_protocol = nullptr;
    if (m_connection) {
        // Moved to a local, so a nested reset finds no connection to tear down twice, while the
        // stream stays alive until this block ends.
        const boost::shared_ptr<ASIO::IOStream> connection = std::move(m_connection);
        Protocols::IProtocol* top = connection->protocol;
        // Detached before close, so closing the stream does not call back into the stack. The
        // release of the stack is posted because reset can run inside a call made by that same
        // stack, as from onClosed.
        connection->protocol = nullptr;
        if (top)
            top->onStreamDetached(connection.get());
        connection->close();
        Protocols::IProtocol::postRelease(top, m_owner.io());
    }
    finishPending(false);
    m_givenUp.clear(); // the closed connection brings no more replies
}

} // namespace DVL
