// ChatOrderIndex: slots, their bitmap and word counts, and the relabelling.
#include "DVL/UI/Chats/ChatOrderIndex.h"

#include "DVL/UI/Chats/AChat.h"

#include <algorithm>
#include <bit>

namespace DVL::UI {

namespace {

uint32_t& slotOf(AChat* chat) { return chat->listLinks.slot; }
uint32_t slotOf(const AChat* chat) { return chat->listLinks.slot; }

// The bits set in a word, in a few instructions (std::popcount is a library
// call for the baseline x86-64 target).
int32_t bitsSet(uint64_t w)
{
    w -= (w >> 1) & 0x5555555555555555ull;
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int32_t>((w * 0x0101010101010101ull) >> 56);
}

} // namespace

void ChatOrderIndex::use(uint32_t slot, bool used)
{
    m_used[slot / 64] ^= uint64_t{1} << (slot % 64);
    const int32_t delta = used ? 1 : -1;
    for (size_t i = slot / 64 + 1; i < m_tree.size(); i += i & (~i + 1))
        m_tree[i] += delta;
}

int32_t ChatOrderIndex::position(const AChat* chat) const
{
    const uint32_t slot = slotOf(chat);
    int32_t before = bitsSet(m_used[slot / 64] & ((uint64_t{1} << (slot % 64)) - 1));
    for (size_t i = slot / 64; i > 0; i &= i - 1)
        before += m_tree[i];
    return before;
}

void ChatOrderIndex::link(AChat* chat, AChat* first)
{
    ++m_count;
    const ChatListLinks& l = chat->listLinks;
    const uint32_t lo = l.prev ? slotOf(l.prev) : 0;
    const uint32_t hi = l.next ? slotOf(l.next) : m_size + 1;
    if (hi - lo < 2) {
        relabel(first);
        return;
    }
    // Next to the first or the last chat, so that the gap at that end lasts.
    const uint32_t slot = !l.prev ? hi - 1 : !l.next ? lo + 1 : lo + (hi - lo) / 2;
    slotOf(chat) = slot;
    use(slot, true);
}

void ChatOrderIndex::unlink(AChat* chat)
{
    use(slotOf(chat), false);
    slotOf(chat) = 0;
    --m_count;
}

void ChatOrderIndex::relabel(AChat* first)
{
    // Every other slot in the middle, seven sixteenths of the slots or more
    // free at each end: a chat moved to the top relabels the order once in
    // seven times its length or more.
    m_size = std::max<uint32_t>(256, std::bit_ceil(16 * m_count + 16));
    const size_t words = m_size / 64 + 1;
    m_used.assign(words, 0);
    m_tree.assign(words + 1, 0);
    uint32_t slot = (m_size - 2 * m_count) / 2 + 1;
    for (AChat* c = first; c; c = c->listLinks.next, slot += 2) {
        slotOf(c) = slot;
        m_used[slot / 64] |= uint64_t{1} << (slot % 64);
        ++m_tree[slot / 64 + 1];
    }
    for (size_t i = 1; i <= words; ++i) {
        const size_t parent = i + (i & (~i + 1));
        if (parent <= words)
            m_tree[parent] += m_tree[i];
    }
}

} // namespace DVL::UI
