#pragma once
// XFL::OutFrame: one outgoing XFL frame, already encoded as a complete
// WebSocket frame, waiting in its session's queue until the peer
// acknowledges its number.
//
// The same bytes serve every transmission: the queue holds one reference,
// each hand-over to a connection's output queue adds one, which that queue
// drops (release) once the bytes are written.
//
// Thread: the session's loop; the count is atomic because output queues
// release it.
// Ownership: reference counted, starting at 1 (the creator's, which the
// session's queue takes over).

#include "Utils/Buffer.h"

#include <atomic>
#include <cstdint>

namespace XFL {

class OutFrame : public Utils::Buffer
{
public:
    // An empty frame numbered id; the session's encoder fills it.
    explicit OutFrame(uint32_t id);
    ~OutFrame() override;

    void addRef() noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one deletes the frame.
    void release() override;

    uint32_t id() const noexcept { return m_id; }

    // Queue links, kept by the owning session.
    OutFrame* prev = nullptr;
    OutFrame* next = nullptr;

private:
    std::atomic<int32_t> m_refs{1};
    uint32_t m_id;
};

} // namespace XFL
