#pragma once
// Utils::Buffer: the growable heap buffer that protocol layers fill and that
// received packets live in (packets and frames derive from it).
//
// Storage is one malloc block grown in place with realloc, at least 64 bytes
// at a time; lshift moves the rest to the front, so data() always points at
// the first unread byte. Bytes beyond the length, and bytes added by resize,
// are not initialised. Lengths and capacities are 32-bit: any request that
// would pass 0xFFFFFFFF bytes is refused with Exception, never wrapped.
//
// Thread: the owner's (no lock). Ownership: single owner; a heap buffer ends
// with release(), one held as a member simply goes out of scope.

#include "Utils/IBuffer.h"
#include "Utils/StrBuffer.h" // the text member of the buffer family

#include <cstddef>
#include <cstdint>

namespace Utils {

class Buffer : public IMutableBuffer
{
public:
    static constexpr uint32_t kGrowthStep = 64;

    // Length and capacity = size; size bytes are copied from bytes unless it
    // is null. Raises Exception when size exceeds 32 bits, MemoryException
    // when malloc fails.
    explicit Buffer(size_t size = 0, const void* bytes = nullptr, int32_t tag = 0);
    ~Buffer() override;

    const char* data() const override { return m_storage; }
    char* data() override { return m_storage; }
    uint32_t size() const override { return m_length; }
    uint32_t size() override { return m_length; }
    uint32_t capacity() const noexcept { return m_capacity; }

    // Grows the storage to max(n, capacity + growth step); nothing when n is
    // not above the capacity. Raises Exception when n exceeds 32 bits and
    // MemoryException when realloc fails (the buffer then stays as it was).
    void reserve(size_t n);
    // Sets the length, growing the storage when needed; never shrinks it.
    void resize(size_t n) override;
    // Appends n bytes (which may lie inside this buffer). Raises Exception
    // when the length would pass 32 bits; the buffer is then unchanged.
    void append(const void* bytes, size_t n);
    // Drops the first n bytes; n above the length logs a panic line and
    // empties the buffer. The capacity never changes.
    void lshift(uint32_t n);
    // Exchanges contents with other; tags and counters stay as they are.
    void swap(Buffer& other) noexcept;
    // Frees the storage.
    void clear() noexcept;
    // Hands the storage to the caller, who frees it with free(); the buffer
    // is left empty. Null when there was no storage.
    [[nodiscard]] char* detach() noexcept;

    void release() override { delete this; }

private:
    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
    uint32_t m_growthStep = kGrowthStep;
    char* m_storage = nullptr;
};

} // namespace Utils
