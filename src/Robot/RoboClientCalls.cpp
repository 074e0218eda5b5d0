// The robot client's call, meeting, contact and number commands.
#include "Robot/RoboClient.h"

#include "App/UIThread.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Meetings/MeetingInviteTraits.h"
#include "Log/Log.h"
#include "DVL/UI/Calls/PhoneCallInfo.h"
#include "Events/Event.h"
#include "Media/FMT/AudioFormat.h"
#include "Media/RTP/MediaEvents.h"
#include "Media/RTP/Playback.h"
#include "Robot/RoboAPIRequest.h"
#include "Robot/RoboCall.h"
#include "Robot/RoboContactsList.h"
#include "Robot/RoboNLCache.h"
#include "Robot/RoboPCM.h"
#include "Robot/RoboVoIP.h"
#include "Utils/EString.h"
#include "Utils/functions.h"

#include <algorithm>
#include <cctype>

// Carries out the robot's commands by finding the object each one is addressed to and handing the
// work over. Commands with a call id go through findCall, and most that need audio go on through
// mediaLeg, which gives the call's leg only once its media is up. Commands with a persona resolve
// it with lookupPersona first and stop when there is none. Outgoing calls and both meeting
// commands end in placeCall, which fills one request for m_pcm. The command methods assert that
// they run on m_thread, while the delegate here passes closures on to the UI thread.
void RoboUIDelegate::post(const std::function<void()>& fn)
{
    // The closure is never run on the calling thread instead: with no UI loop it is logged and
    // lost, so a caller cannot count on it having run.
    if (UIThread* ui = UIThread::instance())
        ui->post(fn);
    else
        LOG(Log::PNC, "RoboUIDelegate : no UI loop, closure dropped");
}

namespace {

// Why a media command on a call without a leg is not run.
constexpr const char* kNoMedia = "the call has no media yet";
// Why an ANSWER of a call answered before is not run.
constexpr const char* kAnsweredAlready = "the call is answered already";
// Why an ANSWER of a call the robot placed is not run.
constexpr const char* kOwnCall = "the call is the robot's own outgoing call";

// Text for the debug log: the items a.wav and b.wav give ["a.wav", "b.wav"], and an empty list
// gives [].
std::string quotedList(const std::vector<std::string>& items)
{
    std::string out = "[";
    // The size tells whether an item is in already: out starts as the single character "[", so the
    // first item sees size 1 and gets no comma. Even an empty item adds its two quotes, so the
    // next one sees size 3 and is separated.
    for (const std::string& item : items)
        out += (out.size() > 1 ? ", \"" : "\"") + item + "\"";
    return out + "]";
}

// Starts the invitation answer of traits T for the meeting on the persona.
template <class T>
void startInviteAnswer(DVL::UI::NetClient& netClient, const char* name, uint64_t persona, uint64_t meetingId)
{
    auto* request = new RoboAPIRequest<T>(name, netClient, new RoboUIDelegate());
    // The id has to be in the request before start, which sends it off for the persona.
    T::setMeetingId(*request, meetingId);
    request->start(persona);
    // Gives up the reference taken with new; the request must not be used here after this.
    request->release();
}

} // namespace

// ---- calls

RoboCall* RoboClient::findCall(uint32_t callId) const
{
    // With a manager its answer is final, null included; the log line below is reached only when
    // there is no manager at all.
    if (m_pcm)
        return m_pcm->findCall(callId);
    LOG(Log::FLT, "Couldn't find call ID %u", callId);
    return nullptr;
}

// Gives the leg that can carry audio, or null once the refusal has been dealt with, so callers
// simply do nothing on null. An unknown call id ends without a status event from here; a known
// call whose media is not up is logged and answered with an "error" status.
RoboVoIP* RoboClient::mediaLeg(uint32_t callId, const char* command, uint32_t statusEvent) const
{
    RoboCall* call = findCall(callId);
    if (!call)
        return nullptr;
    // A leg whose media server has not answered its offer yet (the call's
    // first leg, or its new one after a restart) cannot carry audio.
    if (RoboVoIP* leg = call->leg(); leg && leg->mediaUp())
        return leg;
    LOG(Log::FLT, "%s of call %u not run: %s", command, callId, kNoMedia);
    // The event type comes from the caller, so that the refusal arrives as the kind of event the
    // command reports with: PlaybackStatus for PLAY, DTMFStatus for DTMF.
    postStatus(statusEvent, callId, "error", kNoMedia);
    return nullptr;
}

bool RoboClient::hasActiveCalls() const
{
    LOG(Log::EVT, "RoboClient : hasActiveCalls");
    // Without a manager there can be no call, so the answer is false.
    return m_pcm && m_pcm->activeFlag();
}

void RoboClient::hangupAllCall()
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : hangupAllCall");
    if (m_pcm)
        m_pcm->hangupAll();
}

// Accepts a call only if the robot did not place it and has not accepted it yet. The placed test
// comes first, so an outgoing call is refused as the robot's own whatever its accepted state.
void RoboClient::answerCall(uint32_t callId)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : answerCall %u", callId);
    RoboCall* call = findCall(callId);
    if (!call)
        return;
    // The service would take an accept of the robot's own call, or a second
    // accept, as an answer of the call.
    const char* refusal = call->isPlaced() ? kOwnCall : call->isAccepted() ? kAnsweredAlready : nullptr;
    if (refusal) {
        LOG(Log::FLT, "ANSWER of call %u not run: %s", callId, refusal);
        // The refusal is posted as an error of ANSWER as well as logged, so the command does not
        // end without an answer.
        postError(false, 0, "ANSWER", 0, refusal);
        return;
    }
    call->accept();
}

void RoboClient::hangupCall(uint32_t callId)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : hangupCall : %u", callId);
    if (RoboCall* call = findCall(callId))
        call->hangup();
}

void RoboClient::playFile(uint32_t callId, const std::vector<std::string>& files)
{
    ASSERT_ON(m_thread);
    // Names just the first file, and the debug line below lists them all. The empty test is needed
    // because front() on an empty vector is undefined.
    LOG(Log::EVT, "RoboClient : playFile : %u : %s...", callId, files.empty() ? "" : files.front().c_str());
    LOG(Log::DBG, "RoboClient::playFile(%u, %s)", callId, quotedList(files).c_str());
    if (RoboVoIP* leg = mediaLeg(callId, "PLAY", EventType::PlaybackStatus))
        leg->play(files);
}

// Does not use mediaLeg: the command and its parameter are checked first, so a bad one is reported
// even on a call without a leg. After that a leg only has to exist; its media need not be up.
void RoboClient::playCtl(uint32_t callId, const std::string& command, const std::string& param)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : playCtl : %u : %s(%s)", callId, command.c_str(), param.c_str());
    RoboCall* call = findCall(callId);
    if (!call)
        return;
    // An empty string means the command is acceptable; other text is the reason, sent on as it is
    // in the status event.
    const std::string why = Playback::controlError(command, param);
    if (!why.empty()) {
        LOG(Log::FLT, "PLAY-CTL of call %u not run: %s", callId, why.c_str());
        postStatus(EventType::PlaybackStatus, callId, "error", why);
        return;
    }
    if (RoboVoIP* leg = call->leg())
        leg->playCtl(command, param);
}

void RoboClient::recordFile(uint32_t callId, const std::string& file, const std::string& options)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : recordFile : %u : %s, options %s", callId, file.c_str(), options.c_str());
    if (RoboVoIP* leg = mediaLeg(callId, "RECORD", EventType::RecordingStatus))
        leg->recordFile(file, options);
}

void RoboClient::listenAudio(uint32_t callId, uint32_t samples, const std::string& format)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : listenAudio : %u : samples %u, format %s", callId, samples, format.c_str());
    // The leg is looked for before the chunk size is checked, so a call without media is refused
    // for that reason even when samples is bad too. Both refusals go out as RecordingStatus.
    RoboVoIP* leg = mediaLeg(callId, "LISTEN", EventType::RecordingStatus);
    if (!leg)
        return;
    // Checked before the leg lets go of what takes its audio now.
    if (!isValidChunkSamples(samples)) {
        std::string why;
        Utils::appendFormat(why, "bad listen chunk of %u samples (1 to %u)", samples, kMaxChunkSamples);
        LOG(Log::FLT, "LISTEN of call %u not run: %s", callId, why.c_str());
        postStatus(EventType::RecordingStatus, callId, "error", why);
        return;
    }
    leg->listenAudio(samples, format);
}

// Handled by the call itself and not by its leg, so unlike sendDTMF it is not refused here while
// the call has no media.
void RoboClient::listenDTMF(uint32_t callId)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : listenDTMF : %u", callId);
    if (RoboCall* call = findCall(callId))
        call->listenDTMF();
}

void RoboClient::mediaProxy(uint32_t callId, const std::string& command, uint32_t samples, uint32_t format,
                            uint32_t rate)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : mediaProxy : %u : %s", callId, command.c_str());
    LOG(Log::DBG, "RoboClient::mediaProxy(%u, \"%s\", %u, %u, %u)", callId, command.c_str(), samples, format, rate);
    if (RoboVoIP* leg = mediaLeg(callId, "MEDIA-PROXY", EventType::MediaProxyStatus))
        leg->mediaProxy(command, samples, format, rate);
}

void RoboClient::sendDTMF(uint32_t callId, const std::string& digits)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : sendDTMF : %u : %s", callId, digits.c_str());
    if (RoboVoIP* leg = mediaLeg(callId, "DTMF", EventType::DTMFStatus))
        leg->sendDTMF(digits);
}

// A refusal is reported as CallRT, the event type this command hands to mediaLeg.
void RoboClient::sendRT(uint32_t callId, const std::string& command)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : sendRT : %u : %s", callId, command.c_str());
    if (RoboVoIP* leg = mediaLeg(callId, "RT", EventType::CallRT))
        leg->sendRT(command);
}

void RoboClient::delay(uint32_t callId, uint32_t milliseconds)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : delay : %u : %u", callId, milliseconds);
    if (RoboVoIP* leg = mediaLeg(callId, "DELAY", EventType::DelayComplete))
        leg->delay(milliseconds);
}

// ---- outgoing calls and meetings

void RoboClient::placeCall(const RoboPersona& persona, uint64_t remoteUid, const std::string& target,
                           uint32_t intent)
{
    if (!m_pcm) {
        LOG(Log::FLT, "RoboClient : no phone-call manager, call to %s not started", target.c_str());
        return;
    }
    // The callers differ in three fields: startCall gives uid 0, the number and intent 0;
    // startMeeting gives uid 0, the persona's own number and the meeting intent; joinMeeting gives
    // the owner's uid, the did and the meeting intent.
    DVL::UI::OutCallRequest request;
    request.persona = persona.account();
    request.LocalNumber = persona.ownNumber();
    request.RemoteUID = remoteUid;
    request.RemoteNumber = target;
    request.intent = intent;
    m_pcm->startCall(request);
}

void RoboClient::startCall(uint64_t persona, const std::string& number)
{
    ASSERT_ON(m_thread);
    // A target without a digit would reach the service as a number that
    // calls nobody. The command names no channel: the refusal goes to
    // standard output.
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // Empty has to be tested first, because none_of is true for an empty range and would give the
    // wrong reason. A target of "+" is refused for having no digit, while "+1" passes, since one
    // digit anywhere is enough.
    const char* refusal = number.empty()                                           ? "the call has no target"
                          : std::none_of(number.begin(), number.end(), isDigit) ? "the call target has no digit"
                                                                                  : nullptr;
    if (refusal) {
        LOG(Log::FLT, "RoboClient : startCall : persona %lu : [%s]: %s", persona, number.c_str(), refusal);
        postCallRefused(refusal);
        return;
    }
    // Context 0 is passed because this command carries no context id. The target was checked
    // before this, so a bad one is refused even when the persona does not exist.
    RoboPersona* owner = lookupPersona(persona, 0);
    if (!owner)
        return;
    LOG(Log::EVT, "RoboClient : startCall : (%lu : %s) -> (%s)", owner->account(), owner->ownNumber().c_str(),
        number.c_str());
    placeCall(*owner, 0, number, 0);
}

// A meeting is started as a call from the persona to its own number; only MEETING_INTENT sets it
// apart from an ordinary call.
void RoboClient::startMeeting(uint64_t persona)
{
    ASSERT_ON(m_thread);
    RoboPersona* owner = lookupPersona(persona, 0);
    if (!owner)
        return;
    const std::string own = owner->ownNumber();
    LOG(Log::EVT, "RoboClient : startMeeting : (%lu : %s)", owner->account(), own.c_str());
    placeCall(*owner, 0, own, DVL::UI::PhoneCallInfo::MEETING_INTENT);
}

// Here owner is the uid that goes into the request as the remote side, not the persona's object as
// in the neighbouring methods; that one is self.
void RoboClient::joinMeeting(uint64_t persona, uint64_t owner, const std::string& did)
{
    ASSERT_ON(m_thread);
    RoboPersona* self = lookupPersona(persona, 0);
    if (!self)
        return;
    LOG(Log::EVT, "RoboClient : joinMeeting : (%lu : %s) -> (%s)", self->account(), self->ownNumber().c_str(),
        did.c_str());
    placeCall(*self, owner, did, DVL::UI::PhoneCallInfo::MEETING_INTENT);
}

void RoboClient::meetingInvite(uint64_t persona, const std::string& action, uint64_t meetingId)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : meetingInvite : persona=%lu, action=%s, meeting=%lu", persona, action.c_str(),
        meetingId);
    // The answer goes out on the persona's account: one that does not exist
    // is refused before anything is sent.
    if (!lookupPersona(persona, 0))
        return;
    // The tests below pair a length of 6 with a prefix match, which together mean equality without
    // regard to case: "accept" matches, but "ACCEPTED" has 8 characters and does not. A word that
    // is neither ACCEPT nor REJECT sends nothing.
    const Utils::EString word(action);
    DVL::UI::NetClient* nc = netClient();
    if (!nc)
        return;
    // The whole word, in any letter case.
    if (word.length() == 6 && word.startsWithNoCase("ACCEPT"))
        startInviteAnswer<DVL::UI::MMAcceptInvite>(*nc, "MMAcceptInvite", persona, meetingId);
    else if (word.length() == 6 && word.startsWithNoCase("REJECT"))
        startInviteAnswer<DVL::UI::MMRejectInvite>(*nc, "MMRejectInvite", persona, meetingId);
}

// ---- contacts and numbers

void RoboClient::getContact(uint64_t persona, uint64_t uid, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    RoboPersona* owner = lookupPersona(persona, contextId);
    if (!owner)
        return;
    LOG(Log::EVT, "RoboClient : getContact : persona=%lu contact=%lu", persona, uid);
    // The lookup that takes a context id belongs to the robot's own list type, hence the cast. It
    // gives null both for a missing list and for one of another type, and either way the request
    // ends in the log.
    if (auto* contacts = dynamic_cast<RoboContactsList*>(owner->contactsList()))
        contacts->getContact(uid, contextId);
    else
        LOG(Log::FLT, "RoboClient : persona %lu keeps no contacts list", owner->account());
}

void RoboClient::lookupPhoneNumber(const std::string& number, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    // The cast widens the 32-bit id to fit %lu; passed as it is, it would not match the format.
    LOG(Log::EVT, "RoboClient : lookupPhoneNumber : pn=%s, cx=%lu", number.c_str(), static_cast<uint64_t>(contextId));
    // As with the contacts list, a null here means no cache or one of another type, and the number
    // is then only logged.
    if (auto* cache = dynamic_cast<RoboNLCache*>(nlCache()))
        cache->lookup(number, contextId);
    else
        LOG(Log::FLT, "RoboClient : no number cache, %s not looked up", number.c_str());
}
