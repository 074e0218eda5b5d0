#include "Protocols/LPProtocol.h"

#include "ASIO/IOStream.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/LPPacket.h"
#include "Protocols/StreamLoop.h"

#include <cstring>

namespace Protocols {

namespace {

// Exact reads: every completion is a whole header or a whole body.
constexpr uint32_t kReadExact = 2;

} // namespace

LPProtocol::LPProtocol(uint32_t headerSize) : m_headerSize(headerSize)
{
    // The length field alone takes four bytes; a shorter header would make
    // getPacketLength read past the header buffer.
    if (headerSize < sizeof(uint32_t))
        Exception::raise("LPProtocol - header size %u is below the 4-byte length field", headerSize);
    m_header.reset(new char[headerSize]);
}

LPProtocol::~LPProtocol()
{
    dropPacket();
}

void LPProtocol::dropPacket() noexcept
{
    if (m_packet) {
        m_packet->release();
        m_packet = nullptr;
    }
}

void LPProtocol::onConnected(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    IProtocol::onConnected(s);
    m_connected = true;
    m_readState = READ_HEADER;
    s->readMode = kReadExact;
    s->requestData(m_header.get(), m_headerSize);
}

bool LPProtocol::onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length)
{
    ASSERT_ON(s->getIOContext());
    if (m_readState == READ_HEADER) {
        const uint32_t n = getPacketLength(m_header.get());
        if (n > m_maxPacketLength) {
            reportError("LPProtocol::onDataReceived() - Package too large (%u bytes)", n);
            return false;
        }
        if (n < m_headerSize) {
            reportError("LPProtocol::onDataReceived() - Package size (%u bytes) less then packet header size (%u bytes)",
                        n, m_headerSize);
            return false;
        }
        LPPacket* packet = createPacket(m_header.get());
        dropPacket();
        m_packet = packet;
        if (!packet)
            return false;
        if (n > m_headerSize) {
            // A subclass's packet may be smaller than the header announces;
            // reading the body into it would overrun it.
            if (packet->size() < n)
                Exception::raise("LPProtocol::onDataReceived() - packet of %u bytes for a length of %u bytes",
                                 packet->size(), n);
            m_readState = READ_BODY;
            buffer = packet->data() + m_headerSize;
            length = n - m_headerSize;
            return true;
        }
    }
    return deliver(buffer, length);
}

bool LPProtocol::deliver(char*& buffer, size_t& length)
{
    m_readState = READ_HEADER;
    // The packet stays ours while onPacket runs: should it throw, the packet
    // is released with the next one or with the protocol.
    const bool done = onPacket(m_packet);
    LPPacket* packet = m_packet;
    m_packet = nullptr;
    if (done)
        packet->release();
    buffer = m_header.get();
    length = m_headerSize;
    // A subclass that closed or detached the stream while handling the packet
    // stops the reading: no read may land in a header buffer that is about
    // to go away.
    return m_connected && stream && stream->getState() == ASIO::IOStream::CONNECTED;
}

void LPProtocol::onConnectionClosed(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    IProtocol::onConnectionClosed(s);
    m_connected = false;
}

LPPacket* LPProtocol::createPacket(const char* header)
{
    return new LPPacket(getPacketLength(header), header, m_headerSize);
}

uint32_t LPProtocol::getPacketLength(const char* header)
{
    uint32_t n;
    std::memcpy(&n, header, sizeof n);
    return n;
}

void LPProtocol::send(Utils::IBuffer* buffer)
{
    ASSERT_ON(streamLoop(this));
    if (!buffer)
        return;
    if (!stream) {
        LOG(Log::WRN, "LPProtocol[%p]::send() without a stream, %u bytes dropped", static_cast<void*>(this),
            buffer->size());
        buffer->release();
        return;
    }
    stream->sendBuffer(buffer);
}

void LPProtocol::send(const Utils::Buffer& buffer)
{
    ASSERT_ON(streamLoop(this));
    if (!stream) {
        LOG(Log::WRN, "LPProtocol[%p]::send() without a stream, %u bytes dropped", static_cast<void*>(this),
            buffer.size());
        return;
    }
    stream->sendData(buffer.data(), buffer.size(), 0);
}

} // namespace Protocols
