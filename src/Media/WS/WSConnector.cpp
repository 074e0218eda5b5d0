/*
 * Joins a call's proxy sender and receiver to at most one client connection and reports each
 * change as an event. Client audio goes from onAudio into the sender's queue; call audio given to
 * sendAudio goes out through the attached protocol, and either is dropped when its target is
 * absent. The stream and protocol pointers are set and cleared together and are not counted, so
 * detachStream has to run before the connection is gone. The leg may hold sender and receiver
 * longer than the connector does, which is why they are cleared or detached before being let go.
 */
#include "Media/WS/WSConnector.h"

#include "ASIO/IOStream.h"
#include "Events/Event.h"
#include "Exception.h"
#include "App/LiveObjects.h"
#include "Log/Log.h"
#include "Media/RTP/RTPStream.h"
#include "Media/WS/WSProtocol.h"
#include "Media/WS/WSRTPReceiver.h"
#include "Media/WS/WSRTPSender.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace Robo {

namespace {

// Writes each byte as two hex digits, high half first: 0xa7 becomes "a7", so 16 bytes give 32
// characters.
std::string newToken()
{
    unsigned char bytes[WSConnector::kTokenBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        Exception::raise("WSConnector - no random bytes for the access token");
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * sizeof bytes);
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

} // namespace

// The token is drawn in the initializer list: if that raises, the body and the destructor do not
// run and the live count stays balanced.
WSConnector::WSConnector(uint32_t callId) : m_callId(callId), m_token(newToken())
{
    LiveObjects::wsConnectors.fetch_add(1);
    LOG(Log::MA1, "WSConnector[%p]::WSConnector(%u)", static_cast<void*>(this), m_callId);
}

WSConnector::~WSConnector()
{
    // The receiver was given a plain pointer to this connector and may live on in the leg, so it
    // has to be detached first.
    if (m_receiver)
        m_receiver->detach();
    m_receiver.reset();
    m_sender.reset();
    LiveObjects::wsConnectors.fetch_sub(1);
    LOG(Log::MA1, "WSConnector[%p]::~WSConnector(%u)", static_cast<void*>(this), m_callId);
}

RefObj::Ptr<RTPSender> WSConnector::createSender(RefObj::Ptr<RTPStream> stream, AudioFormat format, uint32_t rate)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "WSConnector[%p] create RTP sender, input format %s, rate %u", static_cast<void*>(this),
        audioFormatName(format), rate);
    // Assigned only once built: if the constructor raises, the previous sender stays in place.
    m_sender = makeRef<WSRTPSender>(std::move(stream), format, rate);
    m_sender->prefill();
    return m_sender;
}

RefObj::Ptr<RTPReceiver> WSConnector::createReceiver(RefObj::Ptr<RTPStream> stream, uint32_t samples,
                                                     AudioFormat format, uint32_t rate)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "WSConnector[%p] create RTP receiver, output samples %u format %s, rate %u",
        static_cast<void*>(this), samples, audioFormatName(format), rate);
    RefObj::Ptr<WSRTPReceiver> receiver = makeRef<WSRTPReceiver>(std::move(stream), samples, format, rate);
    // The leg may still hold the old receiver; detached, it no longer feeds this connector beside
    // the new one.
    if (m_receiver)
        m_receiver->detach();
    m_receiver = std::move(receiver);
    m_receiver->attach(this);
    return m_receiver;
}

void WSConnector::start(uint16_t port)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "WSConnector[%p] start", static_cast<void*>(this));
    postStatus("started", "ws://127.0.0.1:" + std::to_string(port) + path(), true);
}

// A second call finds the pointers null and posts nothing. The protocol drops its reference to
// this connector while the stream closes, so the caller must hold one of its own throughout.
void WSConnector::stop()
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "WSConnector[%p] stop", static_cast<void*>(this));
    m_stopped = true;
    if (m_sender) {
        // Emptied as well as released, since a leg that still holds the sender would otherwise go
        // on with the queued audio.
        m_sender->clear();
        m_sender.reset();
    }
    if (m_receiver) {
        m_receiver->detach();
        m_receiver.reset();
    }
    if (ASIO::IOStream* stream = m_stream) {
        postStatus("stopped");
        // The close runs the protocol's close handling at once, which
        // detaches the stream: "disconnected" follows right away.
        const boost::shared_ptr<ASIO::IOStream> keep = stream->shared_from_this();
        stream->close();
        // Does nothing when the close handling has already detached the stream.
        detachStream(stream);
    }
}

bool WSConnector::acceptsToken(std::string_view token) const noexcept
{
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    return token.size() == m_token.size() && CRYPTO_memcmp(token.data(), m_token.data(), m_token.size()) == 0;
}

bool WSConnector::attachStream(ASIO::IOStream* stream, WSProtocol* protocol)
{
    ASSERT_ON(m_thread);
    if (m_stream != nullptr) {
        LOG(Log::PNC, "WSConnector[%p] has already attached stream %p", static_cast<void*>(this),
            static_cast<void*>(m_stream));
        return false;
    }
    LOG(Log::EVT, "WSConnector[%p] attach stream %p", static_cast<void*>(this), static_cast<void*>(stream));
    postStatus("connected");
    m_stream = stream;
    m_protocol = protocol;
    return true;
}

void WSConnector::detachStream(const ASIO::IOStream* stream)
{
    // Lets a repeated call, or one for another connection, pass without effect, so each attachment
    // gets one "disconnected".
    if (m_stream == nullptr || m_stream != stream)
        return;
    LOG(Log::EVT, "WSConnector[%p] detach stream %p", static_cast<void*>(this), static_cast<void*>(m_stream));
    m_stream = nullptr;
    m_protocol = nullptr;
    postStatus("disconnected");
}

void WSConnector::onAudio(const Utils::Buffer& audio)
{
    ASSERT_ON(m_thread);
    if (m_sender)
        m_sender->push(audio);
}

void WSConnector::onMessage(std::string_view text)
{
    ASSERT_ON(m_thread);
    // A text of 4096 bytes is still reported; one of 4097 is dropped whole, not cut, and the
    // connection stays open.
    if (text.size() > kMaxMessageBytes) {
        LOG(Log::WRN, "WSConnector[%p] message of %zu bytes dropped (at most %zu)", static_cast<void*>(this),
            text.size(), kMaxMessageBytes);
        return;
    }
    postStatus("message", text, true);
}

void WSConnector::resetAudio()
{
    ASSERT_ON(m_thread);
    if (m_sender)
        m_sender->clear();
}

void WSConnector::sendAudio(const Utils::Buffer& audio)
{
    ASSERT_ON(m_thread);
    if (m_protocol != nullptr)
        m_protocol->sendAudio(audio);
}

// The form WSProtocol::parsePath takes apart: for call 42 it is "/42/" and 32 hex digits, 36
// characters in all.
std::string WSConnector::path() const
{
    // Appended piece by piece: "/" + a temporary string makes GCC 12 warn
    // (-Wrestrict) of an overlap that cannot happen.
    std::string out(1, '/');
    out += std::to_string(m_callId);
    out += '/';
    out += m_token;
    return out;
}

void WSConnector::postStatus(std::string_view status, std::string_view body, bool withBody)
{
    RefObj::Ptr<Event> event = makeRef<CallEvent>(EventType::MediaProxyStatus, m_callId);
    event->addHeader("Status", status);
    // The flag, not an empty body, decides: a client message with empty text still gets a body,
    // while "connected" has none.
    if (withBody)
        event->setBody(body);
    // The token reaches the consumer of the events, not the log.
    Event::post(event, m_token);
}

} // namespace Robo
