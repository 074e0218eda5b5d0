#pragma once
// ZWT::MeetingInfo: the meeting record of MeetingPacket (43), read from a
// whole packet or, as one record of a list, from a cursor up to the group
// marker that ends it.
//
// Thread: the owner's. Ownership: texts are views.

#include "Utils/EString.h"
#include "ZWT/KVReader.h"

#include <cstdint>

namespace ZWT {

namespace PKT {
class KVPacket;
} // namespace PKT

struct MeetingInfo
{
    Utils::EString subject;  // key 14
    uint32_t value147 = 0;
    uint32_t value157 = 0;
    uint64_t value155 = 0;
    Utils::EString text146;
    uint64_t value83 = 0;
    Utils::EString text141;
    uint64_t value13 = 0;
    uint64_t value149 = 0;
    Utils::EString text85;
    uint32_t value111 = 0;
    Utils::EString text190;
    uint64_t value156 = 0;

    // Keys 14, 146, 147, 157, 156, 155, 83, 141, 85, 13, 149, 111, 190.
    void write(PKT::KVPacket& packet) const;
    // Reads from the cursor; with nested set a group marker ends the record
    // and is consumed, otherwise it is logged like any unknown key and the
    // record runs to the end.
    void read(KVReader& cursor, bool nested);
    // The packet's entries with nested clear.
    void readPacket(const PKT::KVPacket& packet);
};

} // namespace ZWT
