// The robot client's call, meeting, contact and number commands.
#include "Robot/RoboClient.h"

#include "App/UIThread.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Meetings/MeetingInviteTraits.h"
#include "Log/Log.h"
#include "Robot/RoboAPIRequest.h"
#include "Robot/RoboContactsList.h"
#include "Robot/RoboNLCache.h"
#include "Utils/EString.h"

void RoboUIDelegate::post(const std::function<void()>& fn)
{
    if (UIThread* ui = UIThread::instance())
        ui->post(fn);
    else
        LOG(Log::PNC, "RoboUIDelegate : no UI loop, closure dropped");
}

namespace {

std::string quotedList(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (const std::string& item : items)
        out += (out.size() > 1 ? ", \"" : "\"") + item + "\"";
    return out + "]";
}

// Starts the invitation answer of traits T for the meeting on the persona.
template <class T>
void startInviteAnswer(DVL::UI::NetClient& netClient, const char* name, uint64_t persona, uint64_t meetingId)
{
    auto* request = new RoboAPIRequest<T>(name, netClient, new RoboUIDelegate());
    T::setMeetingId(*request, meetingId);
    request->start(persona);
    request->release();
}

} // namespace

// ---- calls

bool RoboClient::findCall(uint32_t callId) const
{
    // The robot holds no call of the account yet.
    LOG(Log::FLT, "Couldn't find call ID %u", callId);
    return false;
}

bool RoboClient::hasActiveCalls() const
{
    LOG(Log::EVT, "RoboClient : hasActiveCalls");
    return m_activeCalls.load() != 0;
}

void RoboClient::hangupAllCall()
{
    LOG(Log::EVT, "RoboClient : hangupAllCall");
}

void RoboClient::answerCall(uint32_t callId)
{
    LOG(Log::EVT, "RoboClient : answerCall %u", callId);
    findCall(callId);
}

void RoboClient::hangupCall(uint32_t callId)
{
    LOG(Log::EVT, "RoboClient : hangupCall : %u", callId);
    findCall(callId);
}

void RoboClient::playFile(uint32_t callId, const std::vector<std::string>& files)
{
    LOG(Log::EVT, "RoboClient : playFile : %u : %s...", callId, files.empty() ? "" : files.front().c_str());
    LOG(Log::DBG, "RoboClient::playFile(%u, %s)", callId, quotedList(files).c_str());
    findCall(callId);
}

void RoboClient::playCtl(uint32_t callId, const std::string& command, const std::string& param)
{
    LOG(Log::EVT, "RoboClient : playCtl : %u : %s(%s)", callId, command.c_str(), param.c_str());
    findCall(callId);
}

void RoboClient::recordFile(uint32_t callId, const std::string& file, const std::string& options)
{
    LOG(Log::EVT, "RoboClient : recordFile : %u : %s, options %s", callId, file.c_str(), options.c_str());
    findCall(callId);
}

void RoboClient::listenAudio(uint32_t callId, uint32_t samples, const std::string& format)
{
    LOG(Log::EVT, "RoboClient : listenAudio : %u : samples %u, format %s", callId, samples, format.c_str());
    findCall(callId);
}

void RoboClient::listenDTMF(uint32_t callId)
{
    LOG(Log::EVT, "RoboClient : listenDTMF : %u", callId);
    findCall(callId);
}

void RoboClient::mediaProxy(uint32_t callId, const std::string& command, uint32_t samples, uint32_t format,
                            uint32_t rate)
{
    LOG(Log::EVT, "RoboClient : mediaProxy : %u : %s", callId, command.c_str());
    LOG(Log::DBG, "RoboClient::mediaProxy(%u, \"%s\", %u, %u, %u)", callId, command.c_str(), samples, format, rate);
    findCall(callId);
}

void RoboClient::sendDTMF(uint32_t callId, const std::string& digits)
{
    LOG(Log::EVT, "RoboClient : sendDTMF : %u : %s", callId, digits.c_str());
    findCall(callId);
}

void RoboClient::sendRT(uint32_t callId, const std::string& command)
{
    LOG(Log::EVT, "RoboClient : sendRT : %u : %s", callId, command.c_str());
    findCall(callId);
}

void RoboClient::delay(uint32_t callId, uint32_t milliseconds)
{
    LOG(Log::EVT, "RoboClient : delay : %u : %u", callId, milliseconds);
    findCall(callId);
}

// ---- outgoing calls and meetings

void RoboClient::startCall(uint64_t persona, const std::string& number)
{
    RoboPersona* owner = lookupPersona(persona, 0);
    if (!owner)
        return;
    LOG(Log::EVT, "RoboClient : startCall : (%lu : %s) -> (%s)", owner->account(), owner->ownNumber().c_str(),
        number.c_str());
    LOG(Log::FLT, "RoboClient : no phone-call manager, call to %s not started", number.c_str());
}

void RoboClient::startMeeting(uint64_t persona)
{
    RoboPersona* owner = lookupPersona(persona, 0);
    if (!owner)
        return;
    const std::string own = owner->ownNumber();
    LOG(Log::EVT, "RoboClient : startMeeting : (%lu : %s)", owner->account(), own.c_str());
    LOG(Log::FLT, "RoboClient : no phone-call manager, meeting of %s not started", own.c_str());
}

void RoboClient::joinMeeting(uint64_t persona, uint64_t owner, const std::string& did)
{
    RoboPersona* self = lookupPersona(persona, 0);
    if (!self)
        return;
    LOG(Log::EVT, "RoboClient : joinMeeting : (%lu : %s) -> (%s)", self->account(), self->ownNumber().c_str(),
        did.c_str());
    LOG(Log::FLT, "RoboClient : no phone-call manager, meeting %s of %lu not joined", did.c_str(), owner);
}

void RoboClient::meetingInvite(uint64_t persona, const std::string& action, uint64_t meetingId)
{
    LOG(Log::EVT, "RoboClient : meetingInvite : persona=%lu, action=%s, meeting=%lu", persona, action.c_str(),
        meetingId);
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
    RoboPersona* owner = lookupPersona(persona, contextId);
    if (!owner)
        return;
    LOG(Log::EVT, "RoboClient : getContact : persona=%lu contact=%lu", persona, uid);
    if (auto* contacts = dynamic_cast<RoboContactsList*>(owner->contactsList()))
        contacts->getContact(uid, contextId);
    else
        LOG(Log::FLT, "RoboClient : persona %lu keeps no contacts list", owner->account());
}

void RoboClient::lookupPhoneNumber(const std::string& number, uint32_t contextId)
{
    LOG(Log::EVT, "RoboClient : lookupPhoneNumber : pn=%s, cx=%lu", number.c_str(), static_cast<uint64_t>(contextId));
    if (auto* cache = dynamic_cast<RoboNLCache*>(nlCache()))
        cache->lookup(number, contextId);
    else
        LOG(Log::FLT, "RoboClient : no number cache, %s not looked up", number.c_str());
}
