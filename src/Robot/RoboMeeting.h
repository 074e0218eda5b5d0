#pragma once
// RoboMeeting: a meeting of a robot persona. It reports the meeting going
// live (status 4) as a MeetingLive event once per live stretch: the flag
// set by the first report stays set while the status stays 4 and is
// cleared by any other status, so the next stretch is reported again.
//
// Thread: UI. Ownership: reference counted; the persona's
// RoboMeetingsManager holds it (and makes it through its factory).

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Meetings/AMeeting.h"

#include <cstdint>

class RoboMeeting : public DVL::UI::AMeeting
{
public:
    // The status (low four bits of the status word) of a live meeting.
    static constexpr uint32_t kLiveStatus = 4;

    RoboMeeting(DVL::UI::BasePersona* persona, uint64_t id, const DVL::UI::MeetingInfoFull& info);
    ~RoboMeeting() override;

    // MeetingLive on the meeting's event channel, unless this stretch was
    // reported already. A meeting without a persona sets the flag and
    // reports nothing.
    void reportLive();
    // The meeting left status 4: its next live stretch is reported.
    void clearLive() noexcept
    {
        ASSERT_ON(m_thread);
        m_liveReported = false;
    }
    bool liveReported() const noexcept
    {
        ASSERT_ON(m_thread);
        return m_liveReported;
    }

private:
    // The persona's UI thread, taken when the meeting is made (the persona
    // may go before the meeting).
    [[no_unique_address]] const ASIO::ThreadMark m_thread;
    bool m_liveReported = false;
};
