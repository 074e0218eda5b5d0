/*
 * Releases what a chat message owns and splits key-105 texts into fixed-size items.
 */
#include "DVL/Messages.h"

#include <cstring>

namespace DVL {

ChatMessage::~ChatMessage()
{
    // The texts of a received message share one block: one count change.
    Utils::SharedString::resetShared(
        {&text, &text57, &peerText1, &peerText2, &text16, &text17, &text64, &text69, &text70, &text40});
    ZWT::freeBlob(blob);
}

// Appends to out without clearing it, so reading twice into one list doubles the items. A text of
// 40 bytes gives two 16-byte items and the last 8 bytes are left.
void readItems105(const Utils::EString& items, std::vector<std::array<uint8_t, ZWT::kItem105Size>>& out)
{
    const uint32_t count = static_cast<uint32_t>(items.length()) / ZWT::kItem105Size;
    if (count == 0)
        return;
    out.reserve(out.size() + count);
    const char* p = items.data();
    for (uint32_t i = 0; i < count; ++i, p += ZWT::kItem105Size) {
        std::array<uint8_t, ZWT::kItem105Size> item;
        std::memcpy(item.data(), p, item.size());
        out.push_back(item);
    }
}

} // namespace DVL
