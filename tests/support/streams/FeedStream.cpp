/*
 * A stream driven by hand, without a socket. requestData notes where the protocol wants its next
 * bytes; deliver and feed copy them there and run onData within the caller's own call. Sent
 * buffers are held until takeOutput collects them, or released at once in Drop mode, where only
 * their flags remain.
 */
#include "support/FeedStream.h"

#include "ASIO/Error.h"
#include "Exception.h"
#include "Utils/IBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace support {

FeedStream::FeedStream(boost::asio::io_context& io, Protocols::IProtocol* protocol, Output output)
    : IOStream("FeedStream", protocol), m_io(io), m_output(output)
{
}

FeedStream::~FeedStream()
{
    // Output that was never taken still belongs to the stream.
    for (Utils::IBuffer* buffer : m_sent)
        buffer->release();
}

bool FeedStream::deliver(std::string_view bytes)
{
    if (bytes.size() > m_readLength)
        throw std::runtime_error("delivery larger than the requested read");
    if (!bytes.empty())
        std::memcpy(m_readAt, bytes.data(), bytes.size());
    return complete(bytes.size());
}

bool FeedStream::feed(const void* bytes, size_t n)
{
    const char* from = static_cast<const char*>(bytes);
    while (n > 0) {
        if (!m_readAt || m_state != CONNECTED)
            return false;
        const size_t take = std::min(n, m_readLength - m_filled);
        std::memcpy(m_readAt + m_filled, from, take);
        m_filled += take;
        from += take;
        n -= take;
        // Outside read mode 1 a read completes only when full. With reads of 4 bytes, feeding 6
        // completes one and leaves m_filled at 2 for the next feed; in mode 1 the last 2 would
        // complete a read as well.
        if (m_filled < m_readLength && readMode != 1)
            continue;
        try {
            complete(m_filled);
        } catch (const Exception& e) {
            onIOError(READ, ASIO::Error(e.what(), -1));
        }
    }
    return true;
}

bool FeedStream::complete(size_t filled)
{
    char* position = m_readAt;
    size_t length = filled;
    // Cleared before onData, so that a read requested from inside it is not wiped afterwards. When
    // onData returns true, position and length describe the next read.
    m_readAt = nullptr;
    m_readLength = 0;
    m_filled = 0;
    const bool more = onData(position, length);
    if (more)
        requestData(position, static_cast<uint32_t>(length));
    return more;
}

void FeedStream::requestData(char* buffer, uint32_t length)
{
    m_readAt = buffer;
    m_readLength = length;
    m_filled = 0;
}

std::string FeedStream::takeOutput()
{
    std::string out;
    for (Utils::IBuffer* buffer : m_sent) {
        out.append(buffer->data(), buffer->size());
        buffer->release();
    }
    m_sent.clear();
    return out;
}

void FeedStream::sendBuffer(Utils::IBuffer* buffer)
{
    // The stream owns the buffer from the call on, so one refused in a late state must be released
    // here; its flags are not recorded.
    if (m_state >= FLUSHING) {
        buffer->release();
        return;
    }
    m_sentFlags |= static_cast<uint32_t>(buffer->tag());
    if (m_output == Output::Drop)
        buffer->release();
    else
        m_sent.push_back(buffer);
}

} // namespace support
