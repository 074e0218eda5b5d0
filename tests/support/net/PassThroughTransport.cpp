/*
 * A transport that changes no bytes, for testing the layering itself. Incoming data lands in
 * m_buffer and goes through m_input to whatever read the upper protocol has requested; outgoing
 * buffers go straight to the lower stream.
 */
#include "support/PassThroughTransport.h"

#include "Log/Log.h"
#include "Utils/IBuffer.h"

namespace support {

PassThroughTransport::PassThroughTransport(boost::asio::io_context& io, Protocols::IProtocol* upper, bool opening,
                                           std::atomic<bool>* destroyed)
    : IOTransport(io, "PassThrough", upper), m_input(this), m_opening(opening), m_destroyed(destroyed)
{
}

PassThroughTransport::~PassThroughTransport()
{
    if (m_destroyed)
        *m_destroyed = true;
}

void PassThroughTransport::onConnected(ASIO::IOStream* lower)
{
    IOTransport::onConnected(lower);
    lower->readMode = 1;
    lower->requestData(m_buffer, sizeof m_buffer);
    // With m_opening set, the transport stays in its opening phase until finishOpening() is called
    // from elsewhere.
    if (!m_opening)
        finishOpening();
}

bool PassThroughTransport::onDataReceived(ASIO::IOStream*, char*& buffer, size_t& length)
{
    m_input.onNewData(buffer, static_cast<uint32_t>(length));
    // The lower stream's next read goes into m_buffer again. The state is checked after the data
    // was passed up, so a close made during that call stops the reading.
    buffer = m_buffer;
    length = sizeof m_buffer;
    return getState() != CLOSED;
}

void PassThroughTransport::requestData(char* buffer, uint32_t length)
{
    m_input.requestData(buffer, length);
}

void PassThroughTransport::sendBuffer(Utils::IBuffer* buffer)
{
    if (lower() && getState() <= CONNECTED) {
        lower()->sendBuffer(buffer);
        return;
    }
    LOG(Log::WRN, "%s[%p]::sendBuffer() ignore data for connection state %u", getName(), static_cast<void*>(this),
        getState());
    // A dropped buffer is not handed to a lower stream, so its reference is given up here.
    buffer->release();
}

} // namespace support
