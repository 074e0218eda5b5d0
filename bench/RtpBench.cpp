// Conference media: per-packet RTP build and parse (goal: under 1 us each);
// SRTP protect plus unprotect of one 172-byte G.722 packet through
// HGW::RTPCrypto (libsrtp2), side by side with the bare work it stands for
// done with OpenSSL in the same run (AES-128-CTR over the 160-byte payload
// and HMAC-SHA1 over the packet, twice: once to protect, once to check);
// and SDP: the first offer of a call and parsing plus applying the answer.
//
// Reported: items_per_second = packets (or SDP texts) per second.
#include "HGW/ASDPController.h"
#include "HGW/RTPCrypto.h"
#include "RTP/BasePacket.h"
#include "SDP/Parser.h"

#include "Table.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t kPayload = 160;

void BM_RtpBuild_Own(benchmark::State& state)
{
    uint8_t frame[kPayload];
    std::memset(frame, 0x55, sizeof frame);
    RTP::BasePacket packet;
    uint32_t n = 0;
    for (auto _ : state) {
        packet.init(9, 0x11223344, kPayload);
        packet.setSequence(uint16_t(n));
        packet.setTimestamp(n * 160);
        std::memcpy(packet.payload, frame, kPayload);
        benchmark::DoNotOptimize(packet.data);
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    bench::atLeast(state, "items_per_second", 1e6); // under 1 us a packet
}
BENCHMARK(BM_RtpBuild_Own);

void BM_RtpParse_Own(benchmark::State& state)
{
    RTP::BasePacket packet;
    packet.init(9, 0x11223344, kPayload);
    std::memset(packet.payload, 0x55, kPayload);
    const uint32_t size = packet.size;
    for (auto _ : state) {
        if (!packet.parse(size))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(packet.payloadSize);
    }
    state.SetItemsProcessed(state.iterations());
    bench::atLeast(state, "items_per_second", 1e6); // under 1 us a packet
}
BENCHMARK(BM_RtpParse_Own);

// A G.722 packet with room for the SRTP tag.
struct SrtpPacket
{
    uint8_t bytes[RTP::BasePacket::kMaxSize];
    RTP::BasePacket plain;

    SrtpPacket()
    {
        plain.init(9, 0xCAFE0001, kPayload);
        std::memset(plain.payload, 0x5A, kPayload);
    }
    // The plain packet with the next sequence number, copied into bytes.
    uint32_t next(uint32_t n)
    {
        plain.setSequence(uint16_t(n));
        plain.setTimestamp(n * 160);
        std::memcpy(bytes, plain.data, plain.size);
        return plain.size;
    }
};

void BM_Srtp_Own(benchmark::State& state)
{
    HGW::RTPCrypto::initLibrary();
    HGW::RTPCrypto sender, receiver;
    sender.setRemoteKey(receiver.localKey());
    receiver.setRemoteKey(sender.localKey());
    SrtpPacket packet;
    uint32_t n = 0;
    for (auto _ : state) {
        uint32_t len = packet.next(n++);
        len = sender.protectRtp(packet.bytes, len);
        len = receiver.unprotectRtp(packet.bytes, len);
        if (len != 172)
            state.SkipWithError("SRTP round trip failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Srtp_Own);

// The bare cryptography of one protect and one unprotect with OpenSSL:
// session keys set once, a fresh counter block and MAC per packet.
class BareSrtp
{
public:
    BareSrtp()
    {
        const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const uint8_t authKey[20] = {7};
        m_cipher = EVP_CIPHER_CTX_new();
        m_aes = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
        m_hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        m_mac = EVP_MAC_CTX_new(m_hmac);
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (!m_cipher || !m_aes || !m_mac || EVP_EncryptInit_ex2(m_cipher, m_aes, key, nullptr, nullptr) != 1 ||
            EVP_MAC_init(m_mac, authKey, sizeof authKey, params) != 1)
            throw std::runtime_error("OpenSSL set-up failed");
    }
    ~BareSrtp()
    {
        EVP_MAC_CTX_free(m_mac);
        EVP_MAC_free(m_hmac);
        EVP_CIPHER_free(m_aes);
        EVP_CIPHER_CTX_free(m_cipher);
    }

    // Encrypts (or decrypts: the same in counter mode) the payload and
    // computes the 80-bit tag over header, payload and rollover counter.
    bool pass(uint8_t* packet, uint32_t size, uint8_t* tag)
    {
        uint8_t iv[16] = {};
        std::memcpy(iv + 4, packet + 8, 4);
        std::memcpy(iv + 10, packet + 2, 2);
        int out = 0;
        const uint8_t roc[4] = {};
        uint8_t mac[20];
        size_t macLength = 0;
        return EVP_EncryptInit_ex2(m_cipher, nullptr, nullptr, iv, nullptr) == 1 &&
               EVP_EncryptUpdate(m_cipher, packet + 12, &out, packet + 12, int(size - 12)) == 1 &&
               EVP_MAC_init(m_mac, nullptr, 0, nullptr) == 1 && EVP_MAC_update(m_mac, packet, size) == 1 &&
               EVP_MAC_update(m_mac, roc, sizeof roc) == 1 && EVP_MAC_final(m_mac, mac, &macLength, sizeof mac) == 1 &&
               (std::memcpy(tag, mac, 10), true);
    }

private:
    EVP_CIPHER_CTX* m_cipher = nullptr;
    EVP_CIPHER* m_aes = nullptr;
    EVP_MAC* m_hmac = nullptr;
    EVP_MAC_CTX* m_mac = nullptr;
};

void BM_Srtp_BareOpenSSL(benchmark::State& state)
{
    BareSrtp bare;
    SrtpPacket packet;
    uint32_t n = 0;
    uint8_t tag[10], check[10];
    for (auto _ : state) {
        const uint32_t len = packet.next(n++);
        bool ok = bare.pass(packet.bytes, len, tag);                // protect
        ok = ok && bare.pass(packet.bytes, len, check);             // unprotect: MAC, then decrypt
        if (!ok)
            state.SkipWithError("OpenSSL failed");
        benchmark::DoNotOptimize(check);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Srtp_BareOpenSSL);

class BenchController : public HGW::ASDPController
{
public:
    BenchController() : ASDPController(nullptr, "AConfCall", [] { return int64_t(1000); })
    {
        setCodec(audio(), 9, "G722/8000");
        setMediaEnabled(audio(), true);
        setSessionAttributes("i=userAgentCapabilities: 1,Private,RT,AS");
        setLocalIp("192.168.1.20");
        setLocalPort(audio(), 20000);
    }
    void sendOffer(const std::string& sdp) override { benchmark::DoNotOptimize(sdp.data()); }
    void setTimer(uint32_t) override {}
};

const char* const kAnswer = "v=0\r\no=ms 3459 3460 IN IP4 10.9.8.7\r\ns=-\r\nc=IN IP4 10.9.8.7\r\nt=0 0\r\n"
                            "i=connectionId:77\r\nm=audio 30000 RTP/AVP 9 101\r\na=rtpmap:9 G722/8000\r\n"
                            "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\na=sendrecv\r\n";

void BM_SdpBuildOffer(benchmark::State& state)
{
    BenchController controller;
    for (auto _ : state) {
        std::string offer = controller.buildOffer();
        benchmark::DoNotOptimize(offer.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SdpBuildOffer);

void BM_SdpParseAnswer(benchmark::State& state)
{
    const std::string answer = kAnswer;
    for (auto _ : state) {
        const SDP::Parser parser(answer);
        benchmark::DoNotOptimize(parser.audio().port);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SdpParseAnswer);

// A whole exchange on the controller: commit (build and send the offer),
// then the 200 answer parsed and applied.
void BM_SdpOfferAndAnswer(benchmark::State& state)
{
    for (auto _ : state) {
        BenchController controller;
        controller.commit();
        controller.onAnswer(kAnswer);
        benchmark::DoNotOptimize(controller.audio().remotePort);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SdpOfferAndAnswer);

} // namespace
