#pragma once
// Protocols::LPPacket: one length-prefixed packet, header and body in one
// buffer. LPProtocol reads the body straight into it; senders build one and
// fill header and body themselves. The service's packet classes derive from
// it.
//
// Thread: the owner's (no lock). Ownership: a single owner that ends it with
// release(), as every Utils::Buffer on the heap.

#include "Utils/Buffer.h"

#include <cstddef>
#include <cstdint>

namespace Protocols {

class LPPacket : public Utils::Buffer
{
public:
    // A packet of size bytes, tag 0, contents not initialised.
    explicit LPPacket(uint32_t size);
    // A packet of size bytes whose first headerSize bytes are a copy of
    // header. Raises Exception when the header does not fit the packet.
    LPPacket(uint32_t size, const void* header, uint32_t headerSize);

    // Copies n bytes from source to the start of the packet. Raises
    // Exception when n exceeds the packet's size (the packet is unchanged).
    void copyFrom(const void* source, uint32_t n);

    // Packet objects are recycled per thread, so that receiving a packet
    // costs one allocation (its storage), not two.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;
};

} // namespace Protocols
