/*
 * Builds, checks and copies one RTP packet whose header fields exist only as bytes in its own
 * buffer. init() lays out a header for sending, while parse() checks received bytes before setting
 * the payload pointer and sizes. The accessors shift single bytes, so they work on hosts of either
 * byte order. They check no length, so received data must pass parse() first.
 */
#include "RTP/BasePacket.h"

#include "Log/Log.h"

#include <cstring>

namespace RTP {

namespace {

uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t load32(const uint8_t* p) { return load16(p) << 16 | load16(p + 2); }

void store16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void store32(uint8_t* p, uint32_t v)
{
    store16(p, v >> 16);
    store16(p + 2, v);
}

} // namespace

BasePacket::BasePacket(const BasePacket& other)
{
    *this = other;
}

BasePacket& BasePacket::operator=(const BasePacket& other)
{
    if (this == &other)
        return *this;
    std::memcpy(data, other.data, other.size <= kMaxSize ? other.size : kMaxSize);
    size = other.size;
    // Both pointers are rebuilt from their offsets, since copied ones would still point into
    // other's buffer: an extension at offset 16 there lands at offset 16 here.
    extension = other.extension ? data + (other.extension - other.data) : nullptr;
    payload = data + (other.payload - other.data);
    payloadSize = other.payloadSize;
    return *this;
}

void BasePacket::init(uint8_t payloadType, uint32_t ssrc, uint32_t size_)
{
    data[0] = 0x80;
    for (int i = 1; i < 8; ++i)
        data[i] = 0;
    data[1] = payloadType & 0x7F;
    store32(data + 8, ssrc);
    payload = data + kHeaderSize;
    payloadSize = size_;
    size = size_ + kHeaderSize;
}

void BasePacket::setPayloadSize(uint32_t n)
{
    // Whatever is not payload keeps its length: size 32 with payload 20 becomes 32 + 4 - 20 = 16
    // for n = 4.
    size = size + n - payloadSize;
    payloadSize = n;
}

bool BasePacket::parse(uint32_t len)
{
    // A datagram that fills the whole receive buffer may have been cut.
    if (len > kMaxSize - 1) {
        LOG(Log::FLT, "RTP packet too large %u", len);
        return false;
    }
    if (len < kHeaderSize) {
        LOG(Log::FLT, "RTP packet too small %u", len);
        return false;
    }
    if (version() != 2) {
        LOG(Log::FLT, "Bad RTP packet version %u", unsigned(version()));
        return false;
    }
    const uint32_t cc = csrcCount();
    uint32_t pos = kHeaderSize + 4 * cc;
    if (len < pos) {
        LOG(Log::FLT, "RTP packet too small %u for %u CSSRC records", len, cc);
        return false;
    }
    uint8_t* ext = nullptr;
    if (hasExtension()) {
        // The extension's own 4-byte header must be there before its length
        // word is read.
        if (len < pos + 4) {
            extension = data + pos;
            LOG(Log::FLT, "RTP packet too small %u for %u EXT header", len, pos + 4);
            return false;
        }
        ext = data + pos;
        extension = ext;
        // The length field counts 32-bit words after the extension's own header: from pos 16, a
        // value of 2 gives 16 + 4 + 8 = 28.
        pos += 4 + 4 * load16(ext + 2);
        if (len < pos) {
            LOG(Log::FLT, "RTP packet too small %u for %u EXT header", len, pos);
            return false;
        }
    }
    uint32_t rest = len - pos;
    if (padding()) {
        const uint32_t pad = data[len - 1];
        // The count includes its own byte. Comparing before subtracting keeps rest from wrapping:
        // of 8 bytes, a count of 3 leaves 5 and 9 is rejected.
        if (pad > rest) {
            LOG(Log::FLT, "RTP packet too small %u for %u CSSRC records and %u padding", len, cc, pad);
            return false;
        }
        rest -= pad;
    }
    // A null ext clears the pointer an earlier packet may have left.
    extension = ext;
    payloadSize = rest;
    payload = data + pos;
    size = len;
    return true;
}

uint16_t BasePacket::sequence() const { return uint16_t(load16(data + 2)); }
uint32_t BasePacket::timestamp() const { return load32(data + 4); }
uint32_t BasePacket::ssrc() const { return load32(data + 8); }
uint32_t BasePacket::csrc(uint32_t i) const { return load32(data + kHeaderSize + 4 * i); }
void BasePacket::setSequence(uint16_t sequence) { store16(data + 2, sequence); }
void BasePacket::setTimestamp(uint32_t timestamp) { store32(data + 4, timestamp); }
void BasePacket::setSsrc(uint32_t ssrc) { store32(data + 8, ssrc); }

} // namespace RTP
