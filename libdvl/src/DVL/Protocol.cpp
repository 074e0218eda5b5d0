/*
 * Takes one stream through an optional HTTP upgrade and then the packet phase, with m_handshaking
 * deciding which path incoming bytes take. onConnected sends the request and points the stream's
 * reads at m_handshake; onHandshakeData collects there until the header is complete, and
 * acceptHandshake then posts startAfterHandshake, which does the LPProtocol set-up that was put
 * off. The target has to be set before the stream connects, because an empty m_host selects the
 * direct path. Reports to the transport sit behind isCurrent(), so a replaced protocol cannot
 * disturb its successor.
 */
#include "DVL/Protocol.h"

#include "ASIO/Error.h"
#include "ASIO/IOStream.h"
#include "ASIO/Post.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/Response.h"
#include "Utils/SOM.h"
#include "Utils/StrBuffer.h"
#include "ZWT/PKT/CommandPackets.h"


namespace DVL {

// The processor table is filled before any connection opens.
[[maybe_unused]] const int registerProtocolStartup = Utils::SOM::addFunction(&Protocol::registerProcessors, 10);

Protocol::Protocol(ClientImpl& client) : m_client(client.ref())
{
    m_maxPacketLength = kMaxPacketLength;
    LOG(Log::MA1, "DVL::Protocol[%p]::Protocol()", static_cast<void*>(this));
}

Protocol::~Protocol()
{
    LOG(Log::MA1, "DVL::Protocol[%p]::~Protocol()", static_cast<void*>(this));
}

void Protocol::setTarget(const std::string& hostHeader, const std::string& path)
{
    m_host = hostHeader;
    m_path = path;
}

bool Protocol::onIdle(unsigned, unsigned)
{
    // No ping goes out before the upgrade is accepted, as a binary packet would land in the middle
    // of the HTTP exchange.
    if (!m_handshaking && isCurrent())
        m_client->transport().ping();
    return false;
}

void Protocol::onConnected(ASIO::IOStream* s)
{
    s->setIOTimeOut(m_client->transport().timings().sessionTimeout, 4);
    if (m_host.empty()) {
        LPProtocol::onConnected(s);
        if (isCurrent())
            m_client->transport().onConnected();
        return;
    }
    // Calls the IProtocol step, not the LPProtocol one, so that packet reading does not start on
    // the HTTP reply. startAfterHandshake makes up for it later.
    IProtocol::onConnected(s);
    m_handshaking = true;
    auto* request = new Utils::StrBuffer;
    request->appendFormat("GET %s HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nHost: %s\r\n"
                          "Pragma: no-cache\r\nCache-Control: no-cache\r\nSec-WebSocket-Key: %s\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n",
                          m_path.c_str(), m_host.c_str(), kWebSocketKey);
    LOG(Log::IO1, "%s[%p] send MURMEL WS request:\r\n%s", s->getName(), static_cast<void*>(s),
        request->str.c_str());
    s->sendBuffer(request);
    // The buffer keeps size 0 with 4096 bytes reserved. The stream writes straight into the
    // reserve, and size() counts the bytes received so far.
    m_handshake = std::make_unique<Utils::Buffer>();
    m_handshake->reserve(kHandshakeBufferSize);
    s->readMode = 1;
    s->requestData(m_handshake->data(), kHandshakeBufferSize);
}

bool Protocol::onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length)
{
    if (!m_handshaking)
        return LPProtocol::onDataReceived(s, buffer, length);
    return onHandshakeData(s, buffer, length);
}

bool Protocol::onHandshakeData(ASIO::IOStream* s, char*& buffer, size_t& length)
{
    // The new bytes already lie behind the old ones, so the resize only counts them in. The search
    // covers the whole buffer each time and so finds a header end that was split between two
    // reads.
    const uint32_t size = static_cast<uint32_t>(m_handshake->size() + length);
    m_handshake->resize(size);
    const uint32_t headerLength = Protocols::HTTP::findHeaderEnd(m_handshake->data(), size);
    if (headerLength != 0) {
        acceptHandshake(s, headerLength);
        return false;
    }
    if (size < kHandshakeBufferSize) {
        LOG(Log::IO1, "DVL:: %s[%p] WS response not completed (%u bytes), continue reading ...", s->getName(),
            static_cast<void*>(s), size);
        // The next read continues where this one ended: with 1500 bytes held it starts at offset
        // 1500 and may take 2596 more.
        buffer = m_handshake->data() + size;
        length = kHandshakeBufferSize - size;
        return true;
    }
    LOG(Log::FLT, "DVL:: %s[%p] WS response too large (%u bytes):\r\n%.*s", s->getName(), static_cast<void*>(s),
        size, static_cast<int>(size), m_handshake->data());
    s->postClose(true);
    return false;
}

void Protocol::acceptHandshake(ASIO::IOStream* s, uint32_t headerLength)
{
    const uint32_t size = static_cast<uint32_t>(m_handshake->size());
    LOG(Log::IO1, "DVL:: %s[%p] receive WS response (%u of %u bytes):\r\n%.*s", s->getName(),
        static_cast<void*>(s), headerLength, size, static_cast<int>(headerLength), m_handshake->data());
    Protocols::HTTP::Response response;
    response.parse(m_handshake->data(), headerLength);
    // Only 101 switches protocols. On any other status m_handshaking stays true, which also keeps
    // onIdle from pinging while the stream closes.
    if (response.status() != 101) {
        LOG(Log::FLT, "DVL:: %s[%p] bad WS response status %u", s->getName(), static_cast<void*>(s),
            response.status());
        if (isCurrent())
            m_client->transport().onError(3, 0x10000, "Bad WS response code");
        s->postClose(true);
        return;
    }
    // Bytes behind the header already belong to the packet phase: with 200 received and a 129-byte
    // header, 71 go back to the stream. This comes before the reset because the pointer leads into
    // m_handshake.
    if (size > headerLength)
        s->returnData(m_handshake->data() + headerLength, size - headerLength);
    m_handshake.reset();
    LOG(Log::INF, "DVL:: %s[%p] WS handshake completed, start DVL protocol", s->getName(), static_cast<void*>(s));
    m_handshaking = false;
    // The closure keeps the stream alive by a counted reference but holds this protocol only as a
    // raw pointer.
    boost::shared_ptr<ASIO::IOStream> stream = s->shared_from_this();
    ASIO::detail::postClosure(s->getIOContext(), [stream, this] { startAfterHandshake(stream, this); });
}

void Protocol::startAfterHandshake(const boost::shared_ptr<ASIO::IOStream>& stream, Protocol* protocol)
{
    // The stream may have closed or changed its protocol between the post and this call. The
    // pointer is compared with the stream's current protocol before it is dereferenced.
    const uint32_t state = stream->getState();
    const bool live = state == ASIO::IOStream::CONNECTED || state == ASIO::IOStream::FLUSHING;
    if (!live || stream->protocol != protocol) {
        LOG(Log::FLT, "DVL:: %s[%p] fail start DVL protocol on closed connection", stream->getName(),
            static_cast<void*>(stream.get()));
        return;
    }
    // The qualified call bypasses the override in this class, which would send the upgrade request
    // again.
    protocol->LPProtocol::onConnected(stream.get());
    if (protocol->isCurrent())
        protocol->m_client->transport().onConnected();
}

void Protocol::onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error)
{
    IProtocol::onError(s, command, error);
    if (isCurrent())
        m_client->transport().onError(3, static_cast<uint32_t>(error.code()), error.message());
}

void Protocol::onConnectionClosed(ASIO::IOStream* s)
{
    LPProtocol::onConnectionClosed(s);
    if (isCurrent())
        m_client->transport().onClosed();
}

void Protocol::onAllBuffersWriten(ASIO::IOStream*)
{
    if (isCurrent())
        m_client->transport().onOutputDrained();
}

bool Protocol::processPacket(ZWT::PKT::BasePacket* packet)
{
    if (!isCurrent())
        return true;
    // Replies are routed before the channel check, so a request still gets its answer when its
    // channel is no longer assigned.
    if (packet->isReply()) {
        m_client->transport().onResponse(*packet);
        return true;
    }
    m_client->transport().onPacketRead();
    const uint32_t channel = packet->channel();
    // SubChannel packets are exempt because they are what assigns channels; otherwise the first
    // assignment on a new channel would be dropped.
    if (packet->type() != ZWT::PKT::SubChannel::Type && !m_client->isChannelAssigned(channel)) {
        LOG(Log::WRN, "DVL:: drop packet type %u on channel %u that no account holds", packet->type(), channel);
        return true;
    }
    return BaseProtocol::processPacket(packet);
}

uint64_t Protocol::owner(const ZWT::PKT::BasePacket& packet) const
{
    return m_client->uidForChannel(packet.channel());
}

UserChatID Protocol::chatKey(const ZWT::PKT::BasePacket& packet) const
{
    // The owner is part of the key, so one chat seen by two accounts on different channels gives
    // two distinct keys.
    return UserChatID{packet.fixedChatID(0), owner(packet)};
}

} // namespace DVL
