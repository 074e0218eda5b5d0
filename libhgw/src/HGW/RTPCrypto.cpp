/*
 * Encrypts and decrypts the packets of one RTP stream through two libsrtp sessions, one per
 * direction. The constructor draws the local key, setRemoteKey has createSession turn the key
 * texts into sessions, and the protect and unprotect methods share apply, which picks the session
 * by direction. Until a direction has its session, its packets are dropped and counted.
 */
#include "HGW/RTPCrypto.h"

#include "Exception.h"
#include "Log/Log.h"
#include "Utils/Base64.h"

#include <srtp2/srtp.h>
#include <sys/random.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace HGW {

// apply uses the value as the index into its calls table, so both must keep the same order.
enum class RTPCrypto::Op : uint8_t { ProtectRtp, ProtectRtcp, UnprotectRtp, UnprotectRtcp };

namespace {

// The library's window is limited to 2^15 - 1 packets.
constexpr unsigned long kReplayWindow = 0x7FFF;

void srtpLog(srtp_log_level_t level, const char* message, void*)
{
    LOG(Log::DBG, "SRTP LOG %i: %s", int(level), message);
}

// Fills the buffer from the kernel's cryptographic generator.
bool systemRandom(uint8_t* out, size_t size)
{
    size_t done = 0;
    while (done < size) {
        // getrandom may give fewer bytes than asked: after 20 of 30 the next round asks for 10 at
        // out + 20. A signal only causes a retry; on other errors errno is left for the caller's
        // log line.
        const ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace

void RTPCrypto::initLibrary()
{
    // A second srtp_init would run the self-tests again and fail. The
    // library's self-tests load and unload its crypto provider many times,
    // which is why this runs on the first session and not at start-up.
    static std::once_flag once;
    std::call_once(once, [] {
        const srtp_err_status_t status = srtp_init();
        LOG(Log::INF, "SRTP init return %i", int(status));
        srtp_install_log_handler(&srtpLog, nullptr);
    });
}

RTPCrypto::RTPCrypto()
{
    uint8_t key[kKeySize];
    if (systemRandom(key, sizeof key)) {
        char text[kKeyTextSize];
        // 30 bytes are ten groups of three, so their 40 characters fill text exactly. There is no
        // room for a terminator, hence the explicit length.
        m_localKey.assign(text, size_t(Utils::base64Encode(key, kKeySize, text, true)));
        explicit_bzero(text, sizeof text);
    } else {
        LOG(Log::PNC, "RTPCrypto[%p] no local SRTP key: the random generator failed (errno %i)",
            static_cast<void*>(this), errno);
    }
    // Unlike memset, explicit_bzero is not optimised away on a buffer about to go out of scope.
    explicit_bzero(key, sizeof key);
}

RTPCrypto::~RTPCrypto()
{
    if (m_encryptor)
        srtp_dealloc(m_encryptor);
    if (m_decryptor)
        srtp_dealloc(m_decryptor);
    explicit_bzero(m_localKey.data(), m_localKey.size());
}

void RTPCrypto::setRemoteKey(const Utils::EString& remoteKey)
{
    ASSERT_ON(m_thread);
    // A session that could not be made stays null and is tried again on the next call. The two are
    // independent: a bad remote key does not keep the outbound session from being made.
    if (!m_decryptor)
        m_decryptor = createSession(remoteKey, Direction::Inbound);
    if (!m_encryptor)
        m_encryptor = createSession(m_localKey, Direction::Outbound);
}

srtp_ctx_t_* RTPCrypto::createSession(const Utils::EString& keyText, Direction direction)
{
    // The extra byte keeps the vector from being empty when the decoded size is 0.
    std::vector<uint8_t> key(size_t(Utils::base64DecodedSize(keyText.length())) + 1);
    uint32_t count = 0;
    try {
        count = Utils::base64Decode(keyText.data(), keyText.length(), key.data());
    } catch (const Exception&) {
        // A key text cut in the middle of a group: not a key.
        count = 0;
    }
    srtp_t session = nullptr;
    if (count != uint32_t(kKeySize)) {
        LOG(Log::PNC, "Invalid key size: %u", count);
    } else {
        initLibrary();
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        // The wildcard types accept any SSRC, so none has to be known before the first packet.
        policy.ssrc.type = direction == Direction::Inbound ? ssrc_any_inbound : ssrc_any_outbound;
        policy.key = key.data();
        policy.window_size = kReplayWindow;
        // Lets protect accept a sequence number already sent, as in a retransmission, which
        // libsrtp would otherwise refuse as a replay.
        policy.allow_repeat_tx = 1;
        policy.next = nullptr;
        const srtp_err_status_t status = srtp_create(&session, &policy);
        if (status != srtp_err_status_ok) {
            LOG(Log::PNC, "srtp_create failed with status %i", int(status));
            session = nullptr;
        }
    }
    // srtp_create has derived its own session keys by now, so the decoded key is no longer needed.
    // Failed attempts pass here too.
    explicit_bzero(key.data(), key.size());
    return session;
}

uint32_t RTPCrypto::protectRtp(void* data, uint32_t len) { return apply(Op::ProtectRtp, data, len); }
uint32_t RTPCrypto::protectRtcp(void* data, uint32_t len) { return apply(Op::ProtectRtcp, data, len); }
uint32_t RTPCrypto::unprotectRtp(void* data, uint32_t len) { return apply(Op::UnprotectRtp, data, len); }
uint32_t RTPCrypto::unprotectRtcp(void* data, uint32_t len) { return apply(Op::UnprotectRtcp, data, len); }

uint32_t RTPCrypto::apply(Op op, void* data, uint32_t len)
{
    ASSERT_ON(m_thread);
    struct Call
    {
        const char* notReady;
        const char* function; // the library call, for the failure line
    };
    static const Call calls[] = {
        {"RTPCrypto::protectRtp - drop packet, encryptor not ready", "srtp_protect"},
        {"RTPCrypto::protectRtcp - drop packet, encryptor not ready", "srtp_protect_rtcp"},
        {"RTPCrypto::unprotectRtp - drop packet, decryptor not ready", "srtp_unprotect"},
        {"RTPCrypto::unprotectRtcp - drop packet, decryptor not ready", "srtp_unprotect_rtcp"},
    };
    const Call& call = calls[size_t(op)];
    const bool outbound = op == Op::ProtectRtp || op == Op::ProtectRtcp;
    srtp_t session = outbound ? m_encryptor : m_decryptor;
    if (!session) {
        ++m_dropped;
        LOG(Log::WRN, "%s", call.notReady);
        return 0;
    }
    // The library reads the packet length from here and writes the new one back: 172 bytes of RTP
    // become 182 with the 10-byte tag, and unprotecting gives 172 again.
    int length = int(len);
    srtp_err_status_t status = srtp_err_status_ok;
    switch (op) {
    case Op::ProtectRtp: status = srtp_protect(session, data, &length); break;
    case Op::ProtectRtcp: status = srtp_protect_rtcp(session, data, &length); break;
    case Op::UnprotectRtp: status = srtp_unprotect(session, data, &length); break;
    case Op::UnprotectRtcp: status = srtp_unprotect_rtcp(session, data, &length); break;
    }
    // An empty result counts as a failure too, since returning 0 tells the caller to drop the
    // packet.
    if (status != srtp_err_status_ok || length <= 0) {
        ++m_dropped;
        LOG(Log::FLT, "Fail %s (%i bytes, code: %i)", call.function, int(len), int(status));
        return 0;
    }
    return uint32_t(length);
}

} // namespace HGW
