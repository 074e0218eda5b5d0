/*
 * Makes the persona's meetings and turns each status update into a call on the meeting concerned.
 * The manager keeps no record of earlier statuses: the meeting's own flag tells a new live stretch
 * from a repeated update.
 */
#include "Robot/RoboMeetingsManager.h"

#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Robot/RoboMeeting.h"
#include "Robot/RoboPersona.h"

RoboMeetingsManager::RoboMeetingsManager(RoboPersona* persona)
    : DVL::UI::AMeetingsManager(persona), m_thread(persona->netClient().uiThread(persona->clientNumber()))
{
    LOG(Log::MA1, "RoboMeetingsManager[%p]::RoboMeetingsManager()", static_cast<void*>(this));
}

RoboMeetingsManager::~RoboMeetingsManager()
{
    LOG(Log::MA1, "RoboMeetingsManager[%p]::~RoboMeetingsManager()", static_cast<void*>(this));
}

DVL::UI::AMeeting* RoboMeetingsManager::createMeeting(uint64_t meetingId, const DVL::UI::MeetingInfoFull& info)
{
    ASSERT_ON(m_thread);
    DVL::UI::BasePersona* owner = persona();
    // RoboMeeting's constructor dereferences its persona, so without one no meeting is made.
    return owner ? new RoboMeeting(owner, meetingId, info) : nullptr;
}

void RoboMeetingsManager::onMeetingAdded(DVL::UI::AMeeting* meeting)
{
    ASSERT_ON(m_thread);
    LOG(Log::DBG, "RoboMeetingsManager::onMeetingAdded %lu", meeting->id);
}

void RoboMeetingsManager::onMeetingUpdated(DVL::UI::AMeeting* meeting)
{
    ASSERT_ON(m_thread);
    // Only the low four bits count: 0x14 gives 4, which is live, and 0x15 gives 5, which is not.
    const uint32_t status = meeting->activeStatus & 0xF;
    LOG(Log::DBG, "RoboMeetingsManager::onMeetingUpdated %lu status %u", meeting->id, status);
    auto* robo = dynamic_cast<RoboMeeting*>(meeting);
    if (!robo)
        return;
    // Statuses 4, 4, 2, 4 post on the first and last update only.
    if (status == RoboMeeting::kLiveStatus)
        robo->reportLive();
    else
        robo->clearLive();
}

void RoboMeetingsManager::onMeetingRemoved(DVL::UI::AMeeting* meeting)
{
    ASSERT_ON(m_thread);
    LOG(Log::DBG, "RoboMeetingsManager::onMeetingRemoved %lu", meeting->id);
}
