// ChatOrderIndex: slots, their Fenwick tree and the relabelling.
#include "DVL/UI/ChatOrderIndex.h"

#include "DVL/UI/AChat.h"
#include "DVL/UI/BaseChatsList.h"

#include <algorithm>
#include <bit>

namespace DVL::UI {

namespace {

uint32_t& slotOf(AChat* chat) { return BaseChatsList::links(chat).slot; }
uint32_t slotOf(const AChat* chat) { return BaseChatsList::links(chat).slot; }

} // namespace

void ChatOrderIndex::add(uint32_t slot, int32_t delta)
{
    for (size_t i = slot; i < m_tree.size(); i += i & (~i + 1))
        m_tree[i] += delta;
}

int32_t ChatOrderIndex::position(const AChat* chat) const
{
    int32_t used = 0;
    for (size_t i = slotOf(chat); i > 0; i &= i - 1)
        used += m_tree[i];
    return used - 1;
}

void ChatOrderIndex::link(AChat* chat, AChat* first)
{
    ++m_count;
    const ChatListLinks& l = BaseChatsList::links(chat);
    const uint32_t size = m_tree.empty() ? 0 : static_cast<uint32_t>(m_tree.size() - 1);
    const uint32_t lo = l.prev ? slotOf(l.prev) : 0;
    const uint32_t hi = l.next ? slotOf(l.next) : size + 1;
    if (hi - lo < 2) {
        relabel(first);
        return;
    }
    // Next to the first or the last chat, so that the gap at that end lasts.
    const uint32_t slot = !l.prev ? hi - 1 : !l.next ? lo + 1 : lo + (hi - lo) / 2;
    slotOf(chat) = slot;
    add(slot, 1);
}

void ChatOrderIndex::unlink(AChat* chat)
{
    add(slotOf(chat), -1);
    slotOf(chat) = 0;
    --m_count;
}

void ChatOrderIndex::relabel(AChat* first)
{
    // Every other slot in the middle, a quarter of the slots or more free
    // at each end.
    const uint32_t size = std::max<uint32_t>(64, std::bit_ceil(4 * m_count + 4));
    m_tree.assign(size + 1, 0);
    uint32_t slot = (size - 2 * m_count) / 2 + 1;
    for (AChat* c = first; c; c = BaseChatsList::links(c).next, slot += 2) {
        slotOf(c) = slot;
        m_tree[slot] = 1;
    }
    for (uint32_t i = 1; i <= size; ++i) {
        const uint32_t parent = i + (i & (~i + 1));
        if (parent <= size)
            m_tree[parent] += m_tree[i];
    }
}

} // namespace DVL::UI
