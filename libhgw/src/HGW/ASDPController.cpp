// The local description: construction, the setters and the SDP texts.
#include "HGW/ASDPController.h"

#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "Utils/Time.h"
#include "Utils/functions.h"

#include <ctime>

namespace HGW {

namespace {

void initMedia(ASDPController::Media& media, uint32_t id, uint32_t payloadType, const char* rtpmap, uint32_t port,
               uint32_t mode)
{
    media.id = id;
    media.payloadType = payloadType;
    media.rtpmap = rtpmap;
    media.localPort = port;
    media.mode = mode;
}

const char* kindWord(uint32_t id)
{
    // An id that is neither audio nor video counts as lumaview.
    return id == SDP::Parser::Audio ? "audio" : id == SDP::Parser::Video ? "video" : "lumaview";
}

const char* directionLine(uint32_t mode)
{
    // A mode outside these three writes no line, which SDP reads as sendrecv.
    switch (mode) {
    case SDP::SendOnly: return "a=sendonly\n";
    case SDP::RecvOnly: return "a=recvonly\n";
    case SDP::SendRecv: return "a=sendrecv\n";
    default: return "";
    }
}

// The answer's direction mirrors the offer's.
uint32_t mirrored(uint32_t mode)
{
    // An offer of sendonly is answered with recvonly and the other way round; every other mode is
    // answered with sendrecv.
    return mode == SDP::SendOnly ? SDP::RecvOnly : mode == SDP::RecvOnly ? SDP::SendOnly : SDP::SendRecv;
}

// The attribute texts are pasted between SDP lines, so a missing line end would join the last
// attribute to the line that follows. An empty text stays empty and adds no blank line.
std::string withFinalLf(const Utils::EString& text)
{
    std::string out = text.toString();
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

// The payload type and rtpmap of the disabled audio media.
constexpr uint32_t kNoVoice = SDP::NoVoice;

} // namespace

ASDPController::ASDPController(const void* owner, const char* name, Clock clock, boost::asio::io_context* loop)
    : m_owner(owner), m_loop(loop), m_name(name ? name : ""),
      m_clock(clock ? std::move(clock) : Clock(&Utils::msecSinceStart))
{
    // G722 is announced with 8000 although it samples at 16000 Hz, because RTP fixes that clock
    // rate for it. Audio and video have port 0 until setLocalPort gives them a real one.
    initMedia(m_audio, SDP::Parser::Audio, SDP::G722, "G722/8000", 0, SDP::SendRecv);
    initMedia(m_video, SDP::Parser::Video, 120, "VP8/90000", 0, SDP::SendRecv);
    initMedia(m_lumaview, SDP::Parser::Lumaview, 125, "LUMAVIEW/8000", 1206, SDP::RecvOnly);
    // Both numbers start from the current Unix time in seconds. From then on the session id names
    // the session and the version counts its changes in buildOffer.
    m_sessionId = m_version = uint32_t(std::time(nullptr));
    // Set back so that the first commit may send at once.
    m_lastOfferTime = uint32_t(m_clock()) - kOfferInterval;
    LOG(Log::MA1, "%s[%p]::ASDPController()", m_name.c_str(), m_owner);
}

ASDPController::~ASDPController()
{
    LOG(Log::MA1, "%s[%p]::~ASDPController()", m_name.c_str(), m_owner);
}

void ASDPController::setSessionAttributes(const Utils::EString& text)
{
    ASSERT_ON(m_loop);
    // There is no comparison with the old text here, unlike in the other setters, so even the same
    // text counts as a change and raises the version of the next offer.
    m_sessionAttributes = withFinalLf(text);
    m_changed = true;
}

void ASDPController::setLocalIp(const Utils::EString& ip)
{
    ASSERT_ON(m_loop);
    // Returning before m_changed is set keeps the version steady when the same address is set
    // again, as can happen on a repeated start.
    if (ip == m_localIp.c_str()) {
        LOG(Log::EVT, "%s[%p] ignore same local IP [%s]", m_name.c_str(), m_owner, m_localIp.c_str());
        return;
    }
    // An EString carries its own length and is printed by it, so the text need not end in a zero
    // byte.
    LOG(Log::EVT, "%s[%p] change local IP from [%s] to [%.*s]", m_name.c_str(), m_owner, m_localIp.c_str(),
        ip.length(), ip.data());
    m_localIp = ip.toString();
    m_changed = true;
}

void ASDPController::setMediaLocalIp(Media& media, const Utils::EString& ip)
{
    ASSERT_ON(m_loop);
    if (ip == media.localIp.c_str()) {
        LOG(Log::EVT, "%s[%p] ignore same local IP [%s] for media %u", m_name.c_str(), m_owner,
            media.localIp.c_str(), media.id);
        return;
    }
    LOG(Log::EVT, "%s[%p] change local IP from [%s] to [%.*s] for media %u", m_name.c_str(), m_owner,
        media.localIp.c_str(), ip.length(), ip.data(), media.id);
    media.localIp = ip.toString();
    // The address and port are judged by touches() and not by the enabled flag alone, as the offer
    // writes both for disabled audio too. An earlier pending change is kept either way.
    m_changed = m_changed || touches(media);
}

void ASDPController::setLocalPort(Media& media, uint32_t port)
{
    ASSERT_ON(m_loop);
    if (port == media.localPort) {
        LOG(Log::EVT, "%s[%p] ignore same local Port [%u] for media %u", m_name.c_str(), m_owner, port, media.id);
        return;
    }
    LOG(Log::EVT, "%s[%p] change local Port from [%u] to [%u] for media %u", m_name.c_str(), m_owner,
        media.localPort, port, media.id);
    media.localPort = port;
    m_changed = m_changed || touches(media);
}

void ASDPController::setMediaMode(Media& media, uint32_t mode)
{
    ASSERT_ON(m_loop);
    if (mode == media.mode) {
        LOG(Log::EVT, "%s[%p] ignore same media mode [%i] for media %u", m_name.c_str(), m_owner, int(mode),
            media.id);
        return;
    }
    LOG(Log::EVT, "%s[%p] change media mode from [%i] to [%i] for media %u", m_name.c_str(), m_owner,
        int(media.mode), int(mode), media.id);
    media.mode = mode;
    m_changed = m_changed || media.enabled;
}

void ASDPController::setCodec(Media& media, uint32_t payloadType, const Utils::EString& rtpmap)
{
    ASSERT_ON(m_loop);
    // Payload type and rtpmap are compared together: the same number with another rtpmap is a
    // different codec.
    if (payloadType == media.payloadType && rtpmap == media.rtpmap.c_str()) {
        LOG(Log::EVT, "%s[%p] ignore same codec [%u:%s] for media %u", m_name.c_str(), m_owner, payloadType,
            media.rtpmap.c_str(), media.id);
        return;
    }
    LOG(Log::EVT, "%s[%p] change codec from [%u:%s] to [%u:%.*s] for media %u", m_name.c_str(), m_owner,
        media.payloadType, media.rtpmap.c_str(), payloadType, rtpmap.length(), rtpmap.data(), media.id);
    media.payloadType = payloadType;
    media.rtpmap = rtpmap.toString();
    // The codec of a disabled media does not appear in an offer, so it is stored without marking a
    // change; setMediaEnabled marks one when the media is turned on.
    m_changed = m_changed || media.enabled;
}

void ASDPController::setCrypto(Media& media, const Utils::EString& key)
{
    ASSERT_ON(m_loop);
    if (key == media.cryptoKey.c_str()) {
        LOG(Log::DBG, "%s[%p] same crypto for media %u", m_name.c_str(), m_owner, media.id);
        return;
    }
    // The log names the media but leaves out the key, which must not end up in log files.
    LOG(Log::DBG, "%s[%p] change crypto for media %u", m_name.c_str(), m_owner, media.id);
    media.cryptoKey = key.toString();
    m_changed = m_changed || media.enabled;
}

void ASDPController::setMediaAttributes(Media& media, const Utils::EString& text)
{
    ASSERT_ON(m_loop);
    // The line end is added before the comparison, because the stored text has one. Otherwise
    // "a=x" would differ from the stored "a=x\n" on every call.
    std::string attributes = withFinalLf(text);
    if (attributes == media.attributes)
        return;
    media.attributes = std::move(attributes);
    m_changed = m_changed || media.enabled;
}

void ASDPController::setMediaEnabled(Media& media, bool on)
{
    ASSERT_ON(m_loop);
    if (on == media.enabled) {
        LOG(Log::EVT, "%s[%p] media %u already %s", m_name.c_str(), m_owner, media.id, on ? "on" : "off");
        return;
    }
    LOG(Log::EVT, "%s[%p] turn media %u to %s", m_name.c_str(), m_owner, media.id, on ? "on" : "off");
    media.enabled = on;
    // Switching always alters the offer: video and lumaview gain or lose their section, and audio
    // changes between its codec and the placeholder.
    m_changed = true;
}

std::string ASDPController::buildOffer()
{
    ASSERT_ON(m_loop);
    // Any number of setter calls between two offers raises the version once, and an offer built
    // again without changes repeats the same o= line, by which the other side can tell that
    // nothing is new.
    if (m_changed) {
        ++m_version;
        m_changed = false;
    }
    std::string out;
    writeSession(out);
    // Audio is written even when disabled, so the offer always has at least one media section and
    // audio is always the first.
    writeOfferMedia(out, m_audio);
    if (m_video.enabled)
        writeOfferMedia(out, m_video);
    if (m_lumaview.enabled)
        writeOfferMedia(out, m_lumaview);
    return out;
}

std::string ASDPController::buildAnswer(const Utils::EString& remoteSdp)
{
    ASSERT_ON(m_loop);
    const SDP::Parser offer(remoteSdp);
    // The remote side's data is taken in before any text is written. The version is not raised and
    // m_changed is not cleared here, so a pending local change still counts for the next offer.
    applyRemote(offer);
    std::string out;
    writeSession(out);
    writeAnswerMedia(out, m_audio, offer.audio());
    writeAnswerMedia(out, m_video, offer.video());
    writeAnswerMedia(out, m_lumaview, offer.lumaview());
    return out;
}

void ASDPController::writeSession(std::string& out) const
{
    out += "v=0\n";
    // The o= line cannot do without an address, so a loopback one fills the place until setLocalIp
    // is called. The c= line is left out then, as it would tell the peer where to send media.
    if (m_localIp.empty()) {
        Utils::appendFormat(out, "o=qhhgw %u %u IN IP4 127.0.0.2\n", m_sessionId, m_version);
    } else {
        Utils::appendFormat(out, "o=qhhgw %u %u IN IP4 %s\n", m_sessionId, m_version, m_localIp.c_str());
        Utils::appendFormat(out, "c=IN IP4 %s\n", m_localIp.c_str());
    }
    out += m_sessionAttributes;
}

void ASDPController::writeOfferMedia(std::string& out, const Media& media) const
{
    const char* kind = kindWord(media.id);
    if (!media.enabled) { // only audio is written disabled: a placeholder codec
        Utils::appendFormat(out, "m=%s %u RTP/AVP %u\n", kind, media.localPort, kNoVoice);
        Utils::appendFormat(out, "a=rtpmap:%u NOVOICE/8000\n", kNoVoice);
        // A c= line inside a media section overrides the session's for that media alone, so it is
        // written only when the media has an address of its own.
        if (!media.localIp.empty())
            Utils::appendFormat(out, "c=IN IP4 %s\n", media.localIp.c_str());
        out += directionLine(media.mode);
        return;
    }
    Utils::appendFormat(out, "m=%s %u RTP/AVP %u\n", kind, media.localPort, media.payloadType);
    if (!media.localIp.empty())
        Utils::appendFormat(out, "c=IN IP4 %s\n", media.localIp.c_str());
    if (!media.rtpmap.empty()) {
        Utils::appendFormat(out, "a=rtpmap:%u %s\n", media.payloadType, media.rtpmap.c_str());
        // This announces picture loss indications for every payload type, so that a receiver can
        // ask for a fresh picture after losses.
        if (media.id == SDP::Parser::Video)
            out += "a=rtcp-fb:* nack pli\n";
    }
    // The key travels in the SDP text itself, so whoever can read the offer can read the key. An
    // empty key writes no line.
    if (!media.cryptoKey.empty())
        Utils::appendFormat(out, "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:%s\n", media.cryptoKey.c_str());
    out += media.attributes;
    out += directionLine(media.mode);
}

void ASDPController::writeAnswerMedia(std::string& out, const Media& local, const SDP::Parser::Media& offered) const
{
    if (offered.port == 0)
        return;
    // The answer takes up the offered payload type and rtpmap with the local port; the local codec
    // is not consulted. Video offered as type 97 is answered as 97 even though the local media
    // starts with 120.
    Utils::appendFormat(out, "m=%s %u RTP/AVP %u\n", kindWord(local.id), local.localPort, offered.payloadType);
    if (!local.localIp.empty())
        Utils::appendFormat(out, "c=IN IP4 %s\n", local.localIp.c_str());
    if (!offered.rtpmap.empty()) {
        Utils::appendFormat(out, "a=rtpmap:%u %.*s\n", offered.payloadType, offered.rtpmap.length(),
                            offered.rtpmap.data());
        if (local.id == SDP::Parser::Video)
            out += "a=rtcp-fb:* nack pli\n";
    }
    out += directionLine(mirrored(offered.mode));
}

} // namespace HGW
