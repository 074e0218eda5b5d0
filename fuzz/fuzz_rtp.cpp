// Received RTP datagrams on arbitrary bytes: the packet parse must keep its
// view inside the datagram, and SRTP unprotect must drop what it cannot
// authenticate without touching memory beyond the datagram.
#include "HGW/RTPCrypto.h"
#include "RTP/BasePacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > RTP::BasePacket::kMaxSize)
        return 0;
    RTP::BasePacket packet;
    std::memcpy(packet.data, data, size);
    const uint32_t len = uint32_t(size);
    if (packet.parse(len)) {
        if (packet.size != len || packet.payload < packet.data + 12 ||
            packet.payload + packet.payloadSize > packet.data + len)
            std::abort();
        if (packet.hasExtension() != (packet.extension != nullptr))
            std::abort();
        RTP::BasePacket copy(packet);
        if (copy.payloadSize != packet.payloadSize || std::memcmp(copy.payload, packet.payload, packet.payloadSize) != 0)
            std::abort();
    }

    static const bool initialised = (HGW::RTPCrypto::initLibrary(), true);
    static const std::unique_ptr<HGW::RTPCrypto> crypto = [] {
        auto c = std::make_unique<HGW::RTPCrypto>();
        c->setRemoteKey("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd");
        return c;
    }();
    (void)initialised;
    std::memcpy(packet.data, data, size);
    const uint32_t plain = (size & 1) ? crypto->unprotectRtcp(packet.data, len) : crypto->unprotectRtp(packet.data, len);
    if (plain > len)
        std::abort();
    return 0;
}
