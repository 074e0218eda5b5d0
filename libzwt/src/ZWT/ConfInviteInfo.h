#pragma once
// ZWT::ConfInviteInfo: the entries of a CnfInvite packet (conference-call
// invite): texts 3, 14, 2, 15, 106, the conference chat id (key 38) and
// value 44. Key 39 is known and passed over; a stop-call sender adds key 45.
//
// Thread: the owner's. Ownership: texts are views.

#include "Utils/EString.h"
#include "ZWT/ChatID.h"

#include <cstdint>

namespace ZWT {

namespace PKT {
class KVPacket;
} // namespace PKT

struct ConfInviteInfo
{
    Utils::EString text3;
    Utils::EString text14;
    Utils::EString text2;
    Utils::EString text15;
    ChatID confChatId;   // key 38
    uint64_t value44 = 0;
    Utils::EString text106;

    // Keys 3, 14, 2, 15, 106, then 38, then 44 (each when set).
    void write(PKT::KVPacket& packet) const;
    // All entries of the packet; key 39 passed silently, others logged.
    void read(const PKT::KVPacket& packet);
};

} // namespace ZWT
