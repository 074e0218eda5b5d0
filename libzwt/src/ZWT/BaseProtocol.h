#pragma once
// ZWT::BaseProtocol: turns received packet headers into packet objects and
// dispatches complete packets, through two process-wide 48-entry tables
// indexed by packet type:
// - the packet factory table: the create function of the type's class;
// - the packet processor table: a member function of the protocol object
//   (normally of the session protocol deriving from this class).
// Both are filled by start-up handlers at order 10 of the start-up registry
// (the wire library's registerPacketFactories and the session core's own),
// before any connection opens, and only read afterwards.
//
// The byte stream itself (reading a header, then the body) belongs to the
// length-prefixed protocol layer; packetFromBytes() does the same for a
// packet that is already complete in memory.
//
// Thread: the network thread for a protocol object; the tables are written
// only during start-up and read without locks afterwards.

#include "ZWT/PKT/BasePacket.h"
#include "ZWT/PKT/Packets.h"

#include <cstddef>
#include <cstdint>

namespace ZWT {

class BaseProtocol
{
public:
    using Processor = void (BaseProtocol::*)(PKT::BasePacket* packet);

    static constexpr uint32_t kHeaderSize = PKT::kHeaderSize;
    static constexpr uint32_t kMaxPacketLength = 0x200000;

    BaseProtocol() = default;
    BaseProtocol(const BaseProtocol&) = delete;
    BaseProtocol& operator=(const BaseProtocol&) = delete;
    virtual ~BaseProtocol() = default;

    uint32_t maxPacketLength() const noexcept { return m_maxPacketLength; }

    // The packet object for a received 16-byte header: the factory entry of
    // its type. Raises "Protocol[%p] unsupported command type 0x%06X (size:
    // %u)" for a type without one, the class's too-small message for a short
    // packet. The body is left for the caller to fill.
    PKT::BasePacket* createPacket(const char* header);

    // Dispatches through the processor table and returns true (the caller
    // then drops its reference). Raises "Protocol[%p] no packet processor
    // for 0x%06X (size: %u)" when the type has no processor.
    bool processPacket(PKT::BasePacket* packet);

    // A whole packet of exactly n bytes from memory: its announced length
    // must equal n and lie within 16 and the maximum; then createPacket and
    // the body copied in. The caller owns the returned reference.
    PKT::PacketPtr packetFromBytes(const char* bytes, size_t n);

    // The tables. Types of 48 and above are ignored by the setters and
    // empty for the getters.
    static void setFactory(uint32_t type, PKT::CreateFn create) noexcept;
    static PKT::CreateFn factory(uint32_t type) noexcept;
    static void setProcessor(uint32_t type, Processor processor) noexcept;
    static Processor processor(uint32_t type) noexcept;
    // Empties both tables (tests only).
    static void clearTables() noexcept;

protected:
    void setMaxPacketLength(uint32_t n) noexcept { m_maxPacketLength = n; }

private:
    uint32_t m_maxPacketLength = kMaxPacketLength;
};

// The wire library's start-up handler: fills the factory entries of the
// types the library owns. Registered at order 10 by this library's static
// initialiser.
void registerPacketFactories();

// The session core's share of the factory table (the types marked Session
// or Both); its own start-up handler calls this.
void registerSessionPacketFactories();

} // namespace ZWT
