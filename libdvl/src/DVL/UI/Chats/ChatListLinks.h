#pragma once
// DVL::UI::ChatListLinks: the place of one chat in its chats list's recent
// order - the neighbours, the serial number of the list that links it and
// the slot of that list's order index (both 0 while unlinked), the position
// the chat had when the list last placed, moved or dropped it (-1 before it
// was first placed; BaseChatsList::position gives the current one) and the
// chat's sort keys as the list last read them (SortKey), so that comparing a
// chat with its neighbours reads these few bytes instead of the neighbours'
// chats and infos. A chat embeds one at the head of its object; only the
// chats list (BaseChatsList) writes it, and the chat asks the list to read
// its keys again when it changes one.
//
// Thread: UI. Ownership: plain data inside the chat; the neighbours are not
// counted (the list's id map holds the references).

#include <cstdint>

namespace DVL::UI {

class AChat;

// The default order's keys: rank is favourite (bit 1) and priority (bit 0),
// so a higher rank goes first; equal ranks go by time, newest first.
struct SortKey
{
    uint64_t time = 0;
    uint32_t rank = 0;

    // a belongs before b (strict).
    static bool before(const SortKey& a, const SortKey& b) noexcept
    {
        return a.rank != b.rank ? a.rank > b.rank : b.time < a.time;
    }
};

struct ChatListLinks
{
    AChat* prev = nullptr;
    AChat* next = nullptr;
    uint64_t time = 0; // the sort key: time and rank
    uint32_t rank = 0;
    uint32_t list = 0; // the linking list's serial number
    int32_t position = -1;
    uint32_t slot = 0;

    SortKey key() const noexcept { return {time, rank}; }
    void setKey(const SortKey& key) noexcept
    {
        time = key.time;
        rank = key.rank;
    }
};

} // namespace DVL::UI
