#pragma once
// RTPFrame: one received RTP packet, counted so that a receiver can keep it
// (pre-roll, look-back) without copying; FrameQueue: a queue of such frames
// linked through the frames themselves.
//
// Thread: the UI thread. Ownership: RTPFrame is reference counted; the
// stream receives into one and a receiver that keeps it moves the reference
// out. A FrameQueue holds one reference per frame.

#include "RTP/BasePacket.h"
#include "RefObj.h"

#include <cstdint>

struct RTPFrame : public RefObj
{
    RTP::BasePacket packet;
    uint32_t timeTag = 0; // set by whoever queues it
    RefObj::Ptr<RTPFrame> next;
};

class FrameQueue
{
public:
    FrameQueue() = default;
    ~FrameQueue() { clear(); }
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    void push(RefObj::Ptr<RTPFrame>&& frame);
    // The oldest frame, taken out; null when empty.
    RefObj::Ptr<RTPFrame> pop();
    RTPFrame* front() const noexcept { return m_head.get(); }
    RTPFrame* back() const noexcept { return m_tail; }
    bool empty() const noexcept { return !m_head; }
    uint32_t size() const noexcept { return m_size; }
    // Releases every frame (one by one, so a long queue never recurses).
    void clear();

private:
    RefObj::Ptr<RTPFrame> m_head;
    RTPFrame* m_tail = nullptr;
    uint32_t m_size = 0;
};
