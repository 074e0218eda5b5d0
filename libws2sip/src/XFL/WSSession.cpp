/*
 * Encodes a session's outgoing messages as WebSocket text frames, on three paths. newOutFrame puts
 * the encoded bytes in a frame object for its caller, acknowledgements go through sendText into a
 * buffer of the connection, and sendData uses the protocol's own sendFrame. The sending paths
 * depend on m_connection, which close() moves away before it shuts the stream.
 */
#include "XFL/WSSession.h"

#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "Protocols/WEBSocket.h"
#include "Protocols/WSFrame.h"
#include "Utils/functions.h"
#include "XFL/LogRedaction.h"
#include "XFL/OutFrame.h"
#include "XFL/WSProtocol.h"

#include <memory>

namespace XFL {

WSSession::WSSession(bool clientMode) : m_clientMode(clientMode) {}

WSSession::~WSSession() = default;

OutFrame* WSSession::newOutFrame(const char* data, uint32_t length, uint32_t id)
{
    // The deleter gives the frame back through its own release() if encodeFrame throws. The
    // release() in the return statement is the unique_ptr's: it only hands the pointer to the
    // caller.
    std::unique_ptr<OutFrame, void (*)(OutFrame*)> frame(new OutFrame(id), [](OutFrame* f) { f->release(); });
    Protocols::WEBSocket::encodeFrame(*frame, true, Protocols::WSFrame::TEXT, m_clientMode, data, length);
    return frame.release();
}

void WSSession::onAck(uint32_t ack)
{
    ASSERT_ON(loop());
    BaseSession::onAck(ack);
    // Only the server side answers. If both ends replied to a standalone acknowledgement, each
    // reply would call for another without end.
    if (m_clientMode || !m_connection)
        return;
    sendAck();
    LOG(Log::IO2, "XFL::WSSession[%p] do ACK %u <-> %u with connection %p", static_cast<void*>(this), ack,
        lastInId(), static_cast<void*>(m_connection.get()));
}

// Uses m_connection unchecked, so the caller must have tested it, as sendAck does.
void WSSession::sendText(const std::string& text)
{
    Utils::IMutableBuffer* buffer = m_connection->newBuffer(0, 0);
    try {
        Protocols::WEBSocket::encodeFrame(*buffer, true, Protocols::WSFrame::TEXT, m_clientMode, text.data(),
                                          uint32_t(text.size()));
    } catch (...) {
        buffer->release();
        throw;
    }
    m_connection->sendBuffer(buffer);
}

void WSSession::sendAck()
{
    ASSERT_ON(loop());
    if (!m_connection)
        return;
    std::string text;
    Utils::appendFormat(text, "<ack lrfId=\"%u\" />", lastInId());
    sendText(text);
    if (m_clientMode)
        LOG(Log::IO1, "XFL::WSSession[%p] sent data to [%p]: %s", static_cast<void*>(this),
            static_cast<void*>(m_connection.get()), text.c_str());
}

void WSSession::sendData(const std::string& text)
{
    ASSERT_ON(loop());
    Protocols::WEBSocket* socket = webSocket();
    // Null without a connection, and also when the stream's protocol is not a WEBSocket.
    if (!socket) {
        if (Log::enabled(Log::FLT))
            Log::print(Log::FLT, __FILE__, __LINE__, "XFL::WSSession[%p] drop out data: %s", static_cast<void*>(this),
                       redactForLog(text).c_str());
        return;
    }
    socket->sendFrame(true, Protocols::WSFrame::TEXT, text.data(), uint32_t(text.size()));
    if (Log::enabled(Log::IO1))
        Log::print(Log::IO1, __FILE__, __LINE__, "XFL::WSSession[%p] sent data to [%p]: %s", static_cast<void*>(this),
                   static_cast<void*>(m_connection.get()), redactForLog(text).c_str());
}

Protocols::WEBSocket* WSSession::webSocket() const
{
    return m_connection ? dynamic_cast<Protocols::WEBSocket*>(m_connection->protocol) : nullptr;
}

bool WSSession::close()
{
    ASSERT_ON(loop());
    if (!m_connection)
        return false;
    // The local pointer holds the stream through the steps below, while the session already has no
    // connection.
    ASIO::IOStreamPtr connection = std::move(m_connection);
    if (auto* protocol = dynamic_cast<WSProtocol*>(connection->protocol))
        protocol->setSession(nullptr); // its close report is no longer ours
    if (Protocols::IProtocol* protocol = connection->protocol)
        protocol->close(connection.get());
    connection->flushAndClose();
    return true;
}

} // namespace XFL
