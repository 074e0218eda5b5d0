#pragma once
// DVL::UserChatID: a chat as one account on the connection sees it - the
// 16-byte chat id followed by the u64 owner uid (24 bytes in memory order,
// the owner little-endian). It keys the chats of the session core and the
// client model.
//
// Text forms: a chat id is 32 upper-case hex digits, a user chat id 48, the
// bytes in memory order, high nibble first. The log form of a chat is
// "P:<first>:<second>@<owner>" (G for a group chat), halves in hex and the
// owner in decimal.
//
// Thread: any (plain value).

#include "Utils/EString.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <string>

namespace DVL {

struct UserChatID
{
    static constexpr uint32_t Size = 24;

    ZWT::ChatID chat;
    uint64_t owner = 0;

    bool isZero() const noexcept { return chat.isZero() && owner == 0; }
    // "%c:%lX:%lX@%lu".
    std::string toLogString() const;
    void appendLog(std::string& out) const;

    friend bool operator==(const UserChatID& a, const UserChatID& b) noexcept
    {
        return a.chat == b.chat && a.owner == b.owner;
    }
    friend bool operator!=(const UserChatID& a, const UserChatID& b) noexcept { return !(a == b); }
    friend bool operator<(const UserChatID& a, const UserChatID& b) noexcept
    {
        return a.chat < b.chat || (a.chat == b.chat && a.owner < b.owner);
    }
};

// The 32 and 48 hex digit forms.
std::string toHexString(const ZWT::ChatID& id);
std::string toHexString(const UserChatID& id);

// The chat id of exactly 32 hex digits; any other text (another length, a
// character that is no hex digit) gives the zero chat id and logs
// "DVL:: invalid chat ID string [%s]".
ZWT::ChatID parseChatID(const Utils::EString& text);
// The same without the log line, for a text an operator typed (whose
// mistake is the caller's to report): false for any other text.
bool readChatID(const Utils::EString& text, ZWT::ChatID& out);
// The user chat id of exactly 48 hex digits; any other text gives the zero
// id and logs "DVL:: invalid user chat ID string [%s]".
UserChatID parseUserChatID(const Utils::EString& text);

} // namespace DVL
