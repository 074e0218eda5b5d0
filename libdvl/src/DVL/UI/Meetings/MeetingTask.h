#pragma once
// DVL::UI::MeetingTask: turns a MeetingPacket from the service into a
// persona task: an activation (command 11) or deactivation (12) of a
// meeting, read from keys 153 (call bridge), 154 (its second id), 83
// (owner) and 49 (status), handed to the persona's meetings manager.
//
// Thread: create() on the network thread (it reads the packet only); the
// task's UI step on the UI thread. Ownership: as ResolvTask.

#include "DVL/UI/Meetings/AMeeting.h"
#include "DVL/UI/Resolver/ResolvTask.h"

namespace ZWT::PKT {
class MeetingPacket;
}

namespace DVL::UI {

class MeetingTask
{
public:
    // A new task, or null (logged) for a command other than 11 and 12.
    static ResolvTask* create(const ZWT::PKT::MeetingPacket& packet);
    // What create reads (for tests); false for another command.
    static bool read(const ZWT::PKT::MeetingPacket& packet, MeetingActiveInfo& out);
};

} // namespace DVL::UI
