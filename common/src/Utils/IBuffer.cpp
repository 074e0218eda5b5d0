#include "Utils/IBuffer.h"

namespace Utils {

// Constant-initialised, so static initialisers of other units may count too.
std::atomic<int32_t> buffersCount{0};
std::atomic<uint64_t> buffersSize{0};

IBuffer::IBuffer(int32_t tag) noexcept : m_tag(tag)
{
    buffersCount.fetch_add(1, std::memory_order_relaxed);
}

IBuffer::~IBuffer()
{
    buffersCount.fetch_sub(1, std::memory_order_relaxed);
}

void IBuffer::discard()
{
    release();
}

void releaseBuffer(IBuffer* buffer) noexcept
{
    if (buffer)
        buffer->release();
}

} // namespace Utils
