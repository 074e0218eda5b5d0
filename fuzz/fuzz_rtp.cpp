// Received RTP datagrams on arbitrary bytes: the packet parse must keep its
// view inside the datagram, and SRTP unprotect must drop what it cannot
// authenticate without touching memory beyond the datagram. Then the input
// as a packet to send: protected by one context and unprotected by another
// whose keys match, it must come back byte for byte.
// Inputs are datagrams: longer ones are not looked at (run with
// -max_len=1500, as scripts/fuzz.sh does).
#include "HGW/RTPCrypto.h"
#include "RTP/BasePacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void checkParse(RTP::BasePacket& packet, uint32_t len)
{
    if (!packet.parse(len))
        return;
    if (packet.size != len || packet.payload < packet.data + 12 ||
        packet.payload + packet.payloadSize > packet.data + len)
        std::abort();
    if (packet.hasExtension() != (packet.extension != nullptr))
        std::abort();
    RTP::BasePacket copy(packet);
    if (copy.payloadSize != packet.payloadSize || std::memcmp(copy.payload, packet.payload, packet.payloadSize) != 0)
        std::abort();
}

// A packet from a stranger: whatever unprotect makes of it stays inside it.
void checkUnprotectOfStrangeBytes(RTP::BasePacket& packet, uint32_t len, bool rtcp)
{
    static const std::unique_ptr<HGW::RTPCrypto> crypto = [] {
        auto c = std::make_unique<HGW::RTPCrypto>();
        c->setRemoteKey("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd");
        return c;
    }();
    const uint32_t plain = rtcp ? crypto->unprotectRtcp(packet.data, len) : crypto->unprotectRtp(packet.data, len);
    if (plain > len)
        std::abort();
}

// The two ends of one direction of a call. Fresh contexts for every input:
// their replay windows would refuse a sequence number seen before.
void checkRoundTrip(const uint8_t* data, uint32_t len, bool rtcp)
{
    const uint32_t trailer = rtcp ? HGW::RTPCrypto::kRtcpTrailer : HGW::RTPCrypto::kRtpTrailer;
    if (len + trailer > RTP::BasePacket::kMaxSize)
        return;
    HGW::RTPCrypto sender;
    HGW::RTPCrypto receiver;
    sender.setRemoteKey(receiver.localKey());
    receiver.setRemoteKey(sender.localKey());
    if (!sender.hasEncryptor() || !receiver.hasDecryptor())
        std::abort();
    RTP::BasePacket packet;
    std::memcpy(packet.data, data, len);
    const uint32_t sent = rtcp ? sender.protectRtcp(packet.data, len) : sender.protectRtp(packet.data, len);
    if (sent == 0)
        return; // no header the library takes: nothing goes out
    if (sent != len + trailer)
        std::abort();
    const uint32_t received = rtcp ? receiver.unprotectRtcp(packet.data, sent) : receiver.unprotectRtp(packet.data, sent);
    if (received != len || std::memcmp(packet.data, data, len) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > RTP::BasePacket::kMaxSize)
        return 0;
    static const bool initialised = (HGW::RTPCrypto::initLibrary(), true);
    (void)initialised;
    const uint32_t len = uint32_t(size);
    const bool rtcp = (size & 1) != 0;
    RTP::BasePacket packet;
    std::memcpy(packet.data, data, size);
    checkParse(packet, len);
    std::memcpy(packet.data, data, size);
    checkUnprotectOfStrangeBytes(packet, len, rtcp);
    checkRoundTrip(data, len, rtcp);
    return 0;
}
