#pragma once
// Every packet class, and the table that describes them by type: class
// name, fixed size, minimum received length, create function and which
// start-up handler puts the create function into the factory table (the
// wire library's, the session core's, both, or none: such a type can be
// sent but never received).
//
// Thread: any (the table is constant).

#include "ZWT/PKT/AMessage.h"
#include "ZWT/PKT/BasePacket.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/MessagePackets.h"
#include "ZWT/PKT/RoomPackets.h"
#include "ZWT/PKT/SessionPackets.h"

#include <cstdint>
#include <span>

namespace ZWT::PKT {

using CreateFn = BasePacket* (*)(const char* header);

enum class FactoryOwner : uint8_t { None, Wire, Session, Both };

struct PacketClass
{
    uint32_t type;
    const char* name;
    uint32_t fixedSize;
    uint32_t minimum;   // 0: no minimum
    bool keyValue;      // carries entries after the fixed part
    CreateFn create;
    FactoryOwner owner;
};

// The 44 assigned types in ascending order.
std::span<const PacketClass> packetClasses() noexcept;
// The class of a type, or null for an unassigned type (0, 4, 11, 32, 48+).
const PacketClass* packetClass(uint32_t type) noexcept;

} // namespace ZWT::PKT
