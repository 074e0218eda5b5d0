#pragma once
// ASIO::OutputQueue: the write side of a byte stream. Buffers handed to the
// stream's sendBuffer wait here, in order, until the stream writes them.
//
// A write takes the whole queue at once: pumpQueue turns every queued buffer
// into one piece of a gather write (no copy), and once that write has
// completed iosWriteComplete takes exactly those buffers off the front,
// checks that each went out whole, releases them and returns the send flags
// they carried. Buffers appended while a write is in progress wait behind it
// and form the next batch.
//
// Send flags travel in the buffer's tag: CloseAfter closes the stream once
// the write carrying the buffer has completed; NoDelay sends that write
// without Nagle delay. The flags of one write are ORed.
//
// Thread: the loop thread of the owning stream; no lock.
// Ownership: the queue owns its buffers; it releases them when they are
// written and discards them when it is cleared or destroyed.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace Utils {
class IBuffer;
} // namespace Utils

namespace ASIO {

class OutputQueue
{
public:
    // Send flags (the buffer's tag).
    enum SendFlags : uint32_t {
        CloseAfter = 0x1, // close the stream once this write has completed
        NoDelay = 0x2,    // TCP_NODELAY on for this write, off after it
    };

    // One piece of a gather write; points into a buffer still in the queue.
    struct Piece
    {
        const char* data;
        size_t size;
    };

    OutputQueue() = default;
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Takes ownership of buffer (not null) and appends it. Admission rules
    // (stream state, send-queue limit) are the stream's.
    void append(Utils::IBuffer* buffer);

    // Builds the sending list of the next write from every queued buffer and
    // returns the OR of their flags; 0 when nothing is queued. Must not be
    // called while a write is in progress: such a call is logged at PNC and
    // refused (the pieces of the write in progress stay as they are, 0 is
    // returned).
    uint32_t pumpQueue();

    // Ends the write of the sending list, which has completed without error:
    // releases its buffers and returns the OR of their flags. Raises
    // Exception when the queue no longer matches the pieces (a buffer missing
    // or of another size); the stream reports that as a WRITE error.
    uint32_t iosWriteComplete();

    // Discards every queued buffer (IBuffer::discard, in queue order) and
    // forgets the write in progress. Only for a stream that has stopped
    // writing (closed its socket).
    void clear() noexcept;

    bool empty() const noexcept { return m_xSendQueue.empty(); }
    bool writing() const noexcept { return !m_sending.empty(); }
    uint32_t buffers() const noexcept { return m_buffers; }
    uint32_t bytes() const noexcept { return m_bytes; }
    // The pieces of the write in progress, empty when none is.
    const std::vector<Piece>& sending() const noexcept { return m_sending; }
    // Number of gather writes prepared so far (one per batch); for tests and
    // reports.
    uint64_t batches() const noexcept { return m_batches; }

private:
    struct Queued
    {
        Utils::IBuffer* buffer;
        uint32_t size; // as counted when appended
    };

    std::deque<Queued> m_xSendQueue;
    std::vector<Piece> m_sending;
    uint32_t m_buffers = 0;
    uint32_t m_bytes = 0;
    uint64_t m_batches = 0;
};

} // namespace ASIO
