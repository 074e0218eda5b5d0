#pragma once
// HGW::ASDPController: the local side of one call's media description and
// its negotiation with the conference media server (RFC 3264 offer/answer).
//
// It holds three media records (audio, video and the conference broadcast
// media "lumaview"), writes an SDP offer when the local description has
// changed, sends offers at most once per 350 ms and one at a time, takes the
// server's answers (200) and refusals (491) and its offers, reports remote
// endpoint, payload type and key changes through four hooks and checks that
// the remote side carries exactly the media enabled here; a mismatch asks
// for a new offer after a timer. Sending and timing belong to the subclass:
// sendOffer and setTimer are pure (setTimer must call onTimer once on the
// call's event loop after the delay).
//
// No key is ever logged: key changes are logged by media number only.
//
// Thread: the call's event loop (the loop given to the constructor; without
// one, any thread). Ownership: embedded in its call; owner and name only
// label the log lines.

#include "ASIO/Fwd.h"
#include "SDP/Parser.h"
#include "Utils/EString.h"

#include <cstdint>
#include <functional>
#include <string>

namespace HGW {

class ASDPController
{
public:
    struct Media
    {
        uint32_t id = 0; // 1 audio, 2 lumaview, 3 video
        bool enabled = false;
        uint32_t payloadType = 0;
        std::string rtpmap;
        std::string localIp;
        uint32_t localPort = 0;
        uint32_t mode = SDP::SendRecv;
        std::string cryptoKey; // base64 text of the local SRTP key
        std::string attributes; // extra lines, each ended by LF
        std::string remoteIp;
        uint32_t remotePort = 0; // 0: the remote side has no such media
        uint32_t remoteMode = 0;
        std::string remoteCryptoKey;
    };

    // Milliseconds of a monotonic clock; Utils::msecSinceStart by default.
    using Clock = std::function<int64_t()>;
    // Offers go out at most once per kOfferInterval; a deferred one waits at
    // least kMinTimer; a mismatch asks for a new offer after kResyncDelay.
    static constexpr uint32_t kOfferInterval = 350;
    static constexpr uint32_t kMinTimer = 100;
    static constexpr uint32_t kResyncDelay = 1000;

    // loop: the call's event loop, where every operation must run; null
    // lets any thread use the controller.
    ASDPController(const void* owner, const char* name, Clock clock = {}, boost::asio::io_context* loop = nullptr);
    virtual ~ASDPController();
    ASDPController(const ASDPController&) = delete;
    ASDPController& operator=(const ASDPController&) = delete;

    // The remote endpoint or key of that media changed (lumaview: also its
    // internal address).
    virtual void onRemoteAudio() {}
    virtual void onRemoteVideo() {}
    virtual void onRemoteLumaview() {}
    // The server assigned the connection id.
    virtual void onConnectionId() {}
    // Send this offer to the server.
    virtual void sendOffer(const std::string& sdp) = 0;
    // Call onTimer once, milliseconds from now.
    virtual void setTimer(uint32_t milliseconds) = 0;

    // Setters: a change marks the description as changed when the media is
    // enabled (local IP and port: also for audio, whose m-line is always
    // written); an equal value only logs. Attribute texts get a final LF.
    void setSessionAttributes(const Utils::EString& text);
    void setLocalIp(const Utils::EString& ip);
    void setMediaLocalIp(Media& media, const Utils::EString& ip);
    void setLocalPort(Media& media, uint32_t port);
    void setMediaMode(Media& media, uint32_t mode);
    void setCodec(Media& media, uint32_t payloadType, const Utils::EString& rtpmap);
    void setCrypto(Media& media, const Utils::EString& key);
    void setMediaAttributes(Media& media, const Utils::EString& text);
    void setMediaEnabled(Media& media, bool on);

    // Sends an offer when there is something new, no offer is out, no timer
    // is armed and the last offer is kOfferInterval old; otherwise arms the
    // timer for the rest of the interval (at least kMinTimer).
    void commit();
    // The offer text (advances the version when the description changed).
    std::string buildOffer();
    // Applies a received offer and gives the answer text.
    std::string buildAnswer(const Utils::EString& remoteSdp);
    // The server answered our offer with 200 and this SDP.
    void onAnswer(const Utils::EString& remoteSdp);
    // The server answered our offer with 491.
    void onRequestPending();
    // The timer asked for with setTimer fired.
    void onTimer();
    // Forgets the remote side; the next commit offers anew.
    void reset();

    uint32_t connectionId() const { return m_connectionId; }
    Media& audio() { return m_audio; }
    Media& video() { return m_video; }
    Media& lumaview() { return m_lumaview; }
    const Media& audio() const { return m_audio; }
    const Media& video() const { return m_video; }
    const Media& lumaview() const { return m_lumaview; }
    const std::string& lumaviewIntIp() const { return m_lumaviewIntIp; }
    uint32_t lumaviewIntPort() const { return m_lumaviewIntPort; }
    uint32_t sessionId() const { return m_sessionId; }
    uint32_t version() const { return m_version; }
    bool changed() const { return m_changed; }
    bool offerPending() const { return m_offerPending; }
    bool timerArmed() const { return m_timerArmed; }

private:
    bool touches(const Media& media) const { return media.enabled || &media == &m_audio; }
    void armTimer(uint32_t milliseconds, const char* what);
    void requestResync();
    void applyRemote(const SDP::Parser& remote);
    bool applyRemoteMedia(Media& local, const SDP::Parser::Media& remote);
    bool forgetRemote(Media& local);
    bool verifyRemoteMedias() const;
    void writeSession(std::string& out) const;
    void writeOfferMedia(std::string& out, const Media& media) const;
    void writeAnswerMedia(std::string& out, const Media& local, const SDP::Parser::Media& offered) const;

    const void* m_owner;
    boost::asio::io_context* const m_loop;
    std::string m_name;
    Clock m_clock;
    std::string m_sessionAttributes;
    std::string m_localIp;
    uint32_t m_connectionId = 0;
    Media m_audio;
    Media m_video;
    Media m_lumaview;
    std::string m_lumaviewIntIp;
    uint32_t m_lumaviewIntPort = 0;
    uint32_t m_sessionId = 0;
    uint32_t m_version = 0;
    uint32_t m_lastOfferTime = 0;
    bool m_changed = true;
    bool m_offerPending = false;
    bool m_timerArmed = false;
};

} // namespace HGW
