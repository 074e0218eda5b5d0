#pragma once
// ZWT::GuestInfo: a chat guest with owned copies of its texts, as carried by
// GuestJoined packets; and ZWT::NamePair, a (name, second name) pair that
// the first party (keys 31, 32) or second party (keys 33, 34) of a message
// carries.
//
// Thread: the owner's. Ownership: owns its texts.

#include "Utils/EString.h"

#include <cstdint>
#include <string>

namespace ZWT {

namespace PKT {
class KVPacket;
} // namespace PKT

struct NamePair
{
    std::string name;
    std::string secondName;

    // Keys 31 and 32, each when not empty.
    void writeFirst(PKT::KVPacket& packet) const;
    // Keys 33 and 34, each when not empty.
    void writeSecond(PKT::KVPacket& packet) const;
};

struct GuestInfo
{
    // The view form a guest is built from.
    struct View
    {
        Utils::EString name;
        Utils::EString secondName;
        uint64_t value65 = 0;
    };

    std::string name;        // key 26 (read also from 31 or 33)
    std::string secondName;  // key 3 (read also from 32 or 34)
    uint64_t value65 = 0;
    uint64_t value66 = 0;

    // Key 26 and key 3 when not empty, 65 and 66 when not zero.
    void write(PKT::KVPacket& packet) const;
    // Copies the texts and the value of the view.
    void assign(const View& view);
    // All entries of the packet; a later name key overwrites an earlier one;
    // unknown keys are logged.
    void read(const PKT::KVPacket& packet);
};

} // namespace ZWT
