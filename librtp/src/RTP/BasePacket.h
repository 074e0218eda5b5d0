#pragma once
// RTP::BasePacket: one RTP packet (RFC 3550) of at most 1500 bytes, the raw
// bytes with a view of where its payload and header extension lie.
//
// A sender fills it with init(), writes the payload at `payload`, sets the
// sequence number and timestamp and sends `size` bytes from `data`. A
// receiver reads a datagram into `data` and calls parse(), which checks the
// header and sets the view. Header fields live in `data` only, in network
// byte order; the accessors read and write them there.
//
// Thread: any (a plain value, no shared state). Ownership: none; the view
// points into the packet's own bytes (a copy re-points it into its own).

#include <cstdint>

namespace RTP {

struct BasePacket
{
    static constexpr uint32_t kMaxSize = 1500;
    static constexpr uint32_t kHeaderSize = 12;

    uint8_t data[kMaxSize];
    uint32_t size = 0;
    uint8_t* extension = nullptr; // the 4-byte extension header when X is set
    uint8_t* payload = data + kHeaderSize;
    uint32_t payloadSize = 0; // without header, CSRCs, extension and padding

    BasePacket() = default;
    // A copy takes the first `size` bytes and points its view into its own
    // bytes.
    BasePacket(const BasePacket& other);
    BasePacket& operator=(const BasePacket& other);

    // Version 2, no padding, extension, CSRC or marker; sequence number and
    // timestamp 0; the payload right behind the 12-byte header. `extension`
    // is left as it was.
    void init(uint8_t payloadType, uint32_t ssrc, uint32_t payloadSize);
    // Changes the payload length and the packet length with it.
    void setPayloadSize(uint32_t n);
    // Checks the first len bytes of `data` as a received packet and sets the
    // view. Rejections are logged (FLT); the view then stays as it was,
    // except `extension` when the extension header itself is cut short.
    [[nodiscard]] bool parse(uint32_t len);

    uint8_t version() const { return data[0] >> 6; }
    bool padding() const { return (data[0] & 0x20) != 0; }
    bool hasExtension() const { return (data[0] & 0x10) != 0; }
    uint8_t csrcCount() const { return data[0] & 0x0F; }
    bool marker() const { return (data[1] & 0x80) != 0; }
    uint8_t payloadType() const { return data[1] & 0x7F; }
    uint16_t sequence() const;
    uint32_t timestamp() const;
    uint32_t ssrc() const;
    // The i-th CSRC; i below csrcCount().
    uint32_t csrc(uint32_t i) const;

    void setMarker(bool on) { data[1] = uint8_t((data[1] & 0x7F) | (on ? 0x80 : 0)); }
    void setPayloadType(uint8_t type) { data[1] = uint8_t((data[1] & 0x80) | (type & 0x7F)); }
    void setSequence(uint16_t sequence);
    void setTimestamp(uint32_t timestamp);
    void setSsrc(uint32_t ssrc);
};

} // namespace RTP
