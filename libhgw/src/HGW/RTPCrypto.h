#pragma once
// HGW::RTPCrypto: the SRTP context of one RTP stream, AES_CM_128_HMAC_SHA1_80
// for RTP and RTCP (RFC 3711, keys as SDES inline keys, RFC 4568).
//
// Each context draws its own master key and salt (30 bytes) from the
// system's cryptographic random generator when it is made; the key lives in
// this object only, as the base64 text the SDP offer publishes, and is wiped
// when the object goes. No key text, local or remote, is ever logged.
// setRemoteKey creates the inbound session from the peer's key and the
// outbound one from the local key, each once. Protect and unprotect work in
// place and give the new length, or 0 when the packet is to be dropped (the
// reason is logged and counted).
//
// Thread: the owning stream's event loop, which makes it (the checks compare
// with the thread that made it). Ownership: owned by one HGW::RTPStream (not
// reference counted); it releases both sessions.

#include "ASIO/ThreadCheck.h"
#include "Utils/EString.h"

#include <cstdint>
#include <string>

struct srtp_ctx_t_;

namespace HGW {

class RTPCrypto
{
public:
    // Bytes of master key and salt, and the length of their base64 text.
    static constexpr int32_t kKeySize = 30;
    static constexpr int32_t kKeyTextSize = 40;
    // Room protect needs behind the packet: the RTP authentication tag, and
    // the SRTCP index with its tag.
    static constexpr uint32_t kRtpTrailer = 10;
    static constexpr uint32_t kRtcpTrailer = 14;

    // Draws a fresh local key. Should the random generator fail (it does not
    // on a working system), the key stays empty and no outbound session can
    // be made; that is logged.
    RTPCrypto();
    virtual ~RTPCrypto();
    RTPCrypto(const RTPCrypto&) = delete;
    RTPCrypto& operator=(const RTPCrypto&) = delete;

    // The local master key and salt as base64 text, for the SDP offer.
    const std::string& localKey() const { return m_localKey; }

    // Creates the missing sessions: the inbound one from the remote key text,
    // the outbound one from the local key. An existing session is never
    // replaced. A key that does not decode to 30 bytes leaves its session
    // missing (logged without the key).
    void setRemoteKey(const Utils::EString& remoteKey);

    bool hasEncryptor() const { return m_encryptor != nullptr; }
    bool hasDecryptor() const { return m_decryptor != nullptr; }

    // In place on data; the protect forms need kRtpTrailer / kRtcpTrailer
    // bytes of room behind len. The result is the new length, 0 to drop.
    uint32_t protectRtp(void* data, uint32_t len);
    uint32_t protectRtcp(void* data, uint32_t len);
    uint32_t unprotectRtp(void* data, uint32_t len);
    uint32_t unprotectRtcp(void* data, uint32_t len);

    // Packets refused by the library (authentication, replay, length) or
    // dropped for want of a session, since construction.
    uint64_t droppedPackets() const { return m_dropped; }

    // Initialises the library and installs its log handler. The first
    // session a context creates calls it; only the first call does anything,
    // and a call made while another thread's is under way waits for it.
    // Thread: any.
    static void initLibrary();

private:
    enum class Direction { Inbound, Outbound };
    enum class Op : uint8_t; // the four library calls
    static srtp_ctx_t_* createSession(const Utils::EString& keyText, Direction direction);
    uint32_t apply(Op op, void* data, uint32_t len);

    srtp_ctx_t_* m_encryptor = nullptr;
    srtp_ctx_t_* m_decryptor = nullptr;
    std::string m_localKey;
    uint64_t m_dropped = 0;
    [[no_unique_address]] ASIO::ThreadMark m_thread;
};

} // namespace HGW
