#pragma once
// DVL::UI::ChatListLinks: the place of one chat in its chats list's recent
// order - the neighbours and the position (0 for the first chat, -1 before
// the chat was first placed). A chat embeds one; only the chats list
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
};

} // namespace DVL::UI
