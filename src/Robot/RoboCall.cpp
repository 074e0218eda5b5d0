/*
 * Drives a call's VoIP leg from the state the model reports and posts the call's events.
 * onStateChanged is the main entry: it ends a closed call, reports a failed one, and otherwise
 * starts, restarts or stops the leg as the media flag and the target require. The model's call and
 * the leg are let go separately, so a hung-up call can still have a leg until onClosed stops it.
 * Steps that change either one end with the manager's refreshActive, which has to come after the
 * change because isActive reads both.
 */
#include "Robot/RoboCall.h"

#include "App/LiveObjects.h"
#include "App/Metrics.h"
#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Calls/PhoneCall.h"
#include "DVL/UI/Calls/PhoneCallInfo.h"
#include "Events/Event.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Media/RTP/MediaLeg.h"
#include "Media/RTP/RTPSender.h"
#include "Robot/RoboPCM.h"
#include "Robot/RoboVoIP.h"

namespace {

// The conference target of a call: its number and access code.
std::string targetOf(const DVL::UI::PhoneCallInfo& info)
{
    // Number "1000" with access code "22" gives "1000_22". restartLeg compares this text with the
    // leg's target, so a change of either part counts as a move.
    return info.did + "_" + info.ac;
}

} // namespace

// The id is copied because events still need it after hangup has given up the model's call.
RoboCall::RoboCall(RoboPCM& manager, DVL::UI::PhoneCall& call)
    : m_manager(manager), m_call(retain(&call)), m_callId(call.localNumber())
{
    LOG(Log::MA1, "++++++++++++++++ RoboCall[%p]::RoboCall(%u)", static_cast<void*>(this), m_callId);
    LiveObjects::roboCalls.fetch_add(1);
    Metrics::callCreated();
}

// Stopping a leg here calls back into the manager, so a call with a leg must be destroyed on the
// manager's loop and while the manager still exists.
RoboCall::~RoboCall()
{
    // No leg may outlive its call while it still points at it.
    if (m_leg)
        stopLeg();
    LOG(Log::MA1, "++++++++++++++++ RoboCall[%p]::~RoboCall()", static_cast<void*>(this));
    LiveObjects::roboCalls.fetch_sub(1);
    Metrics::callDestroyed();
}

void RoboCall::accept()
{
    ASSERT_ON(m_manager.ioContext());
    if (!m_call)
        return;
    LOG(Log::EVT, "RoboCall[%p] : Accept incoming call", static_cast<void*>(this));
    m_call->accept(false);
}

bool RoboCall::isAccepted() const
{
    ASSERT_ON(m_manager.ioContext());
    return m_call && m_call->hasLocal(DVL::UI::PhoneCall::accepted);
}

void RoboCall::listenDTMF()
{
    ASSERT_ON(m_manager.ioContext());
    m_listensDTMF = true;
    if (m_leg)
        m_leg->listenDTMF();
    else
        LOG(Log::INF, "RoboCall[%p] : DTMF of call %u reported once its media is up", static_cast<void*>(this),
            m_callId);
}

void RoboCall::hangup()
{
    ASSERT_ON(m_manager.ioContext());
    LOG(Log::EVT, "RoboCall[%p] : Hangup call", static_cast<void*>(this));
    if (!m_call)
        return;
    m_call->hungup(std::string(), false);
    // From here isActive is false even though the leg may still be running, and a second hangup
    // finds no call and does nothing more.
    m_call.reset();
    m_manager.refreshActive();
}

void RoboCall::startLeg(RoboVoIP* previous)
{
    ASSERT_ON(m_manager.ioContext());
    if (!m_call) {
        LOG(Log::PNC, "Attempt to start voip leg but call was not started");
        return;
    }
    const DVL::UI::PhoneCallInfo& info = m_call->info();
    // The access code and the key stay out of the log.
    LOG(Log::EVT, "RoboCall[%p] : Start VoIP leg to %s, conference %s", static_cast<void*>(this), info.sbc.c_str(),
        info.did.c_str());
    // The token, the media taken over and the DTMF listener are all set before the channel is
    // created and the leg started, so the leg has them from its first moment.
    m_leg = makeRef<RoboVoIP>(m_manager.ioContext(), this, info.direction);
    m_leg->setUserToken(info.key);
    if (previous)
        m_leg->takeMediaOf(*previous);
    // Listening before the streams open misses no digit.
    if (m_listensDTMF)
        m_leg->listenDTMF();
    try {
        m_leg->createCtlChannel(info.sbc);
        m_leg->start(targetOf(info));
    } catch (const Exception& e) {
        // A leg that cannot reach its media is of no use: it goes, and the
        // call is reported failed instead of keeping a leg that never runs.
        LOG(Log::FLT, "RoboCall[%p] : VoIP leg not started : %s", static_cast<void*>(this), e.what());
        // Emptying m_leg makes the call inactive and lets a later report of active media try a new
        // leg.
        const RefObj::Ptr<RoboVoIP> leg = std::move(m_leg);
        // A playback or DTMF taken over from the previous leg was cut.
        leg->media().setSender(RefObj::Ptr<RTPSender>(), true);
        leg->stop(true);
        postEvent(EventType::CallFailed);
    }
    m_manager.refreshActive();
}

void RoboCall::restartLeg()
{
    ASSERT_ON(m_manager.ioContext());
    if (!m_call) {
        LOG(Log::PNC, "Attempt to start voip leg but call was not started");
        return;
    }
    // Other changes to the call's info leave the running leg alone; only a different number or
    // access code replaces it.
    if (m_leg && targetOf(m_call->info()) == m_leg->target())
        return;
    LOG(Log::EVT, "RoboCall[%p] : Restart VoIP leg", static_cast<void*>(this));
    postEvent(EventType::ConferenceRestart);
    // The old leg's media goes to the new leg before the old one stops.
    const RefObj::Ptr<RoboVoIP> old = std::move(m_leg);
    startLeg(old.get());
    if (!old)
        return;
    LOG(Log::EVT, "RoboCall[%p] : Stop VoIP leg", static_cast<void*>(this));
    // This runs even if the new leg failed to start, in which case the call is left without a leg.
    old->stop(true);
    m_manager.refreshActive();
}

void RoboCall::stopLeg()
{
    ASSERT_ON(m_manager.ioContext());
    if (!m_leg)
        return;
    LOG(Log::EVT, "RoboCall[%p] : Stop VoIP leg", static_cast<void*>(this));
    // m_leg is emptied first, so the call already counts as having no leg while this one stops;
    // the local reference keeps the leg alive until the end of the method.
    const RefObj::Ptr<RoboVoIP> leg = std::move(m_leg);
    leg->stop(true);
    m_manager.refreshActive();
}

void RoboCall::onStateChanged(DVL::UI::PhoneCall& call, bool infoChanged)
{
    ASSERT_ON(m_manager.ioContext());
    // Failure and closing are handled before the media flag is read, so a call that has ended
    // starts no leg even if its media is still marked active.
    const uint32_t status = call.highestStatus();
    if (status == DVL::UI::PhoneCall::STATUS_FAILED) {
        postEvent(EventType::CallFailed);
        return;
    }
    if (status == DVL::UI::PhoneCall::STATUS_CLOSED) {
        hangup();
        return;
    }
    if (call.has(DVL::UI::PhoneCall::mediaActive)) {
        if (!m_leg)
            startLeg();
        else if (infoChanged)
            restartLeg();
        return;
    }
    if (m_leg)
        stopLeg();
}

// Only an end reported by onSessionEnded suppresses CallHangup here. A call that reported
// CallFailed earlier still gets its CallHangup when it closes.
void RoboCall::onClosed()
{
    ASSERT_ON(m_manager.ioContext());
    if (m_leg)
        stopLeg();
    // The session's end reported it already.
    if (!m_endedWithSession)
        postEvent(EventType::CallHangup);
}

bool RoboCall::isActive() const
{
    ASSERT_ON(m_manager.ioContext());
    return m_call && m_leg && !m_leg->ended();
}

void RoboCall::onSessionEnded()
{
    ASSERT_ON(m_manager.ioContext());
    if (m_endReported)
        return;
    LOG(Log::EVT, "RoboCall[%p] : the session ends with the call", static_cast<void*>(this));
    if (m_leg)
        stopLeg();
    // Set only past the check above: after an earlier CallFailed the flag stays false, and
    // onClosed still reports the hangup.
    m_endedWithSession = true;
    postEvent(EventType::CallHangup);
}

void RoboCall::postEvent(uint32_t type)
{
    // Both end events mark the end as reported, whichever path posts them, which also makes a
    // repeated onSessionEnded do nothing. ConferenceRestart leaves the mark alone because the call
    // goes on.
    if (type == EventType::CallHangup || type == EventType::CallFailed)
        m_endReported = true;
    Event::post(makeRef<CallEvent>(type, m_callId));
}
