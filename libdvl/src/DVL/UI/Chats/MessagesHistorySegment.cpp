/*
 * Keeps a window of occupied slots, m_first to m_last, in a heap array, with ids falling as the
 * index rises. Every store goes through place(), which also writes the segment and index into the
 * message, so insertAfter, remove and the hasMore walks start from a message without searching.
 * The cached end timestamps must follow each change at an end, because find trusts them before its
 * binary search. Callers link segments through prev and next, and check for room before a push or
 * a join.
 */
#include "DVL/UI/Chats/MessagesHistorySegment.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AMessage.h"
#include "Log/Log.h"
#include "Utils/functions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace DVL::UI {

std::atomic<uint32_t> MessagesHistorySegment::s_live{0};

namespace {

// The zeroed array makes unoccupied slots null. It must come from the C allocator, because grow
// reallocs it and the destructor frees it.
AMessage** allocateItems(uint32_t capacity)
{
    auto* items = static_cast<AMessage**>(std::calloc(capacity, sizeof(AMessage*)));
    if (!items)
        throw std::bad_alloc();
    return items;
}

// With capacity 500 the first message lands at 0, 499 or 250; any unlisted placement gets the
// middle.
uint32_t indexFor(uint32_t placement, uint32_t capacity)
{
    switch (placement) {
    case MessagesHistorySegment::AT_START:
        return 0;
    case MessagesHistorySegment::AT_END:
        return capacity - 1;
    default:
        return capacity / 2;
    }
}

unsigned high(uint64_t ts) { return static_cast<unsigned>(ts >> 32); }
unsigned low(uint64_t ts) { return static_cast<unsigned>(ts); }

} // namespace

MessagesHistorySegment::MessagesHistorySegment(AMessage* message, uint32_t placement, MessagesHistoryChunk* owner)
    : m_capacity(kCapacity), m_items(allocateItems(kCapacity)), m_owner(owner)
{
    ++s_live;
    LOG(Log::MA1, "DVL::UI::MessagesHistorySegment[%p]::MessagesHistorySegment()", static_cast<void*>(this));
    const uint32_t index = indexFor(placement, m_capacity);
    m_first = m_last = index;
    place(message, index);
    m_newestTs = m_oldestTs = message->id();
}

// Starts empty through the default m_first 1 and m_last 0, whose size is 0 + 1 - 1 = 0.
MessagesHistorySegment::MessagesHistorySegment(uint32_t capacity, MessagesHistoryChunk* owner)
    : m_capacity(capacity), m_items(allocateItems(capacity)), m_owner(owner)
{
    ++s_live;
    LOG(Log::MA1, "DVL::UI::MessagesHistorySegment[%p]::MessagesHistorySegment(capacity=%u)", static_cast<void*>(this),
        capacity);
}

MessagesHistorySegment::~MessagesHistorySegment()
{
    LOG(Log::MA1, "DVL::UI::MessagesHistorySegment[%p]::~MessagesHistorySegment()", static_cast<void*>(this));
    releaseAll();
    std::free(m_items);
    --s_live;
}

// Takes no reference of its own: the caller hands one over or moves it from another slot, and
// clears the slot left behind.
void MessagesHistorySegment::place(AMessage* message, uint32_t index)
{
    m_items[index] = message;
    message->setHistoryPlace(this, index);
}

void MessagesHistorySegment::markEmpty() noexcept
{
    m_first = 1;
    m_last = 0;
}

// The message must be newer than all held here, since m_newestTs is overwritten without a
// comparison. An empty segment restarts in the middle, with room on both sides.
void MessagesHistorySegment::pushFront(AMessage* message)
{
    ASSERT_ON(m_thread);
    if (empty()) {
        m_first = m_last = m_capacity / 2;
        m_oldestTs = message->id();
    } else {
        --m_first;
    }
    place(message, m_first);
    m_newestTs = message->id();
}

void MessagesHistorySegment::pushBack(AMessage* message)
{
    ASSERT_ON(m_thread);
    if (empty()) {
        m_first = m_last = m_capacity / 2;
        m_newestTs = message->id();
    } else {
        ++m_last;
    }
    place(message, m_last);
    m_oldestTs = message->id();
}

void MessagesHistorySegment::insertAfter(AMessage* message, AMessage* anchor)
{
    ASSERT_ON(m_thread);
    // A full segment has m_first 0, so the slots that grow adds at the end are where the shift
    // below goes.
    if (size() == m_capacity)
        grow();
    const uint32_t a = anchor->historyIndex();
    // Compares the messages older than the anchor with the newer ones plus the anchor. With first
    // 10, last 14 and anchor 13 that is 1 against 4, so one message moves towards the end. A side
    // without a free slot is never chosen.
    const bool upwards = m_first == 0 || (m_last + 1 < m_capacity && m_last - a < a + 1 - m_first);
    if (upwards) {
        // The older ones move one slot towards the end.
        for (uint32_t i = m_last + 1; i > a + 1; --i)
            place(m_items[i - 1], i);
        ++m_last;
        place(message, a + 1);
        if (a + 1 == m_last)
            m_oldestTs = message->id();
    } else {
        // The newer ones and the anchor move one slot towards the start.
        for (uint32_t i = m_first - 1; i < a; ++i)
            place(m_items[i + 1], i);
        --m_first;
        place(message, a);
        if (a == m_last)
            m_oldestTs = message->id();
    }
}

void MessagesHistorySegment::remove(AMessage* message)
{
    ASSERT_ON(m_thread);
    const uint32_t index = message->historyIndex();
    message->setHistoryPlace(nullptr, 0);
    if (m_first == m_last) {
        m_items[index] = nullptr;
        markEmpty();
    } else if (index == m_first) {
        m_items[m_first++] = nullptr;
        m_newestTs = m_items[m_first]->id();
    } else if (index == m_last) {
        m_items[m_last--] = nullptr;
        // Only removals at an end change a cached timestamp; the middle cases below leave both end
        // messages in place.
        m_oldestTs = m_items[m_last]->id();
    } else if (m_last - index <= index - m_first) {
        for (uint32_t i = index; i < m_last; ++i)
            place(m_items[i + 1], i);
        m_items[m_last--] = nullptr;
    } else {
        for (uint32_t i = index; i > m_first; --i)
            place(m_items[i - 1], i);
        m_items[m_first++] = nullptr;
    }
    // Comes last because it may drop the final reference, after which the message can't be
    // touched.
    message->release();
}

// Needs at least two messages, so that one stays behind. Of five, two stay and three move to index
// 0 onwards of the new segment, which leaves its free slots on the older side.
MessagesHistorySegment* MessagesHistorySegment::split()
{
    ASSERT_ON(m_thread);
    const uint32_t n = size();
    const uint32_t older = n - n / 2;
    auto* moved = new MessagesHistorySegment(std::max({kCapacity, m_capacity / 2, older}), m_owner);
    const uint32_t from = m_first + n / 2;
    for (uint32_t i = 0; i < older; ++i) {
        moved->place(m_items[from + i], i);
        m_items[from + i] = nullptr;
    }
    moved->m_first = 0;
    moved->m_last = older - 1;
    moved->m_newestTs = moved->m_items[0]->id();
    moved->m_oldestTs = moved->m_items[older - 1]->id();
    m_last = from - 1;
    m_oldestTs = m_items[m_last]->id();
    return moved;
}

// Needs canJoin to hold: with last 299 and 200 older messages, the final one lands at 499, the
// last slot of 500. References move with the slots, so the older segment ends up empty and
// releases nothing.
void MessagesHistorySegment::join(MessagesHistorySegment& older)
{
    ASSERT_ON(m_thread);
    if (older.empty())
        return;
    if (empty()) {
        m_first = 0;
        // Wraps to 0 at the first ++m_last below.
        m_last = static_cast<uint32_t>(-1);
        m_newestTs = older.m_newestTs;
    }
    for (uint32_t i = older.m_first; i <= older.m_last; ++i) {
        place(older.m_items[i], ++m_last);
        older.m_items[i] = nullptr;
    }
    m_oldestTs = older.m_oldestTs;
    older.markEmpty();
}

AMessage* MessagesHistorySegment::find(uint64_t ts) const
{
    ASSERT_ON(m_thread);
    if (empty() || ts > m_newestTs)
        return nullptr;
    // Timestamps fall with the index: the answer is the largest index whose
    // timestamp is not older than ts.
    uint32_t lo = m_first, hi = m_last;
    while (lo < hi) {
        // Rounds up so that lo = mid always advances; rounding down would loop forever once hi is
        // lo + 1. For ids 50, 40, 30 and ts 35, mid 1 keeps 40, mid 2 rejects 30, and 40 is
        // returned.
        const uint32_t mid = lo + (hi - lo + 1) / 2;
        if (m_items[mid]->id() >= ts)
            lo = mid;
        else
            hi = mid - 1;
    }
    return m_items[lo];
}

// Adds slots only at the end, so indexes stored in messages stay valid. If realloc fails, the old
// array and capacity are still in place when this throws.
void MessagesHistorySegment::grow()
{
    ASSERT_ON(m_thread);
    const uint32_t capacity = m_capacity + kGrowStep;
    auto* items = static_cast<AMessage**>(std::realloc(m_items, capacity * sizeof(AMessage*)));
    if (!items)
        throw std::bad_alloc();
    std::memset(items + m_capacity, 0, kGrowStep * sizeof(AMessage*));
    m_items = items;
    m_capacity = capacity;
}

void MessagesHistorySegment::releaseAll()
{
    if (!empty()) {
        for (uint32_t i = m_first; i <= m_last; ++i) {
            AMessage* message = m_items[i];
            m_items[i] = nullptr;
            message->setHistoryPlace(nullptr, 0);
            message->release();
        }
    }
    // An empty window again: capacity 500 gives first 250 and last 249.
    m_first = m_capacity / 2;
    m_last = m_capacity / 2 - 1;
}

void MessagesHistorySegment::dump(std::string& out) const
{
    ASSERT_ON(m_thread);
    Utils::appendFormat(out, "Segment[%p]: msgs=%u cap=%u first=%u last=%u minTS=%u.%u maxTS=%u.%u\r\n",
                        static_cast<const void*>(this), size(), m_capacity, m_first, m_last, high(m_oldestTs),
                        low(m_oldestTs), high(m_newestTs), low(m_newestTs));
}

// Counts the newer messages in this segment, then whole segments along prev, stopping once count
// is exceeded. With count 100, 20 here and 90 in the previous one make 110, hence true. A message
// outside any segment also yields true.
bool MessagesHistorySegment::hasMoreNewerThan(uint32_t count, const AMessage* message)
{
    const MessagesHistorySegment* segment = message->historySegment();
    if (!segment) {
        LOG(Log::PNC, "AMessage[%p] not have segment assigment", static_cast<const void*>(message));
        return true;
    }
    uint64_t seen = message->historyIndex() - segment->m_first;
    for (segment = segment->prev; segment && seen <= count; segment = segment->prev)
        seen += segment->size();
    return seen > count;
}

bool MessagesHistorySegment::hasMoreOlderThan(uint32_t count, const AMessage* message)
{
    const MessagesHistorySegment* segment = message->historySegment();
    if (!segment) {
        LOG(Log::PNC, "AMessage[%p] not have segment assigment", static_cast<const void*>(message));
        return true;
    }
    uint64_t seen = segment->m_last - message->historyIndex();
    for (segment = segment->next; segment && seen <= count; segment = segment->next)
        seen += segment->size();
    return seen > count;
}

} // namespace DVL::UI
