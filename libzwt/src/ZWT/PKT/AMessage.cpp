/*
 * Lays out the fixed part common to outgoing chat messages: chat id, tag, then zeros.
 */
#include "ZWT/PKT/AMessage.h"

namespace ZWT::PKT {

AMessage::AMessage(uint32_t type, const ChatID& chat, uint32_t tag, uint32_t extra)
    : KVPacket(type, FixedSize, extra)
{
    setFixedChatID(0, chat);
    setFixed<uint32_t>(16, tag);
    zeroFixed(20, FixedSize - 20);
}

} // namespace ZWT::PKT
