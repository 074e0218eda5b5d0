#pragma once
// ZWT::BaseProtocol: the packet protocol of the service on a byte stream.
//
// The length-prefixed reader underneath reads one 16-byte header, refuses a
// total length below 16 or above the maximum (0x200000 here; the chat
// connection raises it), reads the rest of the packet straight into the
// packet object and hands it over. This class supplies the two service
// steps, each through a process-wide 48-entry table indexed by packet type:
// - createPacket: the packet factory table, the create function of the
//   type's class;
// - processPacket: the packet processor table, a member function of the
//   protocol object (normally of the session protocol deriving from this
//   class).
// Both tables are filled by start-up handlers at order 10 of the start-up
// registry (the wire library's registerPacketFactories and the session
// core's own), before any connection opens, and only read afterwards.
//
// A type without a factory or without a processor is a violation of the
// wire format: the exception leaves the stream reader, which reports it as a
// READ error and closes the stream.
//
// Thread: the loop thread of the attached stream; the tables are written
// only during start-up and read without locks afterwards.
// Ownership: attached to a stream, which owns it. A received packet belongs
// to the reader until processing returns; a processor that keeps it takes a
// reference of its own.

#include "Protocols/LPProtocol.h"
#include "ZWT/PKT/BasePacket.h"
#include "ZWT/PKT/Packets.h"

#include <cstdint>

namespace ZWT {

class BaseProtocol : public Protocols::LPProtocol
{
public:
    using Processor = void (BaseProtocol::*)(PKT::BasePacket* packet);

    static constexpr uint32_t kHeaderSize = PKT::kHeaderSize;
    static constexpr uint32_t kMaxPacketLength = 0x200000;

    BaseProtocol();

    // The packet object for a received 16-byte header whose length the
    // reader has checked: the factory entry of its type. Raises "Protocol[%p]
    // unsupported command type 0x%06X (size: %u)" for a type without one, the
    // class's too-small message for a short packet. The body is left for the
    // reader to fill.
    PKT::BasePacket* createPacket(const char* header) override;

    // One complete packet: dispatches through the processor table and
    // returns true (the reader then drops its reference). Raises
    // "Protocol[%p] no packet processor for 0x%06X (size: %u)" when the type
    // has no processor. The session protocol overrides it to route replies
    // to their requests first.
    virtual bool processPacket(PKT::BasePacket* packet);

    // The tables. Types of 48 and above are ignored by the setters and
    // empty for the getters.
    static void setFactory(uint32_t type, PKT::CreateFn create) noexcept;
    static PKT::CreateFn factory(uint32_t type) noexcept;
    static void setProcessor(uint32_t type, Processor processor) noexcept;
    static Processor processor(uint32_t type) noexcept;
    // Empties both tables (tests only).
    static void clearTables() noexcept;

private:
    // The attached stream's loop; null while detached (any thread).
    boost::asio::io_context* loop() const;
    // Every packet comes from createPacket, so it is a PKT::BasePacket.
    bool onPacket(Protocols::LPPacket* packet) final;
};

// The wire library's start-up handler: fills the factory entries of the
// types the library owns. Registered at order 10 by this library's static
// initialiser.
void registerPacketFactories();

// The session core's share of the factory table (the types marked Session
// or Both); its own start-up handler calls this.
void registerSessionPacketFactories();

} // namespace ZWT
