#include "ASIO/OutputQueue.h"

#include "Exception.h"
#include "Log/Log.h"
#include "Utils/IBuffer.h"

namespace ASIO {

OutputQueue::~OutputQueue()
{
    clear();
}

void OutputQueue::append(Utils::IBuffer* buffer)
{
    const uint32_t size = buffer->size();
    m_xSendQueue.push_back(Queued{buffer, size});
    ++m_buffers;
    m_bytes += size;
}

uint32_t OutputQueue::pumpQueue()
{
    if (!m_sending.empty()) {
        // A second write over the same buffers would send them twice.
        LOG(Log::PNC, "OutputQueue::pumpQueue() sending buffer is not empty! Size = %u",
            static_cast<unsigned>(m_sending.size()));
        return 0;
    }
    uint32_t flags = 0;
    for (const Queued& q : m_xSendQueue) {
        m_sending.push_back(Piece{q.buffer->data(), q.buffer->size()});
        flags |= static_cast<uint32_t>(q.buffer->tag());
    }
    if (!m_sending.empty())
        ++m_batches;
    return flags;
}

uint32_t OutputQueue::iosWriteComplete()
{
    uint32_t flags = 0;
    for (const Piece& piece : m_sending) {
        if (m_xSendQueue.empty()) {
            LOG(Log::PNC, "OutputQueue::iosWriteComplete() - m_xSendQueue is empty !");
            m_sending.clear();
            Exception::raise("Connection::iosWriteComplete() - m_xSendQueue is empty !");
        }
        // Counted with the size it had when appended, so that the counts stay
        // exact even for a buffer changed while queued.
        const Queued front = m_xSendQueue.front();
        Utils::IBuffer* buffer = front.buffer;
        m_xSendQueue.pop_front();
        --m_buffers;
        m_bytes -= front.size;
        const int size = static_cast<int>(buffer->size());
        flags |= static_cast<uint32_t>(buffer->tag());
        buffer->release();
        if (static_cast<size_t>(size) != piece.size) {
            LOG(Log::PNC, "OutputQueue::iosWriteComplete() - first buffer size is %i but transfered %i bytes", size,
                static_cast<int>(piece.size));
            m_sending.clear();
            Exception::raise("OutputQueue::iosWriteComplete() - first buffer size is %i but transfered %i bytes", size,
                             static_cast<int>(piece.size));
        }
    }
    m_sending.clear();
    return flags;
}

void OutputQueue::clear() noexcept
{
    m_sending.clear();
    // Nothing of the queue counts as written, not even a write in progress:
    // whoever waits for those bytes hears that they did not go.
    for (const Queued& q : m_xSendQueue)
        q.buffer->discard();
    m_xSendQueue.clear();
    m_buffers = 0;
    m_bytes = 0;
}

} // namespace ASIO
