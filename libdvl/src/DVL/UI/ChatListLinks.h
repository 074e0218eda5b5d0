#pragma once
// DVL::UI::ChatListLinks: the place of one chat in its chats list's recent
// order - the neighbours, the slot of the list's order index (0 while
// unlinked) and the position the chat had when the list last placed, moved
// or dropped it (-1 before it was first placed; BaseChatsList::position
// gives the current one). A chat embeds one; only the chats list
// (BaseChatsList) writes it.
//
// Thread: UI. Ownership: plain data inside the chat; the neighbours are not
// counted (the list's id map holds the references).

#include <cstdint>

namespace DVL::UI {

class AChat;

struct ChatListLinks
{
    AChat* prev = nullptr;
    AChat* next = nullptr;
    int32_t position = -1;
    uint32_t slot = 0;
};

} // namespace DVL::UI
