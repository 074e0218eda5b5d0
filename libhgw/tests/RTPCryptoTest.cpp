// The SRTP context: fresh keys, protect and unprotect between two contexts
// and against the python wrapper of libsrtp and an SRTP reference built from
// AES-CTR and HMAC-SHA1 alone (peers/srtp_peer.py), the replay window, bad
// keys, keys kept out of the log, and the library's initialisation on first
// use from two threads at once.

#include "HGW/RTPCrypto.h"
#include "Log/Log.h"
#include "RTP/BasePacket.h"
#include "Utils/Base64.h"
#include "Utils/Uuid.h"
#include "Utils/functions.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/Requires.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using HGW::RTPCrypto;
using testing::ElementsAre;
using testing::HasSubstr;

// A packet with room for the SRTP trailer.
struct Packet
{
    uint8_t bytes[RTP::BasePacket::kMaxSize];
    uint32_t size = 0;

    std::string text() const { return std::string(reinterpret_cast<const char*>(bytes), size); }
};

Packet g722Packet(uint16_t sequence, uint8_t fill = 0x5A)
{
    RTP::BasePacket p;
    p.init(9, 0xCAFE0001, 160);
    p.setSequence(sequence);
    p.setTimestamp(uint32_t(sequence) * 160);
    std::memset(p.payload, fill, p.payloadSize);
    Packet out;
    std::memcpy(out.bytes, p.data, p.size);
    out.size = p.size;
    return out;
}

// A receiver report: header, sender SSRC, one report block.
Packet rtcpPacket()
{
    const uint8_t rr[] = {0x81, 201, 0, 7, 0xCA, 0xFE, 0, 1, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0,
                          0,    0,   0, 9, 0,    0,    0, 0, 0,    0,    0,    0,    0, 0, 0, 0};
    Packet out;
    std::memcpy(out.bytes, rr, sizeof rr);
    out.size = sizeof rr;
    return out;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes)
        Utils::appendHexByte(out, c);
    return out;
}

std::string unhex(const std::string& text)
{
    std::string out(text.size() / 2, '\0');
    Utils::hex2bin(text.data(), text.size(), reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

Packet fromText(const std::string& bytes)
{
    Packet p;
    std::memcpy(p.bytes, bytes.data(), bytes.size());
    p.size = uint32_t(bytes.size());
    return p;
}

class RTPCryptoTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { RTPCrypto::initLibrary(); }

    // Two contexts that know each other's key.
    void pair()
    {
        a.setRemoteKey(b.localKey());
        b.setRemoteKey(a.localKey());
    }

    // What the peer script makes of the packets, one result per packet.
    static std::vector<std::string> peer(const std::string& mode, const std::string& key,
                                         const std::vector<std::string>& packets)
    {
        support::ChildProcess script({"/usr/bin/python3", HGW_PEERS_DIR "/srtp_peer.py", mode, key},
                                     {.errors = support::ChildProcess::Errors::Apart});
        for (const std::string& p : packets)
            script.write(hex(p) + "\n");
        script.closeInput();
        EXPECT_EQ(script.wait(30000), 0) << script.errors();
        std::vector<std::string> out;
        while (std::optional<std::string> line = script.nextLine(1000))
            out.push_back(*line == "-" ? "refused" : unhex(*line));
        return out;
    }

    static bool havePeer()
    {
        return access("/usr/bin/python3", X_OK) == 0 &&
               support::runShell("/usr/bin/python3 -c 'import pylibsrtp, cryptography'") == 0;
    }

    // A key of its own for the peer's outbound side.
    static std::string peerKey()
    {
        uint8_t key[RTPCrypto::kKeySize];
        for (int i = 0; i < RTPCrypto::kKeySize; ++i)
            key[i] = uint8_t(i * 37 + 11);
        char text[RTPCrypto::kKeyTextSize];
        return std::string(text, size_t(Utils::base64Encode(key, RTPCrypto::kKeySize, text, true)));
    }

    RTPCrypto a;
    RTPCrypto b;
};

TEST_F(RTPCryptoTest, EveryContextDrawsItsOwnKey)
{
    std::set<std::string> keys;
    for (int i = 0; i < 50; ++i) {
        RTPCrypto c;
        ASSERT_EQ(c.localKey().size(), size_t(RTPCrypto::kKeyTextSize));
        uint8_t decoded[32];
        EXPECT_EQ(Utils::base64Decode(c.localKey().data(), RTPCrypto::kKeyTextSize, decoded), 30u);
        keys.insert(c.localKey());
    }
    EXPECT_EQ(keys.size(), 50u);
    EXPECT_FALSE(a.hasEncryptor());
    EXPECT_FALSE(a.hasDecryptor());
}

TEST_F(RTPCryptoTest, ProtectedPacketsPassBetweenTwoContexts)
{
    pair();
    Packet p = g722Packet(1000);
    const std::string plain = p.text();
    p.size = a.protectRtp(p.bytes, p.size);
    ASSERT_EQ(p.size, 182u);
    EXPECT_NE(p.text().substr(12, 160), plain.substr(12, 160));
    p.size = b.unprotectRtp(p.bytes, p.size);
    EXPECT_EQ(p.text(), plain);

    Packet r = rtcpPacket();
    const std::string report = r.text();
    r.size = b.protectRtcp(r.bytes, r.size);
    EXPECT_EQ(r.size, report.size() + 14);
    r.size = a.unprotectRtcp(r.bytes, r.size);
    EXPECT_EQ(r.text(), report);
}

TEST_F(RTPCryptoTest, TamperedAndReplayedPacketsAreDroppedAndCounted)
{
    pair();
    support::LogCapture log(Log::FLT);
    Packet p = g722Packet(7);
    p.size = a.protectRtp(p.bytes, p.size);
    Packet copy = p;
    Packet tampered = p;
    tampered.bytes[40] ^= 1;
    EXPECT_EQ(b.unprotectRtp(tampered.bytes, tampered.size), 0u);
    EXPECT_EQ(b.unprotectRtp(p.bytes, p.size), 172u);
    EXPECT_EQ(b.unprotectRtp(copy.bytes, copy.size), 0u) << "a replay";
    EXPECT_EQ(b.droppedPackets(), 2u);
    EXPECT_THAT(log.messagesAt("FLT"), ElementsAre("Fail srtp_unprotect (182 bytes, code: 7)",
                                                   "Fail srtp_unprotect (182 bytes, code: 9)"));
}

TEST_F(RTPCryptoTest, ReplayWindowReaches32767PacketsBack)
{
    pair();
    std::vector<Packet> sent;
    // Sent in order (the sender keeps a window too), received out of it.
    for (uint16_t seq : {232, 233, 33000, 33000}) {
        Packet p = g722Packet(seq);
        p.size = a.protectRtp(p.bytes, p.size); // repeated sends are allowed
        ASSERT_GT(p.size, 0u) << seq;
        sent.push_back(p);
    }
    support::LogCapture log(Log::FLT);
    EXPECT_GT(b.unprotectRtp(sent[2].bytes, sent[2].size), 0u);
    EXPECT_GT(b.unprotectRtp(sent[1].bytes, sent[1].size), 0u) << "32767 back: the oldest in the window";
    EXPECT_EQ(b.unprotectRtp(sent[0].bytes, sent[0].size), 0u) << "32768 back: too old";
    EXPECT_EQ(b.unprotectRtp(sent[3].bytes, sent[3].size), 0u) << "seen";
    EXPECT_THAT(log.messagesAt("FLT"), ElementsAre("Fail srtp_unprotect (182 bytes, code: 10)",
                                                   "Fail srtp_unprotect (182 bytes, code: 9)"));
}

TEST_F(RTPCryptoTest, BadRemoteKeysLeaveTheDecryptorMissing)
{
    support::LogCapture log(Log::PNC | Log::WRN);
    uint8_t key[31] = {1, 2, 3};
    char text[44];
    for (int size : {29, 31}) {
        RTPCrypto c;
        c.setRemoteKey(Utils::EString(text, Utils::base64Encode(key, size, text, true)));
        EXPECT_FALSE(c.hasDecryptor());
        EXPECT_TRUE(c.hasEncryptor());
        Packet p = g722Packet(1);
        EXPECT_EQ(c.unprotectRtp(p.bytes, p.size), 0u);
    }
    RTPCrypto broken;
    broken.setRemoteKey("QUJDR"); // a dangling character: not base64 at all
    EXPECT_FALSE(broken.hasDecryptor());
    EXPECT_THAT(log.lines(), ElementsAre("PNC Invalid key size: 29", "WRN RTPCrypto::unprotectRtp - drop packet, decryptor not ready",
                                         "PNC Invalid key size: 31", "WRN RTPCrypto::unprotectRtp - drop packet, decryptor not ready",
                                         "PNC Invalid key size: 0"));

    // Before any key: nothing goes out either.
    RTPCrypto fresh;
    Packet p = g722Packet(1);
    EXPECT_EQ(fresh.protectRtp(p.bytes, p.size), 0u);
}

TEST_F(RTPCryptoTest, SecondRemoteKeyKeepsTheFirstSession)
{
    a.setRemoteKey(b.localKey());
    RTPCrypto other;
    a.setRemoteKey(other.localKey());
    b.setRemoteKey(a.localKey());
    Packet p = g722Packet(5);
    p.size = b.protectRtp(p.bytes, p.size);
    EXPECT_EQ(a.unprotectRtp(p.bytes, p.size), 172u);
}

TEST_F(RTPCryptoTest, KeysNeverReachTheLog)
{
    support::LogCapture log(0xFFFFFFFF);
    RTPCrypto::initLibrary(); // once only: nothing more
    pair();
    Packet p = g722Packet(1);
    p.size = a.protectRtp(p.bytes, p.size);
    p.bytes[30] ^= 1;
    (void)b.unprotectRtp(p.bytes, p.size);
    a.setRemoteKey("c2hvcnQ=");
    EXPECT_THAT(log.text(), testing::Not(HasSubstr(a.localKey())));
    EXPECT_THAT(log.text(), testing::Not(HasSubstr(b.localKey())));
}

TEST_F(RTPCryptoTest, AgreesWithAnotherImplementationBothWays)
{
    SUPPORT_REQUIRE(havePeer(), "/usr/bin/python3 with pylibsrtp and cryptography");
    const std::string theirKey = peerKey();
    a.setRemoteKey(theirKey);

    std::vector<std::string> plain, ours;
    for (uint16_t seq = 65533; seq != 3; ++seq) { // across the sequence wrap
        Packet p = g722Packet(seq, uint8_t(seq));
        plain.push_back(p.text());
        p.size = a.protectRtp(p.bytes, p.size);
        ours.push_back(p.text());
    }
    // Ours, read by the library wrapper; the reference protects the same
    // packets to the same bytes (up to the wrap, where its rollover counter
    // would have to move).
    EXPECT_EQ(peer("unprotect", a.localKey(), ours), plain);
    const std::vector<std::string> head(plain.begin(), plain.begin() + 3);
    EXPECT_EQ(peer("protect-ref", a.localKey(), head), std::vector<std::string>(ours.begin(), ours.begin() + 3));

    // Theirs, read by us.
    const std::vector<std::string> theirs = peer("protect", theirKey, plain);
    ASSERT_EQ(theirs.size(), plain.size());
    for (size_t i = 0; i < theirs.size(); ++i) {
        Packet packet = fromText(theirs[i]);
        packet.size = a.unprotectRtp(packet.bytes, packet.size);
        EXPECT_EQ(packet.text(), plain[i]) << i;
    }

    // RTCP both ways.
    Packet report = rtcpPacket();
    const std::string reportText = report.text();
    report.size = a.protectRtcp(report.bytes, report.size);
    EXPECT_THAT(peer("unprotect-rtcp", a.localKey(), {report.text()}), ElementsAre(reportText));
    const std::vector<std::string> theirReport = peer("protect-rtcp", theirKey, {reportText});
    ASSERT_EQ(theirReport.size(), 1u);
    Packet back = fromText(theirReport[0]);
    back.size = a.unprotectRtcp(back.bytes, back.size);
    EXPECT_EQ(back.text(), reportText);
}

// The library is initialised by the first session a context makes, on
// whichever thread: two threads making their first sessions at once both
// get working ones. (The fixture above initialises it in advance; ctest runs
// this test in a process of its own, where nothing has.)
TEST(RTPCryptoFirstUse, TwoThreadsStartingAtOnceBothProtectAndUnprotect)
{
    std::atomic<int> waiting{2};
    std::atomic<int> unprotected[2] = {0, 0};
    const auto call = [&](int index) {
        RTPCrypto a;
        RTPCrypto b;
        waiting.fetch_sub(1);
        while (waiting.load() > 0) {
        }
        a.setRemoteKey(b.localKey());
        b.setRemoteKey(a.localKey());
        for (uint16_t sequence = 1; sequence <= 20; ++sequence) {
            Packet p = g722Packet(sequence, uint8_t(index));
            const std::string plain = p.text();
            p.size = a.protectRtp(p.bytes, p.size);
            const bool protectedOk = p.size == plain.size() + RTPCrypto::kRtpTrailer;
            p.size = b.unprotectRtp(p.bytes, p.size);
            if (protectedOk && p.text() == plain)
                unprotected[index].fetch_add(1);
        }
    };
    std::thread first(call, 0);
    std::thread second(call, 1);
    first.join();
    second.join();
    EXPECT_EQ(unprotected[0].load(), 20);
    EXPECT_EQ(unprotected[1].load(), 20);
}

} // namespace
