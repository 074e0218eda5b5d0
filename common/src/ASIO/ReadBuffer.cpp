#include "ASIO/ReadBuffer.h"

#include "ASIO/IOStream.h"
#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstring>

namespace ASIO {

namespace {

// Read mode in which any amount completes a request.
constexpr uint32_t kReadAny = 1;

// Marks a delivery in progress for its scope.
class Delivering
{
public:
    explicit Delivering(bool& flag) : m_flag(flag) { m_flag = true; }
    ~Delivering() { m_flag = false; }
    Delivering(const Delivering&) = delete;
    Delivering& operator=(const Delivering&) = delete;

private:
    bool& m_flag;
};

} // namespace

ReadBuffer::ReadBuffer(IOStream* stream) : m_stream(stream) {}

ReadBuffer::~ReadBuffer() = default;

char* ReadBuffer::requestPosition() const noexcept
{
    return m_destination ? m_destination + m_filled : nullptr;
}

uint32_t ReadBuffer::requestRoom() const noexcept
{
    return m_destination ? m_requested - m_filled : 0;
}

void ReadBuffer::requestData(char* destination, uint32_t length)
{
    ASSERT_ON(m_stream->getIOContext());
    m_destination = destination;
    m_requested = destination ? length : 0;
    m_filled = 0;
    // While a delivery runs, it goes on into this request by itself.
    if (m_leftovers.size() == 0 || m_delivering)
        return;
    // The protocol usually asks from inside its own onDataReceived; the held
    // bytes go to it from the loop, after that call has returned.
    boost::shared_ptr<IOStream> self = m_stream->shared_from_this();
    ASIO::postTo(m_stream->getIOContext(), [this, self = std::move(self)] {
        if (self->getState() != IOStream::CLOSED)
            deliverLeftovers();
    });
}

bool ReadBuffer::advance(uint32_t n)
{
    ASSERT_ON(m_stream->getIOContext());
    if (!m_destination) {
        LOG(Log::PNC, "ReadBuffer::advance(%u) - no requested data !!!", n);
        return false;
    }
    if (n > m_requested - m_filled)
        Exception::raise("ReadBuffer::advance(%u) - only %u bytes requested", n, m_requested - m_filled);
    m_filled += n;
    // An empty advance completes nothing but an empty request.
    if (m_filled < m_requested && (m_stream->readMode != kReadAny || n == 0))
        return true;

    char* position = m_destination;
    size_t length = m_filled;
    m_destination = nullptr;
    m_requested = m_filled = 0;
    if (m_stream->onData(position, length) && position) {
        m_destination = position;
        m_requested = static_cast<uint32_t>(length);
        m_filled = 0;
        return true;
    }
    // The protocol may have asked for its next read from inside onData.
    return m_destination != nullptr;
}

uint32_t ReadBuffer::deliver(const char* bytes, uint32_t length)
{
    ASSERT_ON(m_stream->getIOContext());
    if (!m_destination) {
        LOG(Log::PNC, "ReadBuffer - no requested data !!!");
        return 0;
    }
    uint32_t taken = 0;
    bool emptyRequestServed = false;
    while (taken < length) {
        const uint32_t chunk = std::min(length - taken, m_requested - m_filled);
        if (chunk == 0) {
            // A zero-length request completes once per delivery; a protocol
            // that keeps asking for nothing must not spin here.
            if (emptyRequestServed)
                break;
            emptyRequestServed = true;
        } else
            std::memcpy(m_destination + m_filled, bytes + taken, chunk);
        taken += chunk;
        if (!advance(chunk))
            break;
    }
    return taken;
}

void ReadBuffer::onNewData(const char* bytes, uint32_t length)
{
    ASSERT_ON(m_stream->getIOContext());
    if (m_delivering || m_leftovers.size() > 0) {
        // Older bytes first: these wait behind the ones held or being
        // delivered (the protocol's handler may lead the producer back here).
        m_leftovers.append(bytes, length);
        if (!m_delivering)
            deliverLeftovers();
        return;
    }
    uint32_t taken;
    {
        const Delivering guard(m_delivering);
        taken = deliver(bytes, length);
    }
    if (taken < length) {
        LOG(Log::PNC, "ReadBuffer::onNewData() - processed %u from %u bytes", taken, length);
        holdInFront(bytes + taken, length - taken);
    }
    if (m_destination)
        deliverLeftovers(); // what arrived while these were delivered
}

void ReadBuffer::deliverLeftovers()
{
    while (m_leftovers.size() > 0 && !m_delivering) {
        // Delivered from a buffer of their own, so that bytes arriving
        // meanwhile cannot move them.
        Utils::Buffer held;
        held.swap(m_leftovers);
        uint32_t taken;
        {
            // Should the protocol throw, the stream reports it and closes;
            // the bytes go with it.
            const Delivering guard(m_delivering);
            taken = deliver(held.data(), held.size());
        }
        held.lshift(taken);
        if (m_leftovers.size() == 0)
            held.swap(m_leftovers); // keeps the storage for the next time
        else
            holdInFront(held.data(), held.size());
        if (taken == 0 || !m_destination)
            break;
    }
}

void ReadBuffer::holdInFront(const char* bytes, uint32_t length)
{
    if (length == 0)
        return;
    if (m_leftovers.size() == 0) {
        m_leftovers.append(bytes, length);
        return;
    }
    Utils::Buffer merged;
    merged.reserve(uint64_t(length) + m_leftovers.size());
    merged.append(bytes, length);
    merged.append(m_leftovers.data(), m_leftovers.size());
    merged.swap(m_leftovers);
}

} // namespace ASIO
