#pragma once
// RoboMeetingsManager: the meetings manager of a robot persona. Its factory
// makes RoboMeetings; of its hooks only an update reports anything: a
// meeting at status 4 reports itself live (RoboMeeting::reportLive), any
// other status lets its next live stretch be reported. Added and removed
// meetings are only logged.
//
// Thread: UI. Ownership: reference counted; the persona holds it, it holds
// its meetings.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Meetings/AMeetingsManager.h"

#include <cstdint>

class RoboPersona;

class RoboMeetingsManager : public DVL::UI::AMeetingsManager
{
public:
    explicit RoboMeetingsManager(RoboPersona* persona);
    ~RoboMeetingsManager() override;

    // ---- factory and hooks of the meetings manager
    DVL::UI::AMeeting* createMeeting(uint64_t meetingId, const DVL::UI::MeetingInfoFull& info) override;
    void onMeetingAdded(DVL::UI::AMeeting* meeting) override;
    void onMeetingUpdated(DVL::UI::AMeeting* meeting) override;
    void onMeetingRemoved(DVL::UI::AMeeting* meeting) override;

private:
    // The persona's UI thread, taken when the manager is made.
    const ASIO::ThreadMark m_thread;
};
