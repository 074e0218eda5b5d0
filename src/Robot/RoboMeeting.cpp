/*
 * Posts the event that tells a meeting has gone live, with its call target and URL. The manager's
 * onMeetingUpdated drives it through reportLive and clearLive, which share one flag.
 */
#include "Robot/RoboMeeting.h"

#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "Events/Event.h"
#include "Log/Log.h"

#include <string>

// The persona must not be null here, as its UI thread is read at once; reportLive still checks,
// since persona() may be null later.
RoboMeeting::RoboMeeting(DVL::UI::BasePersona* persona, uint64_t id, const DVL::UI::MeetingInfoFull& info)
    : DVL::UI::AMeeting(persona, id, info), m_thread(persona->netClient().uiThread(persona->clientNumber()))
{
    LOG(Log::MA1, "RoboMeeting[%p]::RoboMeeting(%lu)", static_cast<void*>(this), id);
}

RoboMeeting::~RoboMeeting()
{
    LOG(Log::MA1, "RoboMeeting[%p]::~RoboMeeting()", static_cast<void*>(this));
}

void RoboMeeting::reportLive()
{
    ASSERT_ON(m_thread);
    if (m_liveReported)
        return;
    m_liveReported = true;
    const DVL::UI::BasePersona* owner = persona();
    if (!owner)
        return;
    std::string target;
    getCallTarget(target);
    RefObj::Ptr<Event> event = makeRef<MeetingEvent>(EventType::MeetingLive, id);
    event->setPersonaUid(owner->account());
    // The meeting's owner and the reporting persona are sent separately, as their ids can differ.
    event->addHeaderU64("OwnerUID", ownerId);
    event->addHeader("DID", target);
    event->addHeader("URL", url);
    event->addHeaderU64("PersonaUID", owner->account());
    Event::post(event);
}
