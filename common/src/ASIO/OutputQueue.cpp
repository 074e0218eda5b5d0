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
    m_xSendQueue.push_back(buffer);
    ++m_buffers;
    m_bytes += buffer->size();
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
    for (Utils::IBuffer* buffer : m_xSendQueue) {
        m_sending.push_back(Piece{buffer->data(), buffer->size()});
        flags |= static_cast<uint32_t>(buffer->tag());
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
        Utils::IBuffer* buffer = m_xSendQueue.front();
        m_xSendQueue.pop_front();
        --m_buffers;
        m_bytes -= buffer->size();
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
    for (Utils::IBuffer* buffer : m_xSendQueue)
        buffer->release();
    m_xSendQueue.clear();
    m_buffers = 0;
    m_bytes = 0;
}

} // namespace ASIO
