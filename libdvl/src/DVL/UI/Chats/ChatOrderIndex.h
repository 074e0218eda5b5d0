#pragma once
// DVL::UI::ChatOrderIndex: the positions of a chats list's recent order in
// logarithmic time. Every linked chat holds a slot number (in its
// ChatListLinks); slots grow along the order with gaps between them. A
// bitmap marks the slots in use and a Fenwick tree counts them per 64-slot
// word, so a chat's position is the used slots of the words before its own
// plus those below it in its word. Moving a chat flips two bits and
// changes two counts instead of the positions of every chat it passes; the
// bitmap and the tree take three to six bytes per chat, and a move reads
// one word of the bitmap and a short path of the small tree. A chat linked
// where no free slot is left between its neighbours makes the index spread
// all slots out again, with wide gaps at both ends: linear, but rare (a
// chat moved to the top takes the slot just above the first chat, and the
// gap above the first chat is seven times the list's length or more after
// each spreading).
//
// Thread: its list's (UI). Ownership: a plain value inside the list.

#include <cstdint>
#include <vector>

namespace DVL::UI {

class AChat;

class ChatOrderIndex
{
public:
    // The chat was just linked between its neighbours; first is the order's
    // first chat (after the link).
    void link(AChat* chat, AChat* first);
    // Before the chat is unlinked.
    void unlink(AChat* chat);
    // The chat's position; the chat must be linked.
    int32_t position(const AChat* chat) const;

private:
    void use(uint32_t slot, bool used);
    void relabel(AChat* first);

    std::vector<uint64_t> m_used; // bit s % 64 of word s / 64: slot s in use
    std::vector<int32_t> m_tree;  // Fenwick tree over the words, [0] unused
    uint32_t m_size = 0;          // slots 1..m_size; 0 is no slot
    uint32_t m_count = 0;
};

} // namespace DVL::UI
