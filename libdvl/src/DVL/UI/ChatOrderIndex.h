#pragma once
// DVL::UI::ChatOrderIndex: the positions of a chats list's recent order in
// logarithmic time. Every linked chat holds a slot number (in its
// ChatListLinks); slots grow along the order with gaps between them, and a
// Fenwick tree counts the slots in use, so a chat's position is the number
// of used slots before its own. Moving a chat changes two counts instead of
// the positions of every chat it passes. A chat linked where no free slot
// is left between its neighbours makes the index spread all slots out
// again, with wide gaps at both ends: linear, but rare (a chat moved to the
// top takes the slot just above the first chat).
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
    void add(uint32_t slot, int32_t delta);
    void relabel(AChat* first);

    std::vector<int32_t> m_tree; // Fenwick tree over slots 1..size, [0] unused
    uint32_t m_count = 0;
};

} // namespace DVL::UI
