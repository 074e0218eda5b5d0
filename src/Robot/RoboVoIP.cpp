/*
 * Runs the media leg of one robot call, joining the conference signalling to an RTP stream. Media
 * commands fill two separate places in the MediaLeg: playing, digits and delays take the sender,
 * recording and listening the audio receiver, and a new one replaces the old. start begins the
 * signalling and then the media, but audio is held back until the server's 200 OK. m_owner also
 * marks the leg as live: stop clears it, and the server's notifications do nothing without it.
 */
#include "Robot/RoboVoIP.h"

#include "App/LiveObjects.h"
#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Calls/PhoneCall.h"
#include "DVL/UI/Calls/PhoneCallInfo.h"
#include "Events/Event.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Media/RTP/AudioListener.h"
#include "Media/RTP/DTMFListener.h"
#include "Media/RTP/DTMFSender.h"
#include "Media/RTP/Delay.h"
#include "Media/RTP/MediaLeg.h"
#include "Media/RTP/Playback.h"
#include "Media/RTP/RTPStream.h"
#include "Media/RTP/Recording.h"
#include "Media/WS/MediaProxy.h"
#include "Media/WS/WSServer.h"
#include "Robot/RoboCall.h"
#include "Robot/RoboWSCtlChannel.h"

#include <boost/asio/io_context.hpp>

namespace {

// RTP gives G722 a clock rate of 8000 although it samples at 16 kHz, so the figure must stay.
constexpr const char* kAudioCodec = "G722/8000";
constexpr const char* kCapabilities = "i=userAgentCapabilities: 1,Private,RT,AS";

} // namespace

// The call id is copied from the owner, so that events and the proxy connector do not depend on
// m_owner, which stop clears; without an owner it is 0.
RoboVoIP::RoboVoIP(boost::asio::io_context& io, RoboCall* owner, uint32_t callType)
    : HGW::AConfCall(io), m_owner(owner), m_callId(owner ? owner->callId() : 0), m_callType(callType),
      m_stream(makeRef<Robo::RTPStream>(io, m_callId)), m_media(makeRef<MediaLeg>(io, m_stream))
{
    ASSERT_ON(io);
    LOG(Log::MA1, "RoboVoIP[%p]::RoboVoIP(%p)", static_cast<void*>(this), static_cast<void*>(owner));
    LiveObjects::roboVoIP.fetch_add(1);
    setAudioStream(m_stream);
    // No audio goes out before the media server answers the offer.
    m_media->setCarrying(false);
    client().setCodec(client().audio(), Robo::RTPStream::kAudioPayloadType, kAudioCodec);
    client().setMediaEnabled(client().audio(), true);
}

RoboVoIP::~RoboVoIP()
{
    // stop clears m_owner, so an owner still set here means the leg goes without a completed stop
    // and its connector may still be registered.
    if (m_owner)
        removeProxy();
    LiveObjects::roboVoIP.fetch_sub(1);
    LOG(Log::MA1, "RoboVoIP[%p]::~RoboVoIP()", static_cast<void*>(this));
    if (!m_media->stopped())
        m_media->stop();
}

// ---- the media server's notifications

void RoboVoIP::onCallIdAssigned()
{
    ASSERT_ON(ioContext());
    if (m_owner)
        LOG(Log::DBG, "RoboVoIP[%p]::onCallIdAssigned", static_cast<void*>(this));
}

void RoboVoIP::on200OkReceived()
{
    ASSERT_ON(ioContext());
    if (!m_owner)
        return;
    LOG(Log::DBG, "RoboVoIP[%p]::on200OkReceived : owner %p", static_cast<void*>(this), static_cast<void*>(m_owner));
    // Switched on before CallAnswer is posted, so that whatever reacts to the event finds the
    // media carrying.
    m_media->setCarrying(true);
    RefObj::Ptr<Event> event = makeRef<CallEvent>(EventType::CallAnswer, m_callId);
    event->addHeaderU64("AttendieID", client().connectionId());
    const DVL::UI::PhoneCall* call = m_owner->phoneCall();
    event->addHeaderU64("PersonaUID", call ? call->info().LocalUID : 0);
    Event::post(event);
}

void RoboVoIP::onCallClosed()
{
    ASSERT_ON(ioContext());
    if (!m_owner)
        return;
    LOG(Log::DBG, "!!!!!!!!!!!!!!!! RoboVoIP[%p]::onCallClosed : owner %p", static_cast<void*>(this),
        static_cast<void*>(m_owner));
    removeProxy();
    m_owner->hangup();
}

void RoboVoIP::onMessage(const Utils::EString& line)
{
    ASSERT_ON(ioContext());
    if (!m_owner)
        return;
    const std::string text(line.data(), static_cast<size_t>(line.length()));
    // The raw line is reported before it is interpreted, so CallRT precedes the CallPeerAnswer
    // drawn from the same line.
    postEvent(EventType::CallRT, false, &text);
    // Disarming makes the first NOTIFY-JOIN after onEndOfJoining the peer's answer; later joins
    // are reported as CallRT alone.
    if (m_peerAnswerArmed && line.startsWith("NOTIFY-JOIN")) {
        m_peerAnswerArmed = false;
        postEvent(EventType::CallPeerAnswer, false);
    }
    if (line.startsWith("NOTIFY-TERMINATION") && line.contains("Dropped by moderator")) {
        LOG(Log::DBG, "RoboVoIP[%p] : dropped by moderator : owner %p", static_cast<void*>(this),
            static_cast<void*>(m_owner));
        m_owner->hangup();
    }
    HGW::AConfCall::onMessage(line);
}

void RoboVoIP::onEndOfJoining()
{
    ASSERT_ON(ioContext());
    if (!m_owner)
        return;
    postEvent(EventType::ConferenceReady, true);
    // Armed here and not earlier, so a join reported before the end of joining is not taken for
    // the peer's answer. Other call types never arm it.
    if (m_callType == kPlacedCallType)
        m_peerAnswerArmed = true;
    HGW::AConfCall::onEndOfJoining();
}

void RoboVoIP::createCtlChannel(const std::string& url)
{
    ASSERT_ON(ioContext());
    const Utils::EString text(url);
    // Checked before the old channel is dropped, so a URL with another scheme, such as https,
    // raises and leaves the current channel in place.
    if (!text.startsWith("wss://") && !text.startsWith("ws://"))
        Exception::raise("Unsuported CALL URL [%s]", url.c_str());
    if (m_ctlChannel) {
        // The channel is reference counted and may outlive this reference, so it must let go of
        // its owner first.
        m_ctlChannel->detachOwner();
        m_ctlChannel.reset();
    }
    m_ctlChannel = RefObj::Ptr<CtlChannel>(new RoboWSCtlChannel(this, url));
    client().setSessionAttributes(kCapabilities);
}

void RoboVoIP::start(const std::string& target)
{
    ASSERT_ON(ioContext());
    HGW::AConfCall::start(target);
    m_media->start();
    m_target = target;
}

void RoboVoIP::stop(bool closeStreams)
{
    ASSERT_ON(ioContext());
    LOG(Log::DBG, "++++++++++++++++++++++++ VoIP Stop %p, %p +++++++++++++++++", static_cast<void*>(this),
        static_cast<void*>(m_owner));
    // What the stop sets off may drop the call's reference.
    const RefObj::Ptr<RoboVoIP> self = retain(this);
    m_media->stop();
    HGW::AConfCall::stop(closeStreams);
    if (m_ctlChannel) {
        m_ctlChannel->detachOwner();
        m_ctlChannel.reset();
    }
    // The connector is registered by call id, so after a handover removing it here would take it
    // from the leg that now has the media.
    if (!m_mediaHandedOver)
        removeProxy();
    // Cleared last, so that notifications set off by the stop still find the owner, while later
    // ones are ignored.
    m_owner = nullptr;
}

// Call this before previous.stop(), which stops that leg's media and removes the proxy connector
// unless the handover is already marked.
void RoboVoIP::takeMediaOf(RoboVoIP& previous)
{
    ASSERT_ON(ioContext());
    LOG(Log::DBG, "RoboVoIP[%p] takes the media of %p", static_cast<void*>(this), static_cast<void*>(&previous));
    m_media->takeMediaOf(*previous.m_media);
    previous.m_mediaHandedOver = true;
}

bool RoboVoIP::mediaUp() const noexcept
{
    return m_media->carrying();
}

// ---- the call's media commands

void RoboVoIP::play(const std::vector<std::string>& files)
{
    ASSERT_ON(ioContext());
    LOG(Log::DBG, "RoboVoIP[%p]::play : %s...", static_cast<void*>(this), files.empty() ? "" : files.front().c_str());
    const RefObj::Ptr<Playback> playback = makeRef<Playback>(*m_stream);
    // Noted before setSender, while the leg still has the sender that is about to be replaced.
    noteMediaProxyLoss(*m_media, m_callId, "PLAY", MediaProxyPart::Sender);
    m_media->setSender(playback, true);
    playback->start(files);
    // A playback already finished when start returns has nothing left to send, so the sender place
    // is emptied again.
    if (playback->finished())
        m_media->setSender(RefObj::Ptr<RTPSender>(), false);
}

void RoboVoIP::playCtl(const std::string& command, const std::string& parameter)
{
    ASSERT_ON(ioContext());
    LOG(Log::DBG, "RoboVoIP[%p]::playCtl : %s, %s", static_cast<void*>(this), command.c_str(), parameter.c_str());
    // The sender may also be a DTMFSender, a Delay or none; the cast then gives null and the
    // command is ignored.
    if (auto* playback = dynamic_cast<Playback*>(m_media->sender()))
        playback->control(command, parameter);
}

void RoboVoIP::recordFile(const std::string& file, const std::string& options)
{
    ASSERT_ON(ioContext());
    LOG(Log::DBG, "RoboVoIP[%p]::recordFile : %s, options %s", static_cast<void*>(this), file.c_str(),
        options.c_str());
    noteMediaProxyLoss(*m_media, m_callId, "RECORD", MediaProxyPart::Receiver);
    // The old receiver leaves the leg before the new recording is made, so the two are never set
    // up side by side.
    m_media->setAudioReceiver(RefObj::Ptr<RTPReceiver>());
    const RefObj::Ptr<Recording> recording = makeRecording(*m_stream, options);
    m_media->setAudioReceiver(recording);
    recording->start(file);
}

void RoboVoIP::listenAudio(uint32_t samples, const std::string& format)
{
    ASSERT_ON(ioContext());
    LOG(Log::DBG, "RoboVoIP[%p]::listenAudio : samples %u, format %s", static_cast<void*>(this), samples,
        format.c_str());
    noteMediaProxyLoss(*m_media, m_callId, "LISTEN", MediaProxyPart::Receiver);
    m_media->setAudioReceiver(RefObj::Ptr<RTPReceiver>());
    const RefObj::Ptr<AudioListener> listener = makeRef<AudioListener>(*m_stream, samples, format);
    m_media->setAudioReceiver(listener);
    // Unlike a recording, the listener is also registered with the stream itself, after the leg
    // has been given its reference.
    m_stream->setAudioReceiver(listener.get());
}

void RoboVoIP::listenDTMF()
{
    ASSERT_ON(ioContext());
    LOG(Log::DBG, "RoboVoIP[%p]::listenDTMF", static_cast<void*>(this));
    // A repeated command keeps the listener already there. RECORD and LISTEN set the audio
    // receiver, not this one.
    if (m_stream->dtmfReceiver())
        return;
    m_media->setDTMFReceiver(makeRef<DTMFListener>(*m_stream));
}

void RoboVoIP::mediaProxy(const std::string& command, uint32_t samples, uint32_t format, uint32_t rate)
{
    ASSERT_ON(ioContext());
    LOG(Log::DBG, "RoboVoIP[%p]::mediaProxy %p : %s", static_cast<void*>(this), static_cast<void*>(m_owner),
        command.c_str());
    if (command.empty())
        return;
    WSServer* server = WSServer::instance();
    // A missing server costs the call just this command; the leg and its media go on as before.
    if (!server) {
        LOG(Log::FLT, "RoboVoIP[%p] : no media proxy server, %s ignored", static_cast<void*>(this), command.c_str());
        return;
    }
    runMediaProxyCommand(*server, *m_media, m_callId, command, samples, format, rate);
}

void RoboVoIP::sendDTMF(const std::string& digits)
{
    ASSERT_ON(ioContext());
    LOG(Log::DBG, "RoboVoIP[%p]::sendDTMF : %s", static_cast<void*>(this), digits.c_str());
    const RefObj::Ptr<DTMFSender> sender = makeRef<DTMFSender>(*m_stream);
    noteMediaProxyLoss(*m_media, m_callId, "DTMF", MediaProxyPart::Sender);
    // Digits use the same sender place as PLAY and DELAY, so a playback or pause in progress gives
    // way to them.
    m_media->setSender(sender, false);
    sender->start(digits);
}

void RoboVoIP::sendRT(const std::string& text)
{
    ASSERT_ON(ioContext());
    RoboWSCtlChannel* channel = robotChannel();
    // There is no channel before createCtlChannel or after stop; the text is then dropped without
    // an event or a log line.
    if (!channel)
        return;
    LOG(Log::DBG, "RoboVoIP[%p]::sendRT : '%s'", static_cast<void*>(this), text.c_str());
    channel->sendRT(text);
}

void RoboVoIP::delay(uint32_t milliseconds)
{
    ASSERT_ON(ioContext());
    LOG(Log::DBG, "RoboVoIP[%p]::delay : %u miliseconds", static_cast<void*>(this), milliseconds);
    noteMediaProxyLoss(*m_media, m_callId, "DELAY", MediaProxyPart::Sender);
    m_media->setSender(RefObj::Ptr<RTPSender>(), false);
    const RefObj::Ptr<Delay> pause = makeRef<Delay>(*m_stream);
    pause->setDuration(milliseconds);
    m_media->setSender(pause, false);
    // A pause that is already over once installed is taken out at once, as in play.
    if (pause->finished())
        m_media->setSender(RefObj::Ptr<RTPSender>(), false);
}

// ---- helpers

RoboWSCtlChannel* RoboVoIP::robotChannel() const
{
    return dynamic_cast<RoboWSCtlChannel*>(m_ctlChannel.get());
}

void RoboVoIP::postEvent(uint32_t type, bool withAttendee, const std::string* body) const
{
    RefObj::Ptr<Event> event = makeRef<CallEvent>(type, m_callId);
    if (withAttendee)
        event->addHeaderU64("AttendieID", client().connectionId());
    // A null body leaves the event without one, while an empty string is still set as its body.
    if (body)
        event->setBody(*body);
    Event::post(event);
}

void RoboVoIP::removeProxy() const
{
    // Without a running server there is no connector to remove, so this can be called at any stage
    // of the leg.
    if (WSServer* server = WSServer::instance())
        server->removeConnector(m_callId);
}
