#pragma once
// Filling the core's message records from received message packets.
//
// Thread: the network thread.

#include <cstdint>

namespace ZWT::PKT {
class AMessage;
} // namespace ZWT::PKT

namespace DVL {

class ChatMessage;
class ChatNotification;
struct UserChatID;

// A ChatMessage packet of the account owner, with the two values the
// caller gives (0 for a live packet).
void readChatMessage(ChatMessage& message, const ZWT::PKT::AMessage& packet, uint64_t owner, uint64_t value1,
                     uint64_t value2);
// A NotifyMessage packet.
void readNotification(ChatNotification& notification, const ZWT::PKT::AMessage& packet, uint64_t owner);

} // namespace DVL
