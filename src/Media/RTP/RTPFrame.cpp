/*
 * Keeps a singly linked list in which each frame's next reference owns the frame behind it, so the
 * queue itself holds only the head.
 */
#include "Media/RTP/RTPFrame.h"

void FrameQueue::push(RefObj::Ptr<RTPFrame>&& frame)
{
    // Taken first, as the moves below empty the reference.
    RTPFrame* raw = frame.get();
    raw->next = nullptr;
    if (m_tail != nullptr)
        m_tail->next = std::move(frame);
    else
        m_head = std::move(frame);
    m_tail = raw;
    ++m_size;
}

RefObj::Ptr<RTPFrame> FrameQueue::pop()
{
    RefObj::Ptr<RTPFrame> frame = std::move(m_head);
    if (frame) {
        m_head = std::move(frame->next);
        // The tail is a bare pointer and must not outlast the last frame.
        if (!m_head)
            m_tail = nullptr;
        --m_size;
    }
    return frame;
}

void FrameQueue::clear()
{
    while (!empty())
        pop();
}
