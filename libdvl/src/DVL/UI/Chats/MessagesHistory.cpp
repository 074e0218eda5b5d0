/*
 * Keeps messages ordered by id, newest first, in a doubly linked list of segments. A caller asks
 * find for the neighbour of an id and hands it to insert as the anchor, which decides between the
 * front, the back and the inside of a segment. insert adds a reference and counts the message;
 * remove undoes both. remove also deletes a segment that runs empty, because find reads the end
 * messages of the segments.
 */
#include "DVL/UI/Chats/MessagesHistory.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AMessage.h"
#include "Log/Log.h"

namespace DVL::UI {

MessagesHistory::~MessagesHistory() { clear(); }

void MessagesHistory::clear()
{
    while (MessagesHistorySegment* segment = m_head) {
        unlink(segment);
        delete segment;
    }
    m_count = 0;
}

// In an empty list the segment must become the tail too; the conditional assignment covers that
// case.
void MessagesHistory::linkFront(MessagesHistorySegment* segment) noexcept
{
    segment->prev = nullptr;
    segment->next = m_head;
    (m_head ? m_head->prev : m_tail) = segment;
    m_head = segment;
}

void MessagesHistory::linkBack(MessagesHistorySegment* segment) noexcept
{
    segment->next = nullptr;
    segment->prev = m_tail;
    (m_tail ? m_tail->next : m_head) = segment;
    m_tail = segment;
}

void MessagesHistory::linkAfter(MessagesHistorySegment* segment, MessagesHistorySegment* after) noexcept
{
    segment->prev = after;
    segment->next = after->next;
    (after->next ? after->next->prev : m_tail) = segment;
    after->next = segment;
}

// Where a neighbour is missing, m_head or m_tail is updated instead. The segment is not deleted,
// so its caller can delete it or link it into another list.
void MessagesHistory::unlink(MessagesHistorySegment* segment) noexcept
{
    (segment->prev ? segment->prev->next : m_head) = segment->next;
    (segment->next ? segment->next->prev : m_tail) = segment->prev;
    segment->prev = segment->next = nullptr;
}

AMessage* MessagesHistory::find(uint64_t ts) const
{
    ASSERT_ON(m_thread);
    if (!m_head || ts > m_head->newestTs())
        return nullptr;
    // Everything held is at least this new, so the oldest message is the nearest one.
    if (ts <= m_tail->oldestTs())
        return m_tail->oldest();
    for (MessagesHistorySegment* segment = m_head; segment; segment = segment->next) {
        if (segment->oldestTs() > ts)
            continue;
        // No match here means ts lies in the gap before this segment. With segments 90..70 and
        // 50..30, find(60) skips the first, finds nothing in the second and returns 70.
        if (AMessage* found = segment->find(ts))
            return found;
        return segment->prev ? segment->prev->oldest() : nullptr;
    }
    LOG(Log::PNC, "DVL::UI MessagesHistoryChunk segment not found");
    return m_tail->oldest();
}

AMessage* MessagesHistory::findExact(uint64_t ts) const
{
    ASSERT_ON(m_thread);
    AMessage* found = find(ts);
    return found && found->id() == ts ? found : nullptr;
}

// Duplicates are not checked here, so callers compare the id of what find returned first.
void MessagesHistory::insert(AMessage* message, AMessage* anchor)
{
    ASSERT_ON(m_thread);
    message->addRef();
    ++m_count;
    if (!m_head) {
        linkFront(new MessagesHistorySegment(message, MessagesHistorySegment::IN_MIDDLE, m_segmentOwner));
        return;
    }
    // No anchor means newer than everything held. A full front gets a new head segment whose
    // message sits at the end, leaving the slots before it for later pushes.
    if (!anchor) {
        if (m_head->firstIndex() > 0)
            m_head->pushFront(message);
        else
            linkFront(new MessagesHistorySegment(message, MessagesHistorySegment::AT_END, m_segmentOwner));
        return;
    }
    // The mirror case: the message becomes the oldest and goes into the tail, or into a new tail
    // segment filled from its start.
    if (anchor == m_tail->oldest()) {
        if (m_tail->lastIndex() + 1 < m_tail->capacity())
            m_tail->pushBack(message);
        else
            linkBack(new MessagesHistorySegment(message, MessagesHistorySegment::AT_START, m_segmentOwner));
        return;
    }
    MessagesHistorySegment* segment = anchor->historySegment();
    // split hands back the older part, so it is linked behind. The anchor may have moved with it,
    // which is why its segment is asked for again below.
    if (segment->size() >= 800)
        linkAfter(segment->split(), segment);
    anchor->historySegment()->insertAfter(message, anchor);
}

void MessagesHistory::remove(AMessage* message, bool clearAlive)
{
    ASSERT_ON(m_thread);
    MessagesHistorySegment* segment = message->historySegment();
    if (!segment)
        return;
    // Has to come before the segment's remove, which releases the history's reference and may end
    // the message.
    if (clearAlive)
        message->clearFlags(AMessage::ALIVE);
    segment->remove(message);
    --m_count;
    if (segment->empty()) {
        unlink(segment);
        delete segment;
    }
}

} // namespace DVL::UI
