#pragma once
// RoboVoIP: the VoIP leg of a robot call: a conference-media call that opens
// the control channel to the call's media endpoint, negotiates SDP and
// exchanges G.722 audio over RTP. It owns the call's media (MediaLeg): the
// current sender (playback, DTMF, delay or the media proxy), the one audio
// receiver (recording, audio listener or the media proxy), the DTMF
// listener and the 20 ms media clock. What the media server says becomes
// the call's events (CallAnswer, CallRT, CallPeerAnswer, ConferenceReady).
// Its media is up once the media server has answered its offer (CallAnswer);
// until then the media clock runs but nothing is sent. A call that moves to
// another conference target starts a new leg that takes over the old one's
// media (takeMediaOf): what runs on the call goes on on the new leg.
//
//   RefObj::Ptr<RoboVoIP> leg = makeRef<RoboVoIP>(io, &call, callType);
//   leg->setUserToken(key);
//   leg->createCtlChannel("wss://media.example/conf");  // else raises
//   leg->start("1234_5678");                            // number "_" access code
//   ...
//   leg->stop(true);                                    // forgets its call
//
// Thread: the UI thread (the io_context given to the constructor), every
// operation. Ownership: reference counted, held by its RoboCall; the call
// is not counted, and once stop() has forgotten it every notification of the
// media server does nothing.

#include "HGW/AConfCall.h"
#include "RefObj.h"

#include <cstdint>
#include <string>
#include <vector>

class MediaLeg;
class RoboCall;
class RoboWSCtlChannel;
namespace Robo { class RTPStream; }

class RoboVoIP : public HGW::AConfCall
{
public:
    // The call type of the calls the robot places.
    static constexpr uint32_t kPlacedCallType = 2;

    RoboVoIP(boost::asio::io_context& io, RoboCall* owner, uint32_t callType);
    ~RoboVoIP() override;

    // ---- the media server's notifications
    void onCallIdAssigned() override;
    void on200OkReceived() override;
    void onCallClosed() override;
    void onMessage(const Utils::EString& line) override;
    void onEndOfJoining() override;
    // A RoboWSCtlChannel for a ws:// or wss:// URL, replacing the one the
    // leg had; raises Exception "Unsuported CALL URL [...]" otherwise.
    void createCtlChannel(const std::string& url) override;
    // Starts the channel, the streams and the media clock; keeps the target.
    void start(const std::string& target) override;
    // Stops the media clock, releases the media, stops the call, detaches
    // the channel, removes the call's media proxy (unless a new leg took the
    // media over) and forgets the owner.
    void stop(bool closeStreams) override;

    // Takes over the media of the call's previous leg, before that one stops:
    // its sender, audio receiver and DTMF listener, rebound to this leg's
    // stream, and with them the call's media proxy.
    void takeMediaOf(RoboVoIP& previous);
    // Whether the media server has answered the leg's offer: the media
    // commands act on the leg from then on.
    bool mediaUp() const noexcept;

    // ---- the call's media commands
    void play(const std::vector<std::string>& files);
    void playCtl(const std::string& command, const std::string& parameter);
    void recordFile(const std::string& file, const std::string& options);
    void listenAudio(uint32_t samples, const std::string& format);
    void listenDTMF();
    void mediaProxy(const std::string& command, uint32_t samples, uint32_t format, uint32_t rate);
    void sendDTMF(const std::string& digits);
    void sendRT(const std::string& text);
    void delay(uint32_t milliseconds);

    const std::string& target() const noexcept { return m_target; }
    uint32_t callType() const noexcept { return m_callType; }
    uint32_t callId() const noexcept { return m_callId; }
    RoboCall* owner() const noexcept { return m_owner; }
    MediaLeg& media() const noexcept { return *m_media; }
    Robo::RTPStream& stream() const noexcept { return *m_stream; }

private:
    RoboWSCtlChannel* robotChannel() const;
    // A CallEvent of the leg's call.
    void postEvent(uint32_t type, bool withAttendee, const std::string* body = nullptr) const;
    void removeProxy() const;

    RoboCall* m_owner;
    const uint32_t m_callId;
    const uint32_t m_callType;
    std::string m_target;
    RefObj::Ptr<Robo::RTPStream> m_stream;
    RefObj::Ptr<MediaLeg> m_media;
    bool m_peerAnswerArmed = false;
    bool m_mediaHandedOver = false; // a new leg of the call took the media
};
