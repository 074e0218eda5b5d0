#pragma once
// DVL::UI::MessagesHistorySegment: a run of messages of one history in an
// array of fixed capacity, newest first (index `first` holds the newest,
// `last` the oldest). The array grows at either end without moving other
// messages, so that new messages at the newest end and pages of older ones
// at the oldest end are constant-time; an insertion in the middle moves the
// shorter side. Each message knows its segment and its index here.
//
// Thread: UI thread (the thread that made it: its history's). Ownership:
// owned by its MessagesHistory (a chunk or a search's store); each occupied
// slot holds one counted reference.

#include "ASIO/ThreadCheck.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace DVL::UI {

class AMessage;
class MessagesHistoryChunk;

class MessagesHistorySegment
{
public:
    static constexpr uint32_t kCapacity = 500;
    static constexpr uint32_t kGrowStep = 300;
    // Where the first message of a new segment goes: index 0 (room towards
    // older messages), capacity - 1 (room towards newer ones), the middle.
    enum Placement : uint32_t { AT_START = 1, AT_END = 2, IN_MIDDLE = 3 };

    // Takes over the caller's reference to the message.
    MessagesHistorySegment(AMessage* message, uint32_t placement, MessagesHistoryChunk* owner = nullptr);
    MessagesHistorySegment(uint32_t capacity, MessagesHistoryChunk* owner);
    MessagesHistorySegment(const MessagesHistorySegment&) = delete;
    MessagesHistorySegment& operator=(const MessagesHistorySegment&) = delete;
    ~MessagesHistorySegment();

    // The caller makes sure that first > 0 (pushFront) or last + 1 <
    // capacity (pushBack); the reference is taken over.
    void pushFront(AMessage* message);
    void pushBack(AMessage* message);
    // Right after the anchor, on its older side; grows a full segment.
    void insertAfter(AMessage* message, AMessage* anchor);
    // Takes the message out and releases the segment's reference.
    void remove(AMessage* message);
    // Moves the older half into a new segment (not linked) and returns it.
    MessagesHistorySegment* split();
    bool canJoin(const MessagesHistorySegment& older) const noexcept { return m_last + older.size() < m_capacity; }
    // Appends all of the older segment's messages behind the oldest one.
    void join(MessagesHistorySegment& older);
    // The message with exactly ts, else the oldest one newer than ts; null
    // when ts is newer than every message here.
    AMessage* find(uint64_t ts) const;
    void grow();
    // Releases every message (their segment cleared); leaves it empty.
    void releaseAll();
    void dump(std::string& out) const;
    // Whether more than count messages lie beyond the message towards the
    // newer (older) end of its history.
    static bool hasMoreNewerThan(uint32_t count, const AMessage* message);
    static bool hasMoreOlderThan(uint32_t count, const AMessage* message);

    uint32_t size() const noexcept { return m_last + 1 - m_first; }
    bool empty() const noexcept { return size() == 0; }
    uint32_t capacity() const noexcept { return m_capacity; }
    uint32_t firstIndex() const noexcept { return m_first; }
    uint32_t lastIndex() const noexcept { return m_last; }
    uint64_t newestTs() const noexcept { return m_newestTs; }
    uint64_t oldestTs() const noexcept { return m_oldestTs; }
    AMessage* at(uint32_t index) const noexcept { return m_items[index]; }
    AMessage* newest() const noexcept { return empty() ? nullptr : m_items[m_first]; }
    AMessage* oldest() const noexcept { return empty() ? nullptr : m_items[m_last]; }
    MessagesHistoryChunk* owner() const noexcept { return m_owner; }
    void setOwner(MessagesHistoryChunk* owner) noexcept { m_owner = owner; }

    // Live segments of the process, for the memory report.
    static uint32_t liveCount() noexcept { return s_live.load(); }

    MessagesHistorySegment* prev = nullptr; // newer messages
    MessagesHistorySegment* next = nullptr; // older messages

private:
    void place(AMessage* message, uint32_t index);
    void markEmpty() noexcept;

    uint32_t m_capacity;
    uint32_t m_first = 1;
    uint32_t m_last = 0;
    uint64_t m_newestTs = 0;
    uint64_t m_oldestTs = 0;
    AMessage** m_items;
    MessagesHistoryChunk* m_owner;
    [[no_unique_address]] ASIO::ThreadMark m_thread;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
