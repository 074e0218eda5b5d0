/*
 * Converts chat ids and user chat ids to text and back. The hex forms work on the raw bytes, with
 * the owner packed behind the chat id, so a printed id parses back to the same value. Parsing
 * checks the length first and then the number of bytes decoded.
 */
#include "DVL/UserChatID.h"

#include "Log/Log.h"
#include "Utils/LittleEndian.h"
#include "Utils/functions.h"

namespace DVL {

namespace {

// The byte 0x2F gives "2F": the shift leaves 2, the mask leaves 15, the digit F.
void appendHexBytes(std::string& out, const uint8_t* bytes, uint32_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
}

} // namespace

void UserChatID::appendLog(std::string& out) const
{
    // The private chat {100, 200} of owner 100 gives "P:64:C8@100".
    Utils::appendFormat(out, "%c:%lX:%lX@%lu", chat.kind() == 0 ? 'P' : 'G', static_cast<unsigned long>(chat.first()),
                        static_cast<unsigned long>(chat.second()), static_cast<unsigned long>(owner));
}

std::string UserChatID::toLogString() const
{
    std::string out;
    appendLog(out);
    return out;
}

std::string toHexString(const ZWT::ChatID& id)
{
    std::string out;
    out.reserve(2 * ZWT::ChatID::Size);
    appendHexBytes(out, id.bytes(), ZWT::ChatID::Size);
    return out;
}

std::string toHexString(const UserChatID& id)
{
    std::string out;
    out.reserve(2 * UserChatID::Size);
    appendHexBytes(out, id.chat.bytes(), ZWT::ChatID::Size);
    uint8_t owner[8];
    // Fixes the byte order whatever the host: owner 100 ends the text with 6400000000000000.
    Utils::storeLE(owner, id.owner);
    appendHexBytes(out, owner, sizeof owner);
    return out;
}

bool readChatID(const Utils::EString& text, ZWT::ChatID& out)
{
    // Decoded into a local id, so out keeps its value when the text is refused.
    ZWT::ChatID id;
    if (text.length() != int32_t(2 * ZWT::ChatID::Size) ||
        Utils::hex2bin(text.data(), 2 * ZWT::ChatID::Size, id.bytes()) != ZWT::ChatID::Size)
        return false;
    out = id;
    return true;
}

ZWT::ChatID parseChatID(const Utils::EString& text)
{
    ZWT::ChatID id;
    if (!readChatID(text, id)) {
        LOG(Log::PNC, "DVL:: invalid chat ID string [%s]", text.toString().c_str());
        return ZWT::zeroChatID;
    }
    return id;
}

UserChatID parseUserChatID(const Utils::EString& text)
{
    uint8_t bytes[UserChatID::Size];
    // The length is tested first, because hex2bin is told to read 48 characters.
    if (text.length() != int32_t(2 * UserChatID::Size) ||
        Utils::hex2bin(text.data(), 2 * UserChatID::Size, bytes) != UserChatID::Size) {
        LOG(Log::PNC, "DVL:: invalid user chat ID string [%s]", text.toString().c_str());
        return UserChatID();
    }
    UserChatID id;
    id.chat = ZWT::ChatID::fromBytes(bytes);
    id.owner = Utils::loadLE<uint64_t>(bytes + ZWT::ChatID::Size);
    return id;
}

} // namespace DVL
