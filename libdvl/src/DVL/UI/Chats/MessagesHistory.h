#pragma once
// DVL::UI::MessagesHistory: messages ordered by timestamp (ts.index, larger
// is newer) in a list of segments, newest first. The base of a chat's
// history chunks; the message searches keep their hits in one as well. A
// message lives in at most one history at a time (it knows its segment).
//
// Thread: UI thread (a chunk's: its chat's; a plain one's: the thread that
// made it). Ownership: reference counted (a chat's view holds its chunks; a
// search holds its store as a member); holds one reference to each of its
// messages through its segments.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/MessagesHistorySegment.h"
#include "RefObj.h"

#include <cstdint>

namespace DVL::UI {

class AMessage;

class MessagesHistory : public RefObj
{
public:
    MessagesHistory() = default;
    MessagesHistory(const MessagesHistory&) = delete;
    MessagesHistory& operator=(const MessagesHistory&) = delete;
    ~MessagesHistory() override;

    // The oldest message whose timestamp is not older than ts (the message
    // itself when it is here); null when ts is newer than every message.
    AMessage* find(uint64_t ts) const;
    // The message with exactly that timestamp, or null.
    AMessage* findExact(uint64_t ts) const;
    // Takes a reference; the anchor is what find gives for the message's
    // timestamp (the message goes right behind it, on its older side).
    void insert(AMessage* message, AMessage* anchor);
    // Takes the message out and releases the history's reference; with
    // clearAlive the message no longer counts as part of the model.
    void remove(AMessage* message, bool clearAlive);
    // Releases every message and segment.
    void clear();

    uint32_t size() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    AMessage* newest() const noexcept { return m_head ? m_head->newest() : nullptr; }
    AMessage* oldest() const noexcept { return m_tail ? m_tail->oldest() : nullptr; }
    MessagesHistorySegment* head() const noexcept { return m_head; }
    MessagesHistorySegment* tail() const noexcept { return m_tail; }

    // From the oldest message to the newest: fn(AMessage&).
    template <class Fn>
    void forEach(Fn&& fn) const
    {
        for (MessagesHistorySegment* s = m_tail; s; s = s->prev)
            for (uint32_t i = s->lastIndex() + 1; i-- > s->firstIndex();)
                fn(*s->at(i));
    }

protected:
    void linkFront(MessagesHistorySegment* segment) noexcept;
    void linkBack(MessagesHistorySegment* segment) noexcept;
    // Links a new segment right behind another one (towards older messages).
    void linkAfter(MessagesHistorySegment* segment, MessagesHistorySegment* after) noexcept;
    void unlink(MessagesHistorySegment* segment) noexcept;

    MessagesHistorySegment* m_head = nullptr; // newest messages
    MessagesHistorySegment* m_tail = nullptr; // oldest messages
    uint32_t m_count = 0;
    // The chunk that this history's segments belong to (null for a plain one).
    MessagesHistoryChunk* m_segmentOwner = nullptr;
    [[no_unique_address]] ASIO::ThreadMark m_thread;
};

} // namespace DVL::UI
