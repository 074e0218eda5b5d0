/*
 * Builds the outgoing chat-message packets and reads the text back from a user-data one.
 * Constructors that are given content pass a size estimate to the base and then append the
 * entries.
 */
#include "ZWT/PKT/MessagePackets.h"

#include "Log/Log.h"
#include "ZWT/ChatMessageInfo.h"

#include <algorithm>

namespace ZWT::PKT {

namespace {

uint32_t extraFor(uint64_t n)
{
    // Only a hint: an oversized estimate is cut, the writer grows as needed.
    return static_cast<uint32_t>(std::min<uint64_t>(n, 0x7FFFFFFF));
}

} // namespace

ChatMessage::ChatMessage(const ChatID& chat, uint32_t tag, uint32_t extra) : AMessage(Type, chat, tag, extra) {}

ChatMessage::ChatMessage(const ChatID& chat, uint32_t tag, const ChatMessageInfo& info)
    : AMessage(Type, chat, tag, extraFor(info.textBytes() + 136))
{
    info.writePacket(*this);
}

// The 8 covers the longest head of a text entry, a key word and a 32-bit length. An empty text is
// still sent as an entry.
NotifyMessage::NotifyMessage(const ChatID& chat, uint32_t tag, const Utils::EString& text)
    : AMessage(Type, chat, tag, static_cast<uint32_t>(text.length()) + 8)
{
    addString(15, text);
}

CnfInvite::CnfInvite(const ChatID& chat, uint32_t tag, uint32_t extra) : AMessage(Type, chat, tag, extra) {}

ChatTransaction::ChatTransaction(const ChatID& chat, uint32_t tag, const ChatTransactionInfo& transaction)
    : AMessage(Type, chat, tag,
               extraFor(transaction.first.textBytes() + transaction.second.textBytes() + 276))
{
    transaction.write(*this);
}

MessageUserData::MessageUserData(const ChatID& chat, uint32_t tag, const Utils::EString& text)
    : AMessage(Type, chat, tag, static_cast<uint32_t>(text.length()) + 8)
{
    // With an empty text the packet carries no entries, so readText on it leaves its argument
    // unchanged.
    if (!text.empty())
        addString(17, text);
}

void MessageUserData::readText(Utils::EString& text) const
{
    for (KVReader r = entries(); r.valid(); r.next()) {
        // Each match overwrites text, so the last entry with key 17 wins.
        if (!r.isGroupMarker() && r.key() == 17)
            text = r.getString();
        else
            LOG(Log::PNC, "ZWT:: skip entry 0x%08x in MessageUserData", r.keyWord());
    }
}

} // namespace ZWT::PKT
