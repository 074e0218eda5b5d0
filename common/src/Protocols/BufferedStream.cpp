/*
 * Turns completed reads into calls of onNewData over one contiguous run of held bytes. onConnected
 * asks for the first read; from then on onDataReceived takes in each read, loops over the units
 * and leaves through nextRead, switchProtocol or stopReading, which settle where the next read
 * lands or that there is none. onNewData may change the buffer, m_needBytes and the stream
 * pointer, so the loop looks at them afresh after each call.
 */
#include "Protocols/BufferedStream.h"

#include "ASIO/IOStream.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"

#include <algorithm>

namespace Protocols {

namespace {

// A read completes with whatever has arrived.
constexpr uint32_t kReadAny = 1;
// Below this the quarter growth would add nothing.
constexpr uint32_t kSmallestBuffer = 4;

} // namespace

BufferedStream::BufferedStream(uint32_t initialSize, uint32_t maxSize)
    : m_readBuffer(std::max(initialSize, kSmallestBuffer)), m_maxBufferSize(maxSize)
{
    m_readBuffer.resize(0);
}

BufferedStream::~BufferedStream() = default;

void BufferedStream::onConnected(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    IProtocol::onConnected(s);
    s->readMode = kReadAny;
    // The read has to land right at the end of the held bytes: onDataReceived only raises the size
    // by the read's length and copies nothing.
    s->requestData(m_readBuffer.data() + m_readBuffer.size(), m_readBuffer.capacity() - m_readBuffer.size());
}

bool BufferedStream::onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length)
{
    ASSERT_ON(s->getIOContext());
    // The read landed right behind the held bytes.
    const uint64_t arrived = uint64_t(m_readBuffer.size()) + length;
    if (arrived > m_readBuffer.capacity())
        m_readBuffer.reserve(arrived);
    m_readBuffer.resize(arrived);

    uint32_t consumed = 0;
    while (m_readBuffer.size() - consumed >= m_needBytes) {
        const int r = onNewData(m_readBuffer.data() + consumed, m_readBuffer.size() - consumed);
        // Tested before the error check, because kSwitched is negative as well.
        if (r == kSwitched)
            return switchProtocol(s, consumed, buffer, length);
        if (r < 0)
            Exception::raise("BufferedStream::onDataReceived() - onNewData returned %d", r);
        consumed += static_cast<uint32_t>(r);
        // The call may have changed the buffer (a detach parks it in the
        // stream) or the protocol's place on the stream.
        const uint32_t held = m_readBuffer.size();
        // Detached during the call: the held bytes now sit in the stream's spare buffer, so
        // neither the shift nor a new read may follow.
        if (!stream)
            return stopReading(s);
        // Leaving here keeps onNewData from being called with no bytes when m_needBytes is 0.
        if (consumed == held) {
            m_readBuffer.resize(0);
            consumed = 0;
            break;
        }
        // held was read after the call, so it can be below consumed because the call emptied the
        // buffer. That, or a requested stop, is an ordinary end; otherwise the returned count was
        // wrong.
        if (consumed > held) {
            if (held == 0 || m_needBytes == kStopReading)
                return stopReading(s);
            Exception::raise("BSProtocol::onDataReceived() - process more bytes then read (%u of %u)", consumed, held);
        }
        // Without this the same bytes would be offered again without end.
        if (r == 0)
            break;
    }
    // With 100 bytes held and two units of 40 taken, consumed is 80 and the last 20 move to the
    // front in one go.
    m_readBuffer.lshift(consumed);
    if (m_needBytes == kStopReading)
        return stopReading(s);
    return nextRead(buffer, length);
}

bool BufferedStream::nextRead(char*& buffer, size_t& length)
{
    const uint32_t capacity = m_readBuffer.capacity();
    if (m_needBytes > capacity) {
        if (m_needBytes > m_maxBufferSize)
            Exception::raise("BufferedStream::onDataReceived() - waiting for %u bytes, but max allowed buffer is %u",
                             m_needBytes, m_maxBufferSize);
        LOG(Log::DBG, "Increase buffer to %u bytes", m_needBytes);
        m_readBuffer.reserve(m_needBytes);
    } else if (m_readBuffer.size() == capacity) {
        // With a maximum of 5000, a full buffer of 4096 still grows to 5120; when that is full
        // too, the error follows because 5120 >= 5000.
        if (capacity >= m_maxBufferSize)
            Exception::raise("BSProtocol::onDataReceived() - read buffer is full (%u bytes) (wait for %u bytes)",
                             capacity, m_needBytes);
        LOG(Log::DBG, "Increase buffer on 25%% ...");
        // Not clipped to the maximum: the buffer may end up to a quarter
        // above it, and the next time it is full the error above follows.
        const uint64_t grown = uint64_t(capacity) + capacity / 4;
        if (grown > capacity)
            m_readBuffer.reserve(grown);
    }
    buffer = m_readBuffer.data() + m_readBuffer.size();
    length = m_readBuffer.capacity() - m_readBuffer.size();
    return true;
}

bool BufferedStream::switchProtocol(ASIO::IOStream* s, uint32_t consumed, char*& buffer, size_t& length)
{
    auto* next = dynamic_cast<BufferedStream*>(s->protocol);
    if (!next || next == this)
        Exception::raise("BufferedStream::onDataReceived() - protocol switch on stream %p without a new buffered protocol",
                         static_cast<void*>(s));
    // Set directly, because next->onConnected would request a read of its own.
    next->stream = s;
    m_readBuffer.lshift(consumed);
    m_readBuffer.swap(next->m_readBuffer);
    stream = nullptr;
    // The bytes are already counted in the swapped buffer; a length of 0 makes the nested call
    // parse them without adding any.
    length = 0;
    return next->onDataReceived(s, buffer, length);
}

bool BufferedStream::stopReading(ASIO::IOStream* s)
{
    LOG(Log::IO2, "Stop reading from stream %p", static_cast<void*>(s));
    return false;
}

void BufferedStream::onStreamDetached(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    if (!stream) {
        // Never attached (a connect given up on): no read of ours is pending
        // and the stream's spare buffer stays as it is.
        LOG(Log::DBG, "BufferedStream[%p]::onStreamDetached(%p) never attached", static_cast<void*>(this),
            static_cast<void*>(s));
        return;
    }
    if (s != stream) {
        LOG(Log::PNC, "BufferedStream[%p]::onStreamDetached(%p) have stream %p", static_cast<void*>(this),
            static_cast<void*>(s), static_cast<void*>(stream));
        return;
    }
    LOG(Log::DBG, "BufferedStream[%p] swap buffer with stream %p (%p %u vs %p %u)", static_cast<void*>(this),
        static_cast<void*>(s), static_cast<void*>(m_readBuffer.data()), m_readBuffer.capacity(),
        static_cast<void*>(s->spareBuffer.data()), s->spareBuffer.capacity());
    m_readBuffer.swap(s->spareBuffer);
    // onDataReceived checks this after onNewData to notice a detach made from inside the call.
    stream = nullptr;
}

} // namespace Protocols
