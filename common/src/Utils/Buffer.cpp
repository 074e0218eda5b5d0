/*
 * Manages one malloc block by length and capacity, and keeps the shared total buffersSize in step
 * with the capacity held. The constructor and reserve add to that total, detach subtracts from it.
 * resize and append grow through reserve, while clear and the destructor free through detach, so a
 * new way of gaining or losing storage must go through these or adjust the total itself. Sizes are
 * checked against the 32-bit limit before they are narrowed into the fields.
 */
#include "Utils/Buffer.h"

#include "Exception.h"
#include "Log/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace Utils {

namespace {

constexpr uint64_t kMaxSize = std::numeric_limits<uint32_t>::max();

void checkFits(uint64_t n)
{
    if (n > kMaxSize)
        Exception::raise("Buffer size %llu exceeds the limit of %llu bytes",
                         static_cast<unsigned long long>(n), static_cast<unsigned long long>(kMaxSize));
}

} // namespace

Buffer::Buffer(size_t size, const void* bytes, int32_t tag) : IMutableBuffer(tag)
{
    checkFits(size);
    if (size == 0)
        return;
    m_storage = static_cast<char*>(std::malloc(size));
    if (!m_storage)
        throw MemoryException(static_cast<int32_t>(size));
    if (bytes)
        std::memcpy(m_storage, bytes, size);
    m_length = m_capacity = static_cast<uint32_t>(size);
    // Counted only after malloc succeeded, so a constructor that throws leaves the total
    // untouched.
    buffersSize.fetch_add(size, std::memory_order_relaxed);
}

Buffer::~Buffer()
{
    clear();
}

void Buffer::reserve(size_t n)
{
    checkFits(n);
    if (n <= m_capacity)
        return;
    // Small growth is rounded up to one step so that byte-wise appends
    // reallocate once per step; the step may not carry past the 32-bit limit.
    uint64_t wanted = n;
    // With capacity 100, a request for 110 is only 10 more and becomes 164, while a request for
    // 200 is taken exactly.
    if (wanted - m_capacity < m_growthStep)
        wanted = std::min<uint64_t>(uint64_t(m_capacity) + m_growthStep, kMaxSize);
    auto* grown = static_cast<char*>(std::realloc(m_storage, wanted));
    if (!grown)
        throw MemoryException(static_cast<int32_t>(m_capacity), static_cast<int32_t>(wanted));
    buffersSize.fetch_add(wanted - m_capacity, std::memory_order_relaxed);
    m_storage = grown;
    m_capacity = static_cast<uint32_t>(wanted);
}

void Buffer::resize(size_t n)
{
    checkFits(n);
    if (n > m_capacity)
        reserve(n);
    m_length = static_cast<uint32_t>(n);
}

void Buffer::append(const void* bytes, size_t n)
{
    if (n == 0)
        return;
    // Added in 64 bits, so the sum is checked before it could wrap in the 32-bit length.
    const uint64_t total = uint64_t(m_length) + n;
    checkFits(total);
    if (total > m_capacity) {
        // Appending a part of this buffer: realloc may move it, so keep the offset.
        const auto src = reinterpret_cast<uintptr_t>(bytes);
        // Compared as integers, since bytes may belong to an unrelated block.
        const auto base = reinterpret_cast<uintptr_t>(m_storage);
        const bool inside = m_storage && src >= base && src < base + m_length;
        reserve(total);
        if (inside)
            bytes = m_storage + (src - base);
    }
    std::memmove(m_storage + m_length, bytes, n);
    m_length = static_cast<uint32_t>(total);
}

void Buffer::lshift(uint32_t n)
{
    if (n == 0)
        return;
    if (n > m_length) {
        // A fixed source position, so the line reads the same when this file changes.
        if (Log::enabled(Log::PNC))
            Log::print(Log::PNC, "common/src/Utils/Buffer", 108,
                       "Buffer::lshift - try shift buffer on %u bytes, but current used size is %u", n, m_length);
        m_length = 0;
        return;
    }
    m_length -= n;
    if (m_length)
        std::memmove(m_storage, m_storage + n, m_length);
}

// The total needs no change here: the two capacities only trade places.
void Buffer::swap(Buffer& other) noexcept
{
    std::swap(m_length, other.m_length);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_growthStep, other.m_growthStep);
    std::swap(m_storage, other.m_storage);
}

void Buffer::clear() noexcept
{
    std::free(detach());
}

char* Buffer::detach() noexcept
{
    char* block = m_storage;
    // The block leaves the total even though it is not freed here; from now on it is the caller's.
    if (block)
        buffersSize.fetch_sub(m_capacity, std::memory_order_relaxed);
    m_storage = nullptr;
    m_length = m_capacity = 0;
    return block;
}

} // namespace Utils
