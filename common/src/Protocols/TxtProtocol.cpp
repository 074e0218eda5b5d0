/*
 * Cuts incoming bytes into lines inside one fixed buffer and offers text sending on the same
 * stream. Each read lands behind any unfinished line; the new bytes are scanned for line ends, and
 * complete lines go to applyLine in place. What remains decides the next read: restart at the
 * front, append, or first move the unfinished line down. The line-start pointer and the remembered
 * line-end byte carry the state from one read to the next.
 */
#include "Protocols/TxtProtocol.h"

#include "ASIO/IOStream.h"
#include "Log/Log.h"
#include "Protocols/StreamLoop.h"
#include "Utils/StrBuffer.h"
#include "Utils/functions.h"

#include <cstdarg>
#include <cstring>
#include <memory>

namespace Protocols {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

bool isEol(char c) noexcept
{
    return c == CR || c == LF;
}

// The line-end byte a delivery ends with, when it ends with a lone one (or
// with two equal ones, which are two line ends); 0 otherwise.
char trailingEol(const char* data, size_t length) noexcept
{
    if (length == 0)
        return 0;
    const char last = data[length - 1];
    if (!isEol(last))
        return 0;
    if (length == 1 || !isEol(data[length - 2]) || data[length - 2] == last)
        return last;
    return 0;
}

} // namespace

// A size of zero or less becomes 1. The pointers are taken from m_lineBuffer, so that member must
// stay declared before them.
TxtProtocol::TxtProtocol(int lineBufferSize)
    : m_lineBuffer(static_cast<size_t>(lineBufferSize > 0 ? lineBufferSize : 1))
    , m_bufferStart(m_lineBuffer.data())
    , m_lineStart(m_bufferStart)
    , m_bufferEnd(m_bufferStart + m_lineBuffer.size())
{
}

TxtProtocol::~TxtProtocol() = default;

void TxtProtocol::onConnected(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    IProtocol::onConnected(s);
    m_lineStart = m_bufferStart;
    m_bufferEnd = m_bufferStart + m_lineBuffer.size();
    s->readMode = 1;
    s->requestData(m_bufferStart, m_lineBuffer.size());
}

bool TxtProtocol::onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length)
{
    ASSERT_ON(s->getIOContext());
    char* const data = buffer;
    char* const end = data + length;
    // Worked out before the loop, which overwrites line ends with NUL. An empty delivery keeps the
    // remembered byte.
    const char trailing = length == 0 ? m_lastEol : trailingEol(data, length);

    for (char* p = data; p < end;) {
        const char c = *p;
        if (!isEol(c)) {
            ++p;
            continue;
        }
        // Applies only to a delivery's first byte with no line pending. For "ab\r" followed by
        // "\ncd", the "\n" is skipped instead of yielding an empty line.
        if (p == m_lineStart && p == data && m_lastEol != 0 && m_lastEol != c) {
            // The second half of a CR LF pair whose first half ended the
            // previous delivery.
            m_lineStart = ++p;
            LOG(Log::IO1, "%s[%p] colapse splitted EOL", s->getName(), static_cast<void*>(s));
            continue;
        }
        // Two different line-end bytes form one end, two equal ones form two. In "ab\r\ncd" p is 2
        // and eolEnd 4; in "ab\n\ncd" the second "\n" yields an empty line.
        char* eolEnd = p + 1;
        if (eolEnd < end && isEol(*eolEnd) && *eolEnd != c)
            ++eolEnd;
        *p = '\0';
        // On refusal m_lineStart stays put and the overwritten byte is restored. If "ab" is
        // refused in "ab\ncd\n", the next call gets "ab\ncd" with length 5.
        if (applyLine(m_lineStart, static_cast<uint32_t>(p - m_lineStart)))
            m_lineStart = eolEnd;
        else
            *p = c;
        p = eolEnd;
    }

    // Nothing is pending, so the next read can use the whole buffer again.
    if (m_lineStart == end) {
        m_lastEol = trailing;
        m_lineStart = m_bufferStart;
        nextRead(m_bufferStart, buffer, length);
        return true;
    }
    m_lastEol = 0;
    if (end < m_bufferEnd) {
        nextRead(end, buffer, length);
        return true;
    }
    // The buffer is full and the pending line already starts at its front, so moving it would gain
    // no room.
    if (m_lineStart == m_bufferStart) {
        reportError("TxtProtocol::onDataReceive() - command to large (max size is: %u bytes)", m_lineBuffer.size());
        return false;
    }
    const size_t pending = static_cast<size_t>(end - m_lineStart);
    // The two ranges may overlap, hence memmove. In a 16-byte buffer with a line pending from
    // offset 10, 6 bytes move to the front and the next read gets 10 bytes at offset 6.
    std::memmove(m_bufferStart, m_lineStart, pending);
    m_lineStart = m_bufferStart;
    nextRead(m_bufferStart + pending, buffer, length);
    return true;
}

void TxtProtocol::nextRead(char* at, char*& buffer, size_t& length)
{
    buffer = at;
    length = static_cast<size_t>(m_bufferEnd - at);
}

void TxtProtocol::sendText(const char* text)
{
    ASSERT_ON(streamLoop(this));
    if (!stream) {
        LOG(Log::PNC, "TxtProtocol[%p]::sendText(%s) - no connection fro this protocol", static_cast<void*>(this),
            text);
        return;
    }
    stream->sendData(text, static_cast<uint32_t>(std::strlen(text)), 0);
}

void TxtProtocol::sendText(const std::string& text)
{
    ASSERT_ON(streamLoop(this));
    if (!stream) {
        LOG(Log::PNC, "TxtProtocol[%p]::sendText(%s) - no connection fro this protocol", static_cast<void*>(this),
            text.c_str());
        return;
    }
    // Sends the string's full length, embedded NULs included, while the pointer overload stops at
    // the first NUL.
    stream->sendBuffer(new Utils::StrBuffer(text));
}

void TxtProtocol::sendFormat(const char* format, ...)
{
    ASSERT_ON(streamLoop(this));
    if (!stream)
        return;
    // The unique_ptr frees the buffer if formatting throws; release() then hands it to the
    // stream's output queue.
    auto buffer = std::make_unique<Utils::StrBuffer>();
    va_list args;
    va_start(args, format);
    Utils::VaListEnd end(args);
    Utils::appendFormatV(buffer->str, format, args);
    stream->sendBuffer(buffer.release());
}

} // namespace Protocols
