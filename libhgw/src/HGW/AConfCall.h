#pragma once
// HGW::AConfCall: one call's leg to the conference media server. It owns the
// call's SDP offer/answer state (the embedded HGWClient), one control channel
// to the server (CtlChannel; WSCtlChannel for ws:// and wss:// URLs), the RTP
// streams of audio and video and an optional handler of the conference
// broadcast media ("lumaview"). What the server says (answers, offers, text
// messages, the end of the channel) becomes virtual notifications; what the
// controller decides (remote endpoints, offers, timers) becomes calls on the
// streams, the channel and the call's one-shot timer.
//
// The application derives its call from this class, sets the audio stream,
// the codec and the audio media, then calls createCtlChannel(url) and
// start(target); at the end stop(true), detachOwner() on the channel, and
// drops both.
//
// The process-wide localIpAddress is "127.0.0.1" until the start-up handler
// (order 50) has detected the address of the outgoing interface.
//
// Thread: everything runs on the event loop given to the constructor.
// Ownership: reference counted, held by the application; the call holds its
// channel, streams and lumaview handler; the channel points back at the call
// without a reference (detachOwner clears it).

#include "ASIO/Fwd.h"
#include "ASIO/Timer.h"
#include "HGW/ASDPController.h"
#include "HGW/RTPStream.h"
#include "RefObj.h"
#include "Utils/EString.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Utils {
class Random;
} // namespace Utils

namespace HGW {

// The address this host's media is offered on.
extern std::string localIpAddress;
// Finds the IPv4 address of the interface that routes outwards and stores it
// in localIpAddress (kept on failure). Run once at start-up, before any call.
void detectLocalIp();

class AConfCall : public RefObj
{
public:
    class CtlChannel;

    // The conference broadcast media's handler (none exists yet).
    class LumaviewHandler : public RefObj
    {
    public:
        virtual bool acceptEndOfJoining(uint64_t confNumber1, uint64_t confNumber2, uint32_t connectionId) = 0;
        virtual bool acceptBroadcastStart(uint32_t number) = 0;
        virtual bool acceptBroadcastReject(uint32_t number) = 0;
        // Addresses with the first dotted group in the most significant byte.
        virtual void setRemote(uint32_t remoteIpv4, uint32_t remotePort, uint32_t internalIpv4,
                               uint32_t internalPort) = 0;
        virtual void stop() = 0;
    };

    // The call's SDP controller: feeds the streams and the channel.
    class HGWClient : public ASDPController
    {
    public:
        explicit HGWClient(AConfCall& owner);
        void onRemoteAudio() override;
        void onRemoteVideo() override;
        void onRemoteLumaview() override;
        void onConnectionId() override;
        void sendOffer(const std::string& sdp) override;
        // Arms the call's one-shot timer; it calls onTimer on the call's loop.
        void setTimer(uint32_t milliseconds) override;

    private:
        AConfCall& m_owner;
    };

    // Maps a delay the controller asks for to the delay armed (tests).
    using TimerDelay = std::function<uint32_t(uint32_t requestedMs)>;

    // random: draws the streams' ports; null takes a generator of the library.
    explicit AConfCall(boost::asio::io_context& ioContext, Utils::Random* random = nullptr);
    ~AConfCall() override;
    AConfCall(const AConfCall&) = delete;
    AConfCall& operator=(const AConfCall&) = delete;

    virtual void onCallIdAssigned() {}
    virtual void on200OkReceived() {}
    // The channel ended: the server stopped the call or the session was lost.
    virtual void onCallClosed() {}
    virtual void onBroadcastStart(uint32_t number);
    virtual void onBroadcastReject(uint32_t number);
    // One line of a signalling message; the default reads the NOTIFY- lines.
    virtual void onMessage(const Utils::EString& line);
    virtual void onEndOfJoining();
    // A WSCtlChannel for a wss:// or ws:// URL; raises Exception for any
    // other URL and when the call already has a channel.
    virtual void createCtlChannel(const std::string& url);
    // Starts the channel with the target, opens the streams on the channel's
    // local address and commits the first offer.
    virtual void start(const std::string& target);
    // Closes the streams (closeStreams), stops the lumaview handler and,
    // unless the call has ended, the channel. The channel stays attached.
    virtual void stop(bool closeStreams);

    // Forgets the remote side and the channel; the call may start again.
    void reset();

    void setTimerDelay(TimerDelay delay) { m_timerDelay = std::move(delay); }
    void setFromName(std::string name) { m_fromName = std::move(name); }
    void setUserToken(std::string token) { m_userToken = std::move(token); }
    void setAudioStream(RefObj::Ptr<RTPStream> stream) { m_audioStream = std::move(stream); }
    void setVideoStream(RefObj::Ptr<RTPStream> stream) { m_videoStream = std::move(stream); }
    void setLumaviewHandler(RefObj::Ptr<LumaviewHandler> handler) { m_lumaviewHandler = std::move(handler); }

    boost::asio::io_context& ioContext() const { return m_ioContext; }
    const std::string& fromName() const { return m_fromName; }
    const std::string& userToken() const { return m_userToken; }
    const RefObj::Ptr<CtlChannel>& ctlChannel() const { return m_ctlChannel; }
    HGWClient& client() { return m_client; }
    const HGWClient& client() const { return m_client; }
    uint64_t confNumber1() const { return m_confNumber1; }
    uint64_t confNumber2() const { return m_confNumber2; }
    const RefObj::Ptr<RTPStream>& audioStream() const { return m_audioStream; }
    const RefObj::Ptr<RTPStream>& videoStream() const { return m_videoStream; }
    bool ended() const { return m_ended; }

protected:
    RefObj::Ptr<CtlChannel> m_ctlChannel;

private:
    friend class CtlChannel;

    void openStream(RTPStream& stream, ASDPController::Media& media);
    void releaseStream(RefObj::Ptr<RTPStream>& stream);
    // Turns the lumaview media on or off and commits, when the handler agreed.
    void switchLumaview(bool accepted, bool on);

    boost::asio::io_context& m_ioContext;
    Utils::Random& m_random;
    std::string m_fromName;
    std::string m_userToken;
    HGWClient m_client;
    uint64_t m_confNumber1 = 0;
    uint64_t m_confNumber2 = 0;
    RefObj::Ptr<RTPStream> m_audioStream;
    RefObj::Ptr<RTPStream> m_videoStream;
    RefObj::Ptr<LumaviewHandler> m_lumaviewHandler;
    RefObj::Ptr<ASIO::Timer> m_timer;
    TimerDelay m_timerDelay;
    bool m_ended = false;
};

// The control channel of a call. Implementations call the handle*
// operations for what they receive; each does nothing once the channel is
// detached from its call.
class AConfCall::CtlChannel : public RefObj
{
public:
    explicit CtlChannel(AConfCall* owner);
    virtual void start(const std::string& target) = 0;
    virtual void stop() = 0;
    virtual void detachOwner() { m_owner = nullptr; }
    virtual void sendOffer(const std::string& sdp) = 0;
    virtual void sendAnswer(const std::string& sdp) = 0;

    AConfCall* owner() const { return m_owner; }
    const std::string& localIp() const { return m_localIp; }

protected:
    // The server's offer: answered at once.
    void handleInvite(const std::string& sdp);
    // The server's answer to our offer.
    void handleResponse(int32_t status, const std::string& sdp);
    // A message text: each line to the call's onMessage.
    void handleMessages(const std::string& text);
    // The channel ended; reported once per call.
    void handleClosed();

    AConfCall* m_owner;
    std::string m_localIp;

private:
    // The owner, held while a notification runs; null once detached.
    RefObj::Ptr<AConfCall> heldOwner() const;
};

} // namespace HGW
