#pragma once
// Protocols::LPProtocol: reads a byte stream as a sequence of length-prefixed
// packets and hands each complete packet to the subclass.
//
// A packet is a fixed-size header followed by a body; by default the first
// four header bytes hold the total packet length (header included) as an
// unsigned 32-bit number in host byte order. The protocol reads exactly one
// header into a buffer of its own, checks the length against the header size
// and the maximum, reads exactly the rest of the packet straight into a new
// packet (one allocation, no copy of the body), delivers it with onPacket and
// starts on the next header. A length out of range is a framing error: it is
// reported as a READ error and the stream closes.
//
//   class MyProtocol : public Protocols::LPProtocol {
//   public:
//       MyProtocol() : LPProtocol(16) {}
//       bool onPacket(Protocols::LPPacket* p) override { handle(*p); return true; }
//   };
//
// Thread: the loop thread of the attached stream; no lock.
// Ownership: attached to a stream, which owns it (IProtocol). The protocol
// owns the packet being read until it is delivered; onPacket decides who
// owns it afterwards.

#include "Protocols/IProtocol.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Utils {
class Buffer;
class IBuffer;
} // namespace Utils

namespace Protocols {

class LPPacket;

class LPProtocol : public IProtocol
{
public:
    static constexpr uint32_t kDefaultMaxPacketLength = 0x80000;

    // headerSize: the fixed header size, at least 4 (the length field).
    // Raises Exception for a smaller one.
    explicit LPProtocol(uint32_t headerSize);
    // Releases the packet still being read, if any.
    ~LPProtocol() override;

    // Attaches, switches the stream to exact reads and asks for the first
    // header.
    void onConnected(ASIO::IOStream* s) override;
    // One completed exact read: a header or a body. Checks the length,
    // allocates the packet and reads its body into it, or delivers it.
    // Returns false (no further read) after a framing error, when
    // createPacket gave no packet, and when onPacket closed or detached the
    // stream.
    bool onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length) override;
    void onConnectionClosed(ASIO::IOStream* s) override;

    // Builds the packet for a header whose length has been checked. Default:
    // an LPPacket of getPacketLength(header) bytes starting with a copy of
    // the header. Returning null stops reading without a report (the
    // subclass reports what it must).
    virtual LPPacket* createPacket(const char* header);
    // One complete packet. Return true to have the protocol release it now,
    // false when the subclass has taken it over.
    virtual bool onPacket(LPPacket* packet) = 0;
    // The total packet length that a header announces. Default: the first
    // four header bytes as an unsigned 32-bit number in host byte order.
    virtual uint32_t getPacketLength(const char* header);

    // Sends buffer on the attached stream; ownership passes to the stream's
    // output queue. Without a stream the buffer is released and nothing is
    // sent.
    void send(Utils::IBuffer* buffer);
    // Sends a copy of buffer's bytes (tag 0); the caller keeps buffer.
    void send(const Utils::Buffer& buffer);

    uint32_t headerSize() const noexcept { return m_headerSize; }
    uint32_t maxPacketLength() const noexcept { return m_maxPacketLength; }
    bool isConnected() const noexcept { return m_connected; }

protected:
    // Largest accepted total length; subclasses may set another value.
    uint32_t m_maxPacketLength = kDefaultMaxPacketLength;

private:
    enum ReadState : uint32_t { READ_HEADER = 1, READ_BODY = 2 };

    // Hands the current packet to onPacket and sets up the next header read.
    bool deliver(char*& buffer, size_t& length);
    void dropPacket() noexcept;

    bool m_connected = false;
    uint32_t m_readState = READ_HEADER;
    std::unique_ptr<char[]> m_header;
    const uint32_t m_headerSize;
    LPPacket* m_packet = nullptr;
};

} // namespace Protocols
