#pragma once
// The plain records the session core builds from received packets and hands
// to its listener (DVL::ClientListener). Each is valid for the call only;
// texts are owned copies, so a listener may copy a record into a closure.
//
// Thread: the network thread builds them; plain values.

#include "DVL/UserChatID.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <string>

namespace DVL {

// RoomLaunch and RoomUpdate: a group chat's subject and version.
struct RoomRecord
{
    UserChatID chat;
    std::string subject;
    std::string secondText;
    uint64_t value = 0;
    uint64_t version = 0;
};

// RoomJoin, RoomKick and RoomLeave: one member change.
struct MembershipRecord
{
    UserChatID chat;
    uint64_t version = 0;
    bool historic = false; // header flag 0x8: not applied to the chat table
    bool replay = false;   // fed from a history reply
    uint64_t member = 0;
    uint64_t actor = 0;
    uint64_t value88 = 0;  // RoomJoin only
    uint32_t value36 = 0;  // RoomJoin only
};

// MessageReadStatus.
struct ReadStatusRecord
{
    UserChatID chat;
    uint64_t value40 = 0;
    uint64_t value56 = 0;
    uint64_t value64 = 0;
};

// MessageDeliveryStatus.
struct DeliveryStatusRecord
{
    UserChatID chat;       // the 16 bytes at packet offset 16 and the owner
    uint64_t value32 = 0;
    uint64_t value40 = 0;
    std::string list69;
    std::string list70;
};

// PersonalNotification of type 1 (an invite).
struct PersonalInviteRecord
{
    uint64_t value16 = 0;
    uint64_t value32 = 0;
    std::string text40;
    std::string text48;
    uint32_t value47 = 0;
    uint32_t value49 = 0;
};

// LookupRequest reply: a phone number look-up.
struct PhoneLookupRecord
{
    std::string text71;
    std::string text72;
    std::string text73;
    std::string text74;
    uint64_t value65 = 0;
};

} // namespace DVL
