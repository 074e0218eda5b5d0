#pragma once
// The buffer interfaces and the process-wide buffer counters.
//
// A buffer has exactly one owner at a time and carries no reference count:
// ownership passes with the pointer, and the owner gives the buffer up with
// release(). Output queues hold IBuffer (read-only); writers use
// IMutableBuffer.
//
// Thread: one thread at a time (the owner's); only the counters are shared.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Utils {

// Live IBuffer objects of every kind (plain, text and every subclass).
extern std::atomic<int32_t> buffersCount;
// Sum of the capacities of all live Utils::Buffer storages, in bytes.
extern std::atomic<uint64_t> buffersSize;

class IBuffer
{
public:
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;
    virtual ~IBuffer();

    // First byte; may be null when the buffer is empty.
    virtual const char* data() const = 0;
    // Length in bytes.
    virtual uint32_t size() const = 0;
    // Destroys the buffer; the pointer must not be used afterwards.
    virtual void release() = 0;
    // Gives up a buffer whose bytes were not (all) written: an output queue
    // cleared before they went out, a stream that refused it. A buffer whose
    // bytes must not vanish unnoticed takes them back here; by default it is
    // just released. The pointer must not be used afterwards.
    virtual void discard();

    // A caller's mark that travels with the buffer; buffers never interpret it.
    int32_t tag() const noexcept { return m_tag; }

protected:
    explicit IBuffer(int32_t tag = 0) noexcept;

private:
    int32_t m_tag;
};

class IMutableBuffer : public IBuffer
{
public:
    using IBuffer::data;
    using IBuffer::size;

    // Writable first byte.
    virtual char* data() = 0;
    // The same length as the const form, for writers.
    virtual uint32_t size() = 0;
    // Sets the length. Raises Exception when n does not fit the buffer's
    // 32-bit length, MemoryException when storage cannot be had.
    virtual void resize(size_t n) = 0;

protected:
    using IBuffer::IBuffer;
};

// Releases the buffer; null is ignored.
void releaseBuffer(IBuffer* buffer) noexcept;

// releaseBuffer as a constant, usable as a deleter from static initialisation on.
inline constexpr void (*bufferReleaser)(IBuffer*) = &releaseBuffer;

} // namespace Utils
