/*
 * Turns the frames of one WebSocket connection into messages for the XFL session bound to it.
 * onFrameData joins fragments and passes complete messages to onMessage, which traces them and
 * sends text to the session's parser and close frames to onClose. The session is attached when the
 * handshake completes and detached when the connection closes, so it has to be set before the
 * handshake ends.
 */
#include "XFL/WSProtocol.h"

#include "ASIO/IOStream.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/WSFrame.h"
#include "XFL/BaseFrameParser.h"
#include "XFL/LogRedaction.h"
#include "XFL/WSSession.h"

#include <cstring>

namespace XFL {

namespace Op = Protocols::WSFrame;

WSProtocol::WSProtocol(uint32_t initialSize, uint32_t maxSize) : WEBSocket(initialSize, maxSize) {}

WSProtocol::~WSProtocol() = default;

void WSProtocol::onUserLeave() {}

void WSProtocol::onHandshakeComplete()
{
    WEBSocket::onHandshakeComplete();
    // attachConnection sends the queued frames at once, hence its place after the base class has
    // completed the handshake.
    if (m_session && stream)
        m_session->attachConnection(stream);
}

void WSProtocol::onConnectionClosed(ASIO::IOStream* s)
{
    ASSERT_ON(loopOf(s));
    WEBSocket::onConnectionClosed(s);
    if (WSSession* session = m_session) {
        // Cleared before the detach, so that a call coming back into this protocol no longer finds
        // the session.
        m_session = nullptr;
        session->detachConnection(s);
    }
}

// Control frames may come between the fragments of a message; they are
// complete in themselves.
void WSProtocol::onFrameData(unsigned opcode, const char* data, uint32_t length)
{
    // Bit 0x8 marks the control opcodes, such as 8 for close and 9 for ping. They leave the
    // collected fragments untouched.
    const bool control = (opcode & 0x8) != 0;
    if (control) {
        onMessage(opcode, data, length);
        return;
    }
    if (opcode != Op::CONTINUATION) {
        m_fragments.clear();
        m_fragmentOpcode = opcode;
        if (m_fin) {
            onMessage(opcode, data, length);
            return;
        }
    } else if (m_fragmentOpcode == 0) {
        LOG(Log::WRN, "XFL::WSSession[%p] ignore frame type %u", static_cast<void*>(m_session), opcode);
        return;
    }
    // The limit holds for the joined message: with a maximum of 32768, 32000 bytes held and 800
    // arriving raise, while exactly 32768 pass.
    if (m_fragments.size() + length > m_maxBufferSize)
        Exception::raise("XFL::WSProtocol - fragmented message above %u bytes", m_maxBufferSize);
    m_fragments.append(data, length);
    if (!m_fin)
        return;
    std::string message;
    // Moves the text out first, so the fragment state is already reset when the handler runs or
    // throws.
    message.swap(m_fragments);
    const unsigned messageOpcode = m_fragmentOpcode;
    m_fragmentOpcode = 0;
    onMessage(messageOpcode, message.data(), uint32_t(message.size()));
}

void WSProtocol::onEmptyFrame(unsigned opcode)
{
    // An empty frame still counts: an empty final continuation completes a fragmented message.
    onFrameData(opcode, "", 0);
}

void WSProtocol::onMessage(unsigned opcode, const char* data, uint32_t length)
{
    if (!m_session) {
        if (Log::enabled(Log::FLT)) {
            const std::string shown = redactForLog(data, length);
            Log::print(Log::FLT, __FILE__, __LINE__,
                       "XFL::WSSession[%p] received frame data, but session not assigned. Type %u (%u bytes) from "
                       "[%p]:%s",
                       static_cast<void*>(m_session), opcode, length, static_cast<void*>(stream), shown.c_str());
        }
        return;
    }
    trace(opcode, data, length);
    switch (opcode) {
    case Op::TEXT:
        if (BaseFrameParser* parser = m_session->parser())
            parser->parse(data, length);
        return;
    case Op::CLOSE:
        onClose(data, length);
        return;
    default:
        LOG(Log::WRN, "XFL::WSSession[%p] ignore frame type %u", static_cast<void*>(m_session), opcode);
    }
}

void WSProtocol::trace(unsigned opcode, const char* data, uint32_t length) const
{
    if (!Log::enabled(Log::IO1))
        return;
    // The length test comes first, so strncmp has at least four bytes to read. Very short payloads
    // of other frames count as acknowledgements here too.
    const bool ack = length <= 4 || std::strncmp(data, "<ack", 4) == 0;
    if (!m_session->clientMode() && ack)
        return; // acknowledgements are not traced on the server
    Log::print(Log::IO1, __FILE__, __LINE__, "XFL::WSSession[%p] on receive frame data %u (%u bytes) from [%p]:%s",
               static_cast<void*>(m_session), opcode, length, static_cast<void*>(stream),
               redactForLog(data, length).c_str());
}

void WSProtocol::onClose(const char* data, uint32_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // The status is big-endian: bytes 03 E9 give 3 * 256 + 233 = 1001, the code for an endpoint
    // going away. Reading through unsigned char keeps E9 from turning negative; a payload under
    // two bytes gives 0.
    const unsigned status = length >= 2 ? unsigned(bytes[0]) << 8 | bytes[1] : 0;
    if (status == 1001) {
        LOG(Log::DBG, "XFL::WSSession[%p] user leave or reload the page (con: %p)", static_cast<void*>(m_session),
            static_cast<void*>(stream));
        onUserLeave();
        return;
    }
    LOG(Log::DBG, "XFL::WSSession[%p] receive CLOSE frame with code %u (con: %p)", static_cast<void*>(m_session),
        status, static_cast<void*>(stream));
}

} // namespace XFL
